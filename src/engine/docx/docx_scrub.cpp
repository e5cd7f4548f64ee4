#include "engine/docx/docx_scrub.h"

#include <libxml/tree.h>

#include <functional>
#include <algorithm>
#include <unordered_set>

#include "platform/unicode.h"
#include "platform/zip_package.h"

namespace engine::detail {
namespace {

// Revision records removed with everything inside them.
const std::unordered_set<std::string_view> kRemoved = {
    "del", "moveFrom", "delText", "delInstrText", "cellDel", "moveFromRangeStart", "moveFromRangeEnd",
    "customXmlDelRangeStart", "customXmlDelRangeEnd", "customXmlMoveFromRangeStart",
    "customXmlMoveFromRangeEnd", "customXmlMoveToRangeStart", "customXmlMoveToRangeEnd",
    "moveToRangeStart", "moveToRangeEnd", "rPrChange", "pPrChange", "tblPrChange", "tblPrExChange",
    "tblGridChange", "tcPrChange", "trPrChange", "sectPrChange", "numberingChange", "cellIns", "cellMerge",
    "customXmlInsRangeStart", "customXmlInsRangeEnd"};

constexpr std::string_view kBlanked[] = {"author", "initials", "ed"};

bool in_word(const xmlNode* n) { return platform::ns_of(n) == platform::kWordNs; }

// Only a Relationship of the package-relationships namespace is one; an
// element of that name elsewhere must not redirect the scrub or the gate.
bool is_relationship(const xmlNode* n) { return platform::is_element(n, platform::kPkgRelNs, "Relationship"); }

// Pre-order over the elements below `root`, skipping a subtree when `visit`
// returns false.
void each_element(xmlNode* root, const std::function<bool(xmlNode*)>& visit) {
  platform::walk_elements(root, visit);
}

// Every element of the tree including its root, in document order.
std::vector<xmlNode*> all_elements(xmlNode* root) {
  std::vector<xmlNode*> out{root};
  each_element(root, [&](xmlNode* n) {
    out.push_back(n);
    return true;
  });
  return out;
}

template <class Range>
bool contains(const Range& r, std::string_view s) {
  return std::find(std::begin(r), std::end(r), s) != std::end(r);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view strip_slash(std::string_view s) { return !s.empty() && s.front() == '/' ? s.substr(1) : s; }

bool side_part(std::string_view name) {
  return name == "word/people.xml" || name.starts_with("customXml/") || name.starts_with("docProps/thumbnail");
}

std::u32string join_lines(const std::vector<std::u32string>& lines) {
  std::u32string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += U'\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

const std::string_view EMPTY_CORE =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"/>)";
const std::string_view EMPTY_APP =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"/>)";

std::string_view localname(const _xmlNode* node) { return platform::local_name(node); }

void flatten_revisions(TextPart& part) {
  xmlNode* root = part.element();
  platform::remove_elements(root, [](xmlNode* n) { return in_word(n) && kRemoved.count(localname(n)) > 0; });

  std::vector<xmlNode*> wrappers;
  each_element(root, [&](xmlNode* n) {
    if (is(n, w("ins")) || is(n, w("moveTo"))) wrappers.push_back(n);
    return true;
  });
  // Inner and later wrappers first, so each unwrap moves settled content.
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it)
    if ((*it)->parent) unwrap(*it);

  for (xmlNode* n : all_elements(root))
    for (std::string_view a : kBlanked)
      if (platform::has_attr(n, platform::kWordNs, a)) platform::set_attr(n, platform::kWordNs, a, "");
}

std::u32string revision_text(std::vector<TextPart>& parts) {
  std::vector<std::u32string> lines;
  for (TextPart& p : parts) {
    for (xmlNode* n : all_elements(p.element())) {
      if (is(n, w("delText")) || is(n, w("delInstrText"))) {
        std::string t = platform::text_of(n);
        if (!t.empty()) lines.push_back(platform::to_u32(t));
      }
      std::string author = platform::attr_of(n, platform::kWordNs, "author");
      if (!author.empty()) lines.push_back(platform::to_u32(author));
    }
  }
  return join_lines(lines);
}

PropPartNames prop_part_names(const std::map<std::string, std::string>& entries) {
  PropPartNames names;
  auto it = entries.find("_rels/.rels");
  if (it == entries.end()) return names;
  platform::XmlDocument doc = platform::try_parse_xml(it->second);
  if (!doc) return names;
  for (xmlNode* r : all_elements(platform::root_of(doc.get()))) {
    if (!is_relationship(r)) continue;
    std::string target(strip_slash(platform::attr_of(r, "", "Target")));
    if (target.empty()) continue;
    std::string type = platform::attr_of(r, "", "Type");
    if (ends_with(type, "/core-properties")) names.core = target;
    else if (ends_with(type, "/extended-properties")) names.app = target;
    else if (ends_with(type, "/custom-properties")) names.custom = target;
  }
  return names;
}

std::string blank_core(std::string_view bytes) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return std::string(EMPTY_CORE);
  xmlNode* root = platform::root_of(doc.get());
  // Comments and processing instructions lose their text as well.
  std::vector<xmlNode*> others;
  for (xmlNode* n = doc->children; n; n = n->next)
    if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) others.push_back(n);
  for (xmlNode* n : all_elements(root)) {
    for (xmlNode* c = n->children; c; c = c->next)
      if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) others.push_back(c);
    if (!contains(CORE_MACHINE, localname(n))) platform::set_text(n, "");
  }
  for (xmlNode* n : others) xmlNodeSetContent(n, reinterpret_cast<const xmlChar*>(""));
  return platform::serialize_xml(doc.get());
}

