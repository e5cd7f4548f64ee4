#include "engine/docx/docx_scrub.h"

#include <libxml/tree.h>

#include <functional>
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "engine/docx/docx_links.h"
#include "platform/image_meta.h"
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

// `key` is a part_key.
bool side_part(std::string_view key) {
  return key == "word/people.xml" || key.starts_with("customxml/") || key.starts_with("docprops/thumbnail");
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

PackageEntries::PackageEntries(std::string_view bytes) : list_(platform::read_zip(bytes)) {
  for (std::size_t i = 0; i < list_.size(); ++i) index_.emplace(platform::part_key(list_[i].name), i);
}

std::string* PackageEntries::find(std::string_view name) {
  auto it = index_.find(platform::part_key(name));
  return it == index_.end() ? nullptr : &list_[it->second].data;
}

const std::string* PackageEntries::find(std::string_view name) const {
  return const_cast<PackageEntries*>(this)->find(name);
}

namespace {

// The package's own relationships (source "").
std::vector<platform::Relationship> package_rels(const PackageEntries& entries) {
  const std::string* rels = entries.find("_rels/.rels");
  return rels ? platform::read_rels(*rels, "") : std::vector<platform::Relationship>{};
}

// The entry's name as stored, for a name compared as a part name.
std::optional<std::string> stored_name(const PackageEntries& entries, std::string_view name) {
  const std::string key = platform::part_key(name);
  for (const platform::ZipEntry& e : entries.list())
    if (platform::part_key(e.name) == key) return e.name;
  return std::nullopt;
}

}  // namespace

PropPartNames prop_part_names(const PackageEntries& entries) {
  PropPartNames names;
  auto add = [&](std::vector<std::string>& to, std::string_view name) {
    std::optional<std::string> stored = stored_name(entries, name);
    if (!stored) return;
    for (const std::string& have : to)
      if (platform::part_key(have) == platform::part_key(*stored)) return;
    to.push_back(std::move(*stored));
  };
  add(names.core, DEFAULT_CORE);
  add(names.app, DEFAULT_APP);
  add(names.custom, DEFAULT_CUSTOM);
  for (const platform::Relationship& r : package_rels(entries)) {
    if (r.external || r.target_part.empty()) continue;
    if (ends_with(r.type, "/core-properties")) add(names.core, r.target_part);
    else if (ends_with(r.type, "/extended-properties")) add(names.app, r.target_part);
    else if (ends_with(r.type, "/custom-properties")) add(names.custom, r.target_part);
  }
  return names;
}

std::string main_part_name(const PackageEntries& entries) {
  for (const platform::Relationship& r : package_rels(entries))
    if (!r.external && type_tail(r.type) == "officeDocument")
      if (std::optional<std::string> stored = stored_name(entries, r.target_part)) return *stored;
  return "word/document.xml";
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

std::vector<_xmlNode*> title_strings(_xmlNode* el) {
  std::vector<_xmlNode*> out;
  each_element(el, [&](xmlNode* n) {
    const std::string_view name = localname(n);
    if (name == "lpstr" || name == "lpwstr" || name == "bstr") out.push_back(n);
    return true;
  });
  return out;
}

namespace {
// Extended-property elements whose strings are all user text: the titles of
// the document's parts and the cached hyperlink list.
bool app_string_list(std::string_view name) { return name == "TitlesOfParts" || name == "HLinks"; }
}  // namespace

std::string blank_app(std::string_view bytes) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return std::string(EMPTY_APP);
  for (xmlNode* n : all_elements(platform::root_of(doc.get()))) {
    if (contains(APP_USER_FIELDS, localname(n))) platform::set_text(n, "");
    if (app_string_list(localname(n)))
      for (xmlNode* s : title_strings(n)) platform::set_text(s, "");
  }
  return platform::serialize_xml(doc.get());
}

std::string scrub_settings(std::string_view bytes) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return std::string(bytes);
  platform::remove_elements(platform::root_of(doc.get()), [](xmlNode* n) {
    return is(n, w("docVars")) || is(n, w("mailMerge")) || is(n, w("attachedTemplate"));
  });
  return platform::serialize_xml(doc.get());
}

