#include "engine/docx/docx_redact.h"

#include <libxml/tree.h>

#include <algorithm>
#include <unordered_set>

#include "platform/unicode.h"

namespace engine {
namespace detail {
namespace {

// The last path segment of a relationship type.
std::string_view type_tail(std::string_view type) {
  auto slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

constexpr std::string_view kSideTextParts[] = {"footnotes", "endnotes", "comments", "glossaryDocument"};

}  // namespace

std::vector<TextPart> text_parts(platform::WordPackage& doc) {
  std::vector<TextPart> out;
  std::unordered_set<const platform::Part*> listed;
  auto add = [&](platform::Part* p) {
    if (p && listed.insert(p).second) out.push_back(TextPart::of(*p));
  };
  add(&doc.main_document());
  for (const platform::Section& s : doc.sections())
    for (platform::Part* p : s.parts) add(p);
  for (const platform::Relationship& r : doc.main_document().rels())
    if (!r.external && std::find(std::begin(kSideTextParts), std::end(kSideTextParts), type_tail(r.type)) !=
                           std::end(kSideTextParts))
      add(doc.part(r.target_part));
  return out;
}

void flush_parts(std::vector<TextPart>& parts) {
  for (TextPart& p : parts)
    if (p.blob) p.blob->flush();
}

std::u32string extract_parts(const std::vector<TextPart>& parts) {
  std::u32string out;
  bool first = true;
  for (const TextPart& part : parts)
    for (_xmlNode* p : paragraphs(part)) {
      if (!first) out += U'\n';
      first = false;
      out += para_text(p);
    }
  return out;
}

}  // namespace detail

std::u32string extract_docx_text(platform::WordPackage& doc) {
  return detail::extract_parts(detail::text_parts(doc));
}

std::u32string docx_text(std::string_view bytes) {
  platform::WordPackage doc = platform::WordPackage::open(bytes);
  return extract_docx_text(doc);
}

}  // namespace engine