std::vector<_xmlNode*> title_strings(_xmlNode* titles_of_parts) {
  std::vector<_xmlNode*> out;
  each_element(titles_of_parts, [&](xmlNode* n) {
    if (localname(n) == "lpstr") out.push_back(n);
    return true;
  });
  return out;
}

std::string blank_app(std::string_view bytes) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return std::string(EMPTY_APP);
  for (xmlNode* n : all_elements(platform::root_of(doc.get()))) {
    if (contains(APP_USER_FIELDS, localname(n))) platform::set_text(n, "");
    if (localname(n) == "TitlesOfParts")
      for (xmlNode* s : title_strings(n)) platform::set_text(s, "");
  }
  return platform::serialize_xml(doc.get());
}

std::pair<std::string, std::vector<std::string>> drop_rels(std::string_view bytes,
                                                           const std::vector<std::string_view>& tails) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return {std::string(bytes), {}};
  std::vector<std::string> dropped;
  platform::remove_elements(platform::root_of(doc.get()), [&](xmlNode* r) {
    if (!is_relationship(r)) return false;
    const std::string type = platform::attr_of(r, "", "Type");
    if (std::none_of(tails.begin(), tails.end(), [&](std::string_view t) { return ends_with(type, t); })) return false;
    const std::string target = platform::attr_of(r, "", "Target");
    if (platform::attr_of(r, "", "TargetMode") != "External" && !target.empty()) dropped.push_back(target);
    return true;
  });
  return {platform::serialize_xml(doc.get()), dropped};
}

std::string drop_overrides(std::string_view bytes, const std::set<std::string>& removed) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return std::string(bytes);
  platform::remove_elements(platform::root_of(doc.get()), [&](xmlNode* o) {
    return platform::is_element(o, platform::kContentTypesNs, "Override") &&
           removed.count(std::string(strip_slash(platform::attr_of(o, "", "PartName")))) > 0;
  });
  return platform::serialize_xml(doc.get());
}