namespace {

// The relationships part without the Relationship elements `drop` picks;
// the ids and internal targets (as written) of those dropped. Bytes that do
// not parse come back unchanged.
struct DroppedRels {
  std::string bytes;
  std::vector<std::string> ids, targets;
};
DroppedRels drop_rels_where(std::string_view bytes, std::string_view source,
                            const std::function<bool(const platform::Relationship&)>& drop) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return {std::string(bytes), {}, {}};
  DroppedRels out;
  platform::remove_elements(platform::root_of(doc.get()), [&](xmlNode* r) {
    if (!is_relationship(r)) return false;
    platform::Relationship rel;
    rel.id = platform::attr_of(r, "", "Id");
    rel.type = platform::attr_of(r, "", "Type");
    rel.target_ref = platform::attr_of(r, "", "Target");
    rel.external = platform::attr_of(r, "", "TargetMode") == "External";
    if (!rel.external) rel.target_part = platform::resolve_target(source, rel.target_ref);
    if (!drop(rel)) return false;
    out.ids.push_back(rel.id);
    if (!rel.external && !rel.target_ref.empty()) out.targets.push_back(rel.target_ref);
    return true;
  });
  out.bytes = platform::serialize_xml(doc.get());
  return out;
}

bool type_ends_in(std::string_view type, const std::vector<std::string_view>& tails) {
  return std::any_of(tails.begin(), tails.end(), [&](std::string_view t) { return ends_with(type, t); });
}

// Every value of an attribute in the relationships namespace (r:id, r:embed,
// r:link, ...) below and at `root`.
std::unordered_set<std::string> referenced_ids(xmlNode* root) {
  std::unordered_set<std::string> ids;
  for (xmlNode* n : all_elements(root))
    for (xmlAttr* a = n->properties; a; a = a->next)
      if (a->ns && a->ns->href && platform::kRelIdNs == reinterpret_cast<const char*>(a->ns->href))
        ids.insert(platform::attr_of(n, platform::kRelIdNs, reinterpret_cast<const char*>(a->name)));
  return ids;
}

// The part without every element that refers to one of `ids` through an
// attribute of the relationships namespace (an embedded object's
// o:OLEObject, a chart's c:externalData); unchanged when it does not parse.
std::string drop_referrers(std::string_view bytes, const std::unordered_set<std::string>& ids) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return std::string(bytes);
  const std::size_t n = platform::remove_elements(platform::root_of(doc.get()), [&](xmlNode* el) {
    for (xmlAttr* a = el->properties; a; a = a->next)
      if (a->ns && a->ns->href && platform::kRelIdNs == reinterpret_cast<const char*>(a->ns->href) &&
          ids.count(platform::attr_of(el, platform::kRelIdNs, reinterpret_cast<const char*>(a->name))))
        return true;
    return false;
  });
  return n ? platform::serialize_xml(doc.get()) : std::string(bytes);
}

bool embedded_object(std::string_view key) { return key.starts_with("word/embeddings/"); }

// Relationships to content no check reads: OLE objects (embedded or linked),
// embedded packages such as a chart's workbook, alternative-format chunks
// (HTML, RTF or another document that Word merges in when it opens the
// file) and ActiveX controls (their binary state holds what was typed into
// them). Their targets go wherever they are stored, and so does every
// element that refers to them (o:OLEObject, c:externalData, w:altChunk,
// w:control); the picture Word shows for an object stays.
constexpr std::string_view kEmbedTails[] = {"oleObject", "package", "aFChunk", "control"};
bool embedding(const platform::Relationship& r) { return contains(kEmbedTails, type_tail(r.type)); }

}  // namespace

std::pair<std::string, std::vector<std::string>> drop_rels(std::string_view bytes,
                                                           const std::vector<std::string_view>& tails) {
  DroppedRels d = drop_rels_where(bytes, "", [&](const platform::Relationship& r) { return type_ends_in(r.type, tails); });
  return {std::move(d.bytes), std::move(d.targets)};
}

std::string drop_overrides(std::string_view bytes, const std::set<std::string>& removed) {
  platform::XmlDocument doc = platform::try_parse_xml(bytes);
  if (!doc) return std::string(bytes);
  std::set<std::string> keys;
  for (const std::string& r : removed) keys.insert(platform::part_key(r));
  platform::remove_elements(platform::root_of(doc.get()), [&](xmlNode* o) {
    return platform::is_element(o, platform::kContentTypesNs, "Override") &&
           keys.count(platform::part_key(platform::resolve_target("", platform::attr_of(o, "", "PartName")))) > 0;
  });
  return platform::serialize_xml(doc.get());
}

