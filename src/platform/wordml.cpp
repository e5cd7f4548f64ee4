/*
 * Opens a Word package by wrapping each zip entry in a heap-held part, linking parts to their
 * relationships entries, and parsing the main document, headers and footers into trees. The
 * package-level relationships lead to the main document, whose own relationships lead to the
 * headers and footers. Relationships are parsed the first time a part is asked for them, and
 * deletions update both their tree and the list made from it. Saving then picks, entry by entry,
 * the parsed tree, the edited relationships tree or the stored bytes.
 */
#include "platform/wordml.h"

#include <libxml/tree.h>

#include "platform/errors.h"

namespace platform {
namespace {

// The last path segment of a relationship type ("…/relationships/header").
std::string_view type_tail(std::string_view type) {
  // Callers compare only this tail, so two types with different URI prefixes but the same ending
  // count as the same type.
  auto slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// The order is tied to the HeaderFooter enum, where each variant takes two neighbouring slots,
// header before footer.
constexpr std::array<std::string_view, 3> kHfTypes = {"default", "even", "first"};

// Index of a header/footer variant: header, footer, even header, even
// footer, first header, first footer.
int variant_index(bool footer, std::string_view type) {
  // A footer of type "even" is found at i = 1 and gives 2 * 1 + 1 = 3, which is
  // HeaderFooter::even_footer.
  for (std::size_t i = 0; i < kHfTypes.size(); ++i)
    if (type == kHfTypes[i]) return static_cast<int>(2 * i + (footer ? 1 : 0));
  return -1;
}

}  // namespace

std::string rels_name_of(std::string_view part_name) {
  auto slash = part_name.rfind('/');
  // The folder keeps its trailing slash, so the pieces join without a separator and a name at the
  // root simply has an empty folder.
  std::string_view folder = slash == std::string_view::npos ? std::string_view{} : part_name.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? part_name : part_name.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    auto slash = source_part.rfind('/');
    if (slash != std::string_view::npos) joined = std::string(source_part.substr(0, slash + 1));
    joined += target;
  }
  std::vector<std::string> segs;
  std::size_t i = 0;
  // The bound is inclusive so that an empty final segment still gets its pass; i then becomes size
  // + 1 and the loop ends. "word/document.xml" with "../media/a.png" joins to
  // "word/../media/a.png": "word" is pushed, popped by "..", and the result is "media/a.png".
  while (i <= joined.size()) {
    std::size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored, so the result cannot climb above the
      // package root.
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(std::move(seg));
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& s : segs) out += (out.empty() ? "" : "/") + s;
  return out;
}

std::optional<std::string> rels_source_of(std::string_view name) {
  // "<folder>_rels/<file>.rels" belongs to "<folder><file>".
  const std::string key = part_key(name);
  const auto slash = key.rfind('/');
  // Together these tests guarantee size >= slash + 6, because ".rels" lies wholly after the last
  // slash; the length computed in the return below therefore cannot wrap around.
  if (!key.ends_with(".rels") || slash == std::string::npos) return std::nullopt;
  const std::string_view folder = std::string_view(key).substr(0, slash);
  if (folder != "_rels" && !folder.ends_with("/_rels")) return std::nullopt;
  // Offsets found in the key are applied to the original name, so part_key must keep the length
  // unchanged. For "word/_rels/document.xml.rels" slash is 10 and the size 28: the first 5
  // characters give "word/", and the 28 - 10 - 6 = 12 after the slash give "document.xml".
  return std::string(name.substr(0, slash - 5)) + std::string(name.substr(slash + 1, name.size() - slash - 6));
}

namespace {
Relationship relationship_of(const xmlNode* r, std::string_view source_part) {
  Relationship rel;
  rel.id = attr_of(r, "", "Id");
  rel.type = attr_of(r, "", "Type");
  rel.target_ref = attr_of(r, "", "Target");
  rel.external = attr_of(r, "", "TargetMode") == "External";
  if (!rel.external) rel.target_part = resolve_target(source_part, rel.target_ref);
  return rel;
}
}  // namespace

std::vector<Relationship> read_rels(std::string_view bytes, std::string_view source_part) {
  std::vector<Relationship> out;
  XmlDocument doc = try_parse_xml(bytes);
  if (!doc) return out;
  for (xmlNode* r = root_of(doc.get())->children; r; r = r->next)
    if (is_element(r, kPkgRelNs, "Relationship")) out.push_back(relationship_of(r, source_part));
  return out;
}

_xmlNode* Part::element() const { return tree_ ? root_of(tree_.get()) : nullptr; }

void Part::load_rels() {
  if (rels_loaded_) return;
  rels_loaded_ = true;
  // Without a relationships entry rels_tree_ stays null, which drop_rel tests before it touches
  // the tree.
  if (!rels_part_) return;
  rels_tree_ = parse_xml(rels_part_->blob(), rels_part_->name());
  for (xmlNode* r = root_of(rels_tree_.get())->children; r; r = r->next)
    if (is_element(r, kPkgRelNs, "Relationship")) rels_.push_back(relationship_of(r, name_));
}

// The reference is to the live list: drop_rel erases from it, so do not call that while iterating
// over the result.
const std::vector<Relationship>& Part::rels() {
  load_rels();
  return rels_;
}

void Part::drop_rel(std::string_view id) {
  load_rels();
  if (!rels_tree_) return;
  // remove_elements offers elements at every depth; the parent test limits the match to direct
  // children of the root, the same ones load_rels lists. The dirty flag is set only after a real
  // removal, so otherwise save keeps the entry's original bytes.
  if (remove_elements(root_of(rels_tree_.get()), [&](xmlNode* r) {
        return r->parent == root_of(rels_tree_.get()) && is_element(r, kPkgRelNs, "Relationship") &&
               attr_of(r, "", "Id") == id;
      }))
    rels_dirty_ = true;
  std::erase_if(rels_, [&](const Relationship& rel) { return rel.id == id; });
}

WordPackage WordPackage::open(std::string_view bytes, const ZipLimits& limits) {
  WordPackage pkg;
  for (ZipEntry& e : read_zip(bytes, limits)) {
    auto part = std::make_unique<Part>(std::move(e.name), std::move(e.data));
    // The index holds raw pointers, which stay valid when parts_ grows or the package is moved
    // because each part has its own heap allocation. If two names give the same key, emplace keeps
    // the first.
    pkg.by_name_.emplace(part_key(part->name()), part.get());
    pkg.parts_.push_back(std::move(part));
  }
  // This needs a second pass, since a relationships entry may come before or after its part in the
  // archive.
  for (auto& p : pkg.parts_) {
    auto it = pkg.by_name_.find(part_key(rels_name_of(p->name())));
    if (it != pkg.by_name_.end()) p->rels_part_ = it->second;
  }
  // The package's own relationships belong to no part; a detached Part named
  // "" reads them (its targets resolve from the root).
  Part root("", "");
  if (auto it = pkg.by_name_.find("_rels/.rels"); it != pkg.by_name_.end()) root.rels_part_ = it->second;
  for (const Relationship& r : root.rels())
    if (!r.external && type_tail(r.type) == "officeDocument") {
      // A relationship whose target is absent leaves main_ null and the search goes on, so the
      // first one that resolves wins.
      pkg.main_ = pkg.part(r.target_part);
      if (pkg.main_) break;
    }
  if (!pkg.main_) throw FormatError("the file is not a Word document (no main document part)");

  pkg.main_->tree_ = parse_xml(pkg.main_->blob(), pkg.main_->name());
  if (!is_element(root_of(pkg.main_->tree_.get()), kWordNs, "document"))
    throw FormatError("the file is not a Word document");
  for (const Relationship& r : pkg.main_->rels()) {
    if (r.external) continue;
    std::string_view tail = type_tail(r.type);
    if (tail != "header" && tail != "footer") continue;
    Part* hf = pkg.part(r.target_part);
    // The tree test keeps a part referenced by several relationships from being parsed again,
    // which would free the tree it already has.
    if (hf && !hf->tree_ && hf != pkg.main_) hf->tree_ = parse_xml(hf->blob(), hf->name());
  }
  return pkg;
}

Part* WordPackage::part(std::string_view name) {
  auto it = by_name_.find(part_key(name));
  return it == by_name_.end() ? nullptr : it->second;
}

std::vector<Section> WordPackage::sections() {
  std::vector<xmlNode*> sect_prs;
  // Section properties sit in a body paragraph's w:pPr, and last in w:body.
  // One inside a w:sectPrChange is a revision record, not a section.
  std::vector<xmlNode*> stack{main_->element()};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (is_element(n, kWordNs, "sectPr") && n->parent &&
        (is_element(n->parent, kWordNs, "pPr") || is_element(n->parent, kWordNs, "body"))) {
      sect_prs.push_back(n);
      continue;
    }
    std::vector<xmlNode*> kids;
    for (xmlNode* c = n->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) kids.push_back(c);
    // Children are pushed last to first so that the first child is popped next. This yields
    // document order, which the inheritance below depends on.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }

  std::vector<Section> out;
  Section prev;
  for (xmlNode* sp : sect_prs) {
    Section s;
    for (xmlNode* c = sp->children; c; c = c->next) {
      const bool header = is_element(c, kWordNs, "headerReference");
      if (!header && !is_element(c, kWordNs, "footerReference")) continue;
      std::string type = attr_of(c, kWordNs, "type");
      int k = variant_index(!header, type.empty() ? "default" : type);
      // Unknown types are skipped, and once a variant has a part, later references of the same
      // kind are ignored.
      if (k < 0 || s.parts[k]) continue;
      std::string rid = attr_of(c, kRelIdNs, "id");
      for (const Relationship& r : main_->rels())
        if (r.id == rid && !r.external) s.parts[k] = part(r.target_part);
    }
    // A reference that resolved to no part is treated like a missing one. Since prev already
    // includes what it inherited, a header set in section 1 reaches section 3 through a section 2
    // that has none, flagged as inherited in both.
    for (std::size_t k = 0; k < kHeaderFooterKinds; ++k)
      if (!s.parts[k] && prev.parts[k]) {
        s.parts[k] = prev.parts[k];
        s.inherited[k] = true;
      }
    out.push_back(s);
    prev = s;
  }
  return out;
}

std::string WordPackage::save() {
  // An edited relationships tree belongs to the source part, not to the part for its zip entry, so
  // the loop below needs this map to get from the entry to the tree.
  std::unordered_map<const Part*, const Part*> dirty_rels;  // relationships entry -> its source
  for (const auto& p : parts_)
    if (p->rels_dirty_ && p->rels_part_) dirty_rels.emplace(p->rels_part_, p.get());
  std::vector<ZipEntry> entries;
  entries.reserve(parts_.size());
  for (const auto& p : parts_) {
    if (p->tree_) {
      entries.push_back({p->name(), serialize_xml(p->tree_.get())});
    } else if (auto it = dirty_rels.find(p.get()); it != dirty_rels.end()) {
      entries.push_back({p->name(), serialize_xml(it->second->rels_tree_.get())});
    } else {
      entries.push_back({p->name(), p->blob()});
    }
  }
  return write_zip(entries);
}

}  // namespace platform