std::string scrub_package(std::string_view bytes) {
  std::vector<platform::ZipEntry> entries = platform::read_zip(bytes);
  std::map<std::string, std::string> by_name;
  for (const auto& e : entries) by_name.emplace(e.name, e.data);
  const PropPartNames names = prop_part_names(by_name);

  if (auto it = by_name.find(names.core); it != by_name.end()) it->second = blank_core(it->second);
  if (auto it = by_name.find(names.app); it != by_name.end()) it->second = blank_app(it->second);

  std::set<std::string> doomed;
  if (auto it = by_name.find("_rels/.rels"); it != by_name.end()) {
    auto [out, targets] = drop_rels(it->second, {std::begin(PKG_DROP_RELTAILS), std::end(PKG_DROP_RELTAILS)});
    it->second = std::move(out);
    for (const std::string& t : targets) doomed.insert(platform::resolve_target("", strip_slash(t)));
  }
  if (auto it = by_name.find("word/_rels/document.xml.rels"); it != by_name.end()) {
    auto [out, targets] = drop_rels(it->second, {std::begin(DOC_DROP_RELTAILS), std::end(DOC_DROP_RELTAILS)});
    it->second = std::move(out);
    // Relative targets resolve against "word"; "../customXml/item1.xml" dooms customXml/item1.xml.
    for (const std::string& t : targets) doomed.insert(platform::resolve_target("word/document.xml", t));
  }
  doomed.insert(names.custom);
  doomed.insert("word/people.xml");
  for (const auto& e : entries)
    if (side_part(e.name)) doomed.insert(e.name);
  for (const std::string& d : std::set<std::string>(doomed)) doomed.insert(platform::rels_name_of(d));

  std::set<std::string> removed;
  for (const std::string& d : doomed)
    if (by_name.count(d)) removed.insert(d);
  if (!removed.empty())
    if (auto it = by_name.find("[Content_Types].xml"); it != by_name.end())
      it->second = drop_overrides(it->second, removed);

  std::vector<platform::ZipEntry> out;
  out.reserve(entries.size());
  for (auto& e : entries)
    if (!removed.count(e.name)) out.push_back({e.name, std::move(by_name[e.name])});
  return platform::write_zip(out);
}

std::vector<std::string> words(const _xmlNode* el) {
  std::string t = platform::text_of(el);
  std::u32string u = platform::to_u32(t);
  if (std::any_of(u.begin(), u.end(), [](char32_t c) { return !platform::is_space(c); })) return {t};
  return {};
}

std::vector<std::string> core_words(std::string_view bytes) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return {platform::to_utf8(platform::to_u32(bytes))};
  std::vector<std::string> out;
  for (xmlNode* n : all_elements(platform::root_of(doc.get()))) {
    std::string_view name = localname(n);
    if (name.empty() || contains(CORE_MACHINE, name)) continue;
    for (std::string& s : words(n)) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> app_words(std::string_view bytes) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return {platform::to_utf8(platform::to_u32(bytes))};
  std::vector<std::string> out;
  // Document order: an lpstr is visited where it stands, under its TitlesOfParts.
  for (xmlNode* n : all_elements(platform::root_of(doc.get()))) {
    bool under_titles = false;
    for (xmlNode* p = n->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
      if (localname(p) == "TitlesOfParts") under_titles = true;
    if (contains(APP_USER_FIELDS, localname(n)) || (under_titles && localname(n) == "lpstr"))
      for (std::string& s : words(n)) out.push_back(std::move(s));
  }
  return out;
}

std::u32string docprops_text(std::string_view bytes) {
  std::vector<platform::ZipEntry> entries = platform::read_zip(bytes);
  std::map<std::string, std::string> by_name;
  for (const auto& e : entries) by_name.emplace(e.name, e.data);
  const PropPartNames names = prop_part_names(by_name);
  std::vector<std::u32string> lines;
  if (auto it = by_name.find(names.core); it != by_name.end())
    for (const std::string& s : core_words(it->second)) lines.push_back(platform::to_u32(s));
  if (auto it = by_name.find(names.app); it != by_name.end())
    for (const std::string& s : app_words(it->second)) lines.push_back(platform::to_u32(s));
  if (auto it = by_name.find(names.custom); it != by_name.end()) lines.push_back(platform::to_u32(it->second));
  for (const auto& e : entries)
    if (side_part(e.name)) lines.push_back(platform::to_u32(e.data));
  return join_lines(lines);
}

}  // namespace engine::detail