std::string scrub_package(std::string_view bytes) {
  PackageEntries pkg(bytes);
  const PropPartNames names = prop_part_names(pkg);
  for (const std::string& n : names.core) *pkg.find(n) = blank_core(*pkg.find(n));
  for (const std::string& n : names.app) *pkg.find(n) = blank_app(*pkg.find(n));
  const std::string main = main_part_name(pkg);

  // Every relationships part by the key of its source part ("" the package).
  std::map<std::string, std::vector<platform::Relationship>> rels;
  for (const platform::ZipEntry& e : pkg.list())
    if (std::optional<std::string> src = platform::rels_source_of(e.name))
      rels[platform::part_key(*src)] = platform::read_rels(e.data, *src);

  std::set<std::string> doomed;  // part keys
  auto doom = [&](std::string_view name) { return doomed.insert(platform::part_key(name)).second; };
  const std::vector<std::string_view> pkg_tails(std::begin(PKG_DROP_RELTAILS), std::end(PKG_DROP_RELTAILS));
  const std::vector<std::string_view> doc_tails(std::begin(DOC_DROP_RELTAILS), std::end(DOC_DROP_RELTAILS));
  for (const platform::Relationship& r : rels[""])
    if (!r.external && type_ends_in(r.type, pkg_tails)) doom(r.target_part);
  for (const platform::Relationship& r : rels[platform::part_key(main)])
    if (!r.external && type_ends_in(r.type, doc_tails)) doom(r.target_part);
  for (const std::string& n : names.custom) doom(n);
  doom("word/people.xml");
  for (const platform::ZipEntry& e : pkg.list()) {
    const std::string key = platform::part_key(e.name);
    if (side_part(key) || embedded_object(key)) doom(key);
  }
  for (const auto& [src, list] : rels)
    for (const platform::Relationship& r : list)
      if (!r.external && embedding(r)) doom(r.target_part);

  // Settings: document variables, mail merge and the attached template go;
  // so does every relationship of the settings that nothing refers to any more.
  std::optional<std::string> settings;
  for (const platform::Relationship& r : rels[platform::part_key(main)])
    if (!r.external && type_tail(r.type) == "settings" && pkg.find(r.target_part)) settings = r.target_part;
  std::unordered_set<std::string> settings_ids;
  if (settings) {
    std::string& data = *pkg.find(*settings);
    data = scrub_settings(data);
    if (platform::XmlDocument doc = platform::try_parse_xml(data))
      settings_ids = referenced_ids(platform::root_of(doc.get()));
    for (const platform::Relationship& r : rels[platform::part_key(*settings)])
      if (!r.external && !settings_ids.count(r.id)) doom(r.target_part);
  }

  // What only doomed parts use goes with them.
  for (bool grew = true; grew;) {
    grew = false;
    std::set<std::string> live;
    for (const auto& [src, list] : rels)
      if (!doomed.count(src))
        for (const platform::Relationship& r : list)
          if (!r.external) live.insert(platform::part_key(r.target_part));
    for (const std::string& d : std::set<std::string>(doomed)) {
      auto it = rels.find(d);
      if (it == rels.end()) continue;
      for (const platform::Relationship& r : it->second)
        if (!r.external && !live.count(platform::part_key(r.target_part)) && doom(r.target_part)) grew = true;
    }
  }
  for (const std::string& d : std::set<std::string>(doomed)) doom(platform::rels_name_of(d));

  // Relationships of the surviving parts lose every one that points at a
  // doomed part (or is of a dropped type); the elements that used them go too.
  std::map<std::string, std::unordered_set<std::string>> dropped_ids;  // source key -> ids
  for (platform::ZipEntry& e : pkg.list()) {
    std::optional<std::string> src = platform::rels_source_of(e.name);
    if (!src || doomed.count(platform::part_key(e.name))) continue;
    const std::string key = platform::part_key(*src);
    const bool is_pkg = key.empty(), is_main = key == platform::part_key(main),
               is_settings = settings && key == platform::part_key(*settings);
    DroppedRels d = drop_rels_where(e.data, *src, [&](const platform::Relationship& r) {
      if (is_pkg && type_ends_in(r.type, pkg_tails)) return true;
      if (is_main && type_ends_in(r.type, doc_tails)) return true;
      if (is_settings && !settings_ids.count(r.id)) return true;
      if (embedding(r)) return true;  // a linked object names a path
      return !r.external && doomed.count(platform::part_key(r.target_part)) > 0;
    });
    if (d.ids.empty()) continue;
    e.data = std::move(d.bytes);
    if (!is_pkg) dropped_ids[key].insert(d.ids.begin(), d.ids.end());
  }
  for (const auto& [src, ids] : dropped_ids)
    if (std::string* data = pkg.find(src); data && !doomed.count(src)) *data = drop_referrers(*data, ids);

  std::set<std::string> removed;
  for (const platform::ZipEntry& e : pkg.list())
    if (doomed.count(platform::part_key(e.name))) removed.insert(e.name);
  if (!removed.empty())
    if (std::string* types = pkg.find("[Content_Types].xml")) *types = drop_overrides(*types, removed);

  std::vector<platform::ZipEntry> out;
  out.reserve(pkg.list().size());
  for (platform::ZipEntry& e : pkg.list()) {
    if (removed.count(e.name)) continue;
    // Comments and processing instructions ("<!-- prepared for ... -->",
    // "<?mso-contact ...?>") show nowhere in Word and may hold anything.
    if (e.data.find("<!--") != std::string::npos || e.data.find("<?", 1) != std::string::npos)
      if (platform::XmlDocument doc = platform::try_parse_xml(e.data))
        if (platform::remove_comments_and_pis(doc.get()) > 0) e.data = platform::serialize_xml(doc.get());
    // Camera and editor metadata (author, owner, place, original path).
    if (std::optional<std::string> stripped = platform::strip_image_metadata(e.data)) e.data = std::move(*stripped);
    out.push_back(std::move(e));
  }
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
  // Document order: a string is visited where it stands, under its list.
  for (xmlNode* n : all_elements(platform::root_of(doc.get()))) {
    bool in_list = false;
    for (xmlNode* p = n->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
      if (app_string_list(localname(p))) in_list = true;
    const std::string_view name = localname(n);
    if (contains(APP_USER_FIELDS, name) || (in_list && (name == "lpstr" || name == "lpwstr" || name == "bstr")))
      for (std::string& s : words(n)) out.push_back(std::move(s));
  }
  return out;
}

std::u32string docprops_text(std::string_view bytes) {
  const PackageEntries pkg(bytes);
  const PropPartNames names = prop_part_names(pkg);
  std::vector<std::u32string> lines;
  for (const std::string& n : names.core)
    for (const std::string& s : core_words(*pkg.find(n))) lines.push_back(platform::to_u32(s));
  for (const std::string& n : names.app)
    for (const std::string& s : app_words(*pkg.find(n))) lines.push_back(platform::to_u32(s));
  for (const std::string& n : names.custom) lines.push_back(platform::to_u32(*pkg.find(n)));
  for (const platform::ZipEntry& e : pkg.list())
    if (side_part(platform::part_key(e.name))) lines.push_back(platform::to_u32(e.data));
  return join_lines(lines);
}

namespace {

// Machine fields of the extended properties: counts, times, versions, flags.
constexpr std::string_view kAppMachine[] = {"Application", "TotalTime", "Pages", "Words", "Characters", "Lines", "Paragraphs",
                                            "CharactersWithSpaces", "DocSecurity", "AppVersion", "ScaleCrop",
                                            "LinksUpToDate", "SharedDoc", "HyperlinksChanged"};

// Attributes that hold identifiers, font names and markup lists, never text
// a person typed; reading them could only withhold a clean copy.
bool machine_attr(std::string_view name) {
  return name.starts_with("rsid") || name == "paraId" || name == "textId" || name == "Ignorable" ||
         name == "typeface" || name == "panose" || name == "pitchFamily" || name == "charset" || name == "uri" ||
         name == "ProcessContent" || name == "PreserveElements" || name == "PreserveAttributes" ||
         // package markup: relationship types, content types, file extensions
         name == "Type" || name == "TargetMode" || name == "ContentType" || name == "Extension";
}

// Parts that hold only style, font, numbering, theme and web layout
// definitions: their names ("Office Theme", fonts, styles) are not document text.
bool layout_part(std::string_view key) {
  if (key.find("theme/") != std::string_view::npos) return true;
  for (std::string_view f : {"styles.xml", "styleswitheffects.xml", "fonttable.xml", "numbering.xml", "websettings.xml"})
    if (key == f || key.ends_with("/" + std::string(f))) return true;
  return false;
}

// The document settings: after the scrub their WordprocessingML attributes
// are switches and vocabulary (colour mapping, compatibility, separators).
bool settings_part(std::string_view key) { return key == "settings.xml" || key.ends_with("/settings.xml"); }

// A WordprocessingML attribute that sets formatting (inside run, paragraph,
// table or section properties, or a font slot) or holds a field instruction
// (read keyword-aware by the link feed). Content-control properties (sdtPr)
// carry user text and are read.
bool formatting_attr(const xmlNode* el, std::string_view attr, bool layout_part) {
  if (layout_part || attr == "instr" || attr == "ascii" || attr == "hAnsi" || attr == "cs" || attr == "eastAsia")
    return true;
  for (const xmlNode* n = el; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    const std::string_view name = localname(n);
    if (name == "sdtPr") return false;
    if (name.size() > 2 && name.ends_with("Pr")) return true;
  }
  return false;
}

bool has_letter(std::u32string_view s) {
  return std::any_of(s.begin(), s.end(), [](char32_t c) { return platform::is_letter(c); });
}

// Runs of printable text of at least kMinRun characters in bytes of unknown
// format, read as UTF-8 and as UTF-16LE.
constexpr std::size_t kMinRun = 8;

void printable_runs(std::string_view b, std::vector<std::u32string>& lines) {
  std::u32string run;
  auto flush = [&] {
    if (run.size() >= kMinRun) lines.push_back(run);
    run.clear();
  };
  const std::u32string u8 = platform::to_u32(b);
  for (char32_t c : u8) {
    if (c == 0xFFFD || (c < 0x20 && c != U'\t') || c == 0x7F) flush();
    else run += c;
  }
  flush();
  for (std::size_t parity = 0; parity < 2; ++parity) {
    for (std::size_t i = parity; i + 1 < b.size(); i += 2) {
      const char32_t c = static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
      if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) flush();
      else run += c;
    }
    flush();
  }
}

}  // namespace

std::u32string package_text(std::string_view bytes) {
  const PackageEntries pkg(bytes);
  const PropPartNames names = prop_part_names(pkg);
  std::set<std::string> core, app;
  for (const std::string& n : names.core) core.insert(platform::part_key(n));
  for (const std::string& n : names.app) app.insert(platform::part_key(n));
  std::vector<std::u32string> lines;
  auto add = [&](std::u32string_view text) {
    std::u32string d = decoded(text);
    if (!platform::trim(std::u32string_view(d)).empty()) lines.push_back(std::move(d));
  };
  for (const platform::ZipEntry& e : pkg.list()) {
    const std::string key = platform::part_key(e.name);
    if (std::optional<std::string> meta = platform::image_metadata(e.data)) {
      printable_runs(*meta, lines);
      continue;
    }
    platform::XmlDocument doc = platform::try_parse_xml(e.data);
    if (!doc) {
      // Text-like parts that do not parse are read whole; anything else by its runs.
      if (key.ends_with(".xml") || key.ends_with(".rels")) add(platform::to_u32(e.data));
      else printable_runs(e.data, lines);
      continue;
    }
    for (const std::string& t : platform::comment_and_pi_texts(doc.get())) add(platform::to_u32(t));
    const bool is_core = core.count(key) > 0, is_app = app.count(key) > 0;
    const bool word_layout = layout_part(key), settings = settings_part(key);
    for (xmlNode* n : all_elements(platform::root_of(doc.get()))) {
      const std::string_view name = localname(n);
      // Field instructions are read keyword-aware by the link and field feed.
      const bool instr = is(n, w("instrText")) || is(n, w("delInstrText"));
      const bool machine = (is_core && contains(CORE_MACHINE, name)) || (is_app && contains(kAppMachine, name));
      if (!instr && !machine) add(platform::to_u32(platform::text_of(n)));
      for (xmlAttr* a = n->properties; a; a = a->next) {
        const std::string_view attr = reinterpret_cast<const char*>(a->name);
        const std::string_view ns = a->ns && a->ns->href ? reinterpret_cast<const char*>(a->ns->href) : "";
        if (machine_attr(attr) || (word_layout && ns != platform::kWordNs) ||
            (ns == platform::kWordNs && (settings || formatting_attr(n, attr, word_layout))))
          continue;
        // Part names and internal targets are the package's own vocabulary
        // ("/word/document.xml"); external targets (links, paths) are read.
        if (attr == "PartName" || (attr == "Target" && platform::attr_of(n, "", "TargetMode") != "External")) continue;
        const std::u32string v = platform::to_u32(platform::attr_of(n, ns, attr));
        if (has_letter(v) || v.size() >= kMinRun) add(v);
      }
    }
  }
  return join_lines(lines);
}

}  // namespace engine::detail
