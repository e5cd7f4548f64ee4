/*
 * Turns the XML tree of a document part into paragraphs, each paragraph into text segments, and
 * writes replaced spans back into the nodes those segments came from. The segments' texts, put end
 * to end, are the paragraph's line, so a span's offset minus the paragraph's base finds the node
 * to edit. Parts without a parsed tree go through an adapter whose edits reach the part only on
 * flush. Segments hold raw node pointers, so they must be used before the tree changes shape.
 */
#include "engine/docx/docx_xml.h"

#include <libxml/tree.h>

#include <functional>
#include <algorithm>

#include "engine/splice.h"
#include "platform/unicode.h"

namespace engine::detail {
namespace {

bool in_word_ns(const xmlNode* n) { return platform::ns_of(n) == platform::kWordNs; }

// The fixed text of a run's separator element, or null when `n` is none.
const char32_t* separator_text(const xmlNode* n) {
  if (!in_word_ns(n)) return nullptr;
  const std::string_view name = platform::local_name(n);
  // A positional tab (w:ptab, common in headers and footers) separates like a tab.
  if (name == "tab" || name == "ptab") return U"\t";
  if (name == "br" || name == "cr") return U"\n";
  if (name == "noBreakHyphen") return U"-";
  // A soft hyphen yields an empty text rather than null: it still counts as a separator and
  // becomes a segment, but takes up no offset.
  if (name == "softHyphen") return U"";
  return nullptr;
}

constexpr std::string_view kChartExNs = "http://schemas.microsoft.com/office/drawing/2014/chartex";
constexpr std::string_view kVmlNs = "urn:schemas-microsoft-com:vml";

bool has_child_element(const xmlNode* n) {
  for (const xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return true;
  return false;
}

// A chart value or formula holding text of its own: c:v and c:f with their
// kin in the chart extensions (data-label ranges, filtered series names), a
// chartex cx:pt, whose text stands in the point itself, and the name of a
// pivot chart's source ("[Budget of J Smith.xlsx]Sheet1!PivotTable1").
bool chart_leaf(const xmlNode* n) {
  const std::string_view name = platform::local_name(n), ns = platform::ns_of(n);
  // VML is excluded because its v:f is a shape formula, not text.
  const bool leaf_name = ((name == "v" || name == "f") && ns != kVmlNs) || (name == "pt" && ns == kChartExNs) ||
                         (name == "name" && n->parent && platform::local_name(n->parent) == "pivotSource");
  // An element with child elements is a container; taking it as a line too would read its
  // children's text twice.
  return leaf_name && !has_child_element(n);
}

bool is_structural(char32_t c) { return STRUCTURAL.find(c) != std::u32string_view::npos; }

bool blank(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return platform::is_space(c); });
}

// Pre-order walk of the element children of `root` (not `root` itself).
void walk(xmlNode* root, const std::function<bool(xmlNode*)>& visit) {
  platform::walk_elements(root, visit);
}

}  // namespace

bool is(const _xmlNode* node, QName q) { return platform::is_element(node, q.ns, q.local); }

BlobPart::BlobPart(platform::Part& part)
    : part_(&part), tree_(platform::parse_xml(part.blob(), part.name())) {}

void BlobPart::flush() { part_->set_blob(platform::serialize_xml(tree_.get())); }

TextPart TextPart::of(platform::Part& p) {
  TextPart tp;
  tp.part = &p;
  if (!p.element()) tp.blob = std::make_unique<BlobPart>(p);
  return tp;
}

std::vector<_xmlNode*> paragraphs(const TextPart& part) {
  std::vector<_xmlNode*> out;
  xmlNode* root = part.element();
  // The walk starts below the root, so a root that is itself a paragraph has to be tested here.
  if (is(root, w("p"))) out.push_back(root);
  walk(root, [&](xmlNode* n) {
    if (is(n, w("p"))) out.push_back(n);
    if (part.drawing && (is(n, {kDrawingNs, "p"}) || chart_leaf(n))) {
      out.push_back(n);
      // Returning false keeps the walk out of this element, whereas a w:p is entered so that
      // paragraphs of text boxes inside it are listed as well.
      return false;
    }
    return true;
  });
  return out;
}

const std::vector<platform::Relationship>& rels_of(TextPart& part) { return part.part->rels(); }

void unwrap(_xmlNode* el) {
  for (xmlNode* c = el->children; c;) {
    // The successor is read first, since unlinking clears the link and libxml2 may merge a moved
    // text node into its neighbour and free it.
    xmlNode* next = c->next;
    xmlUnlinkNode(c);
    xmlAddPrevSibling(el, c);
    c = next;
  }
  platform::remove_node(el);
}

std::vector<Segment> own_segments(_xmlNode* p) {
  std::vector<Segment> out;
  if (is(p, {kDrawingNs, "p"})) {
    walk(p, [&](xmlNode* n) {
      if (is(n, {kDrawingNs, "t"})) out.push_back({n, platform::to_u32(platform::text_of(n)), true});
      else if (is(n, {kDrawingNs, "br"})) out.push_back({n, U"\n", false});
      else return true;
      return false;
    });
    return out;
  }
  if (!is(p, w("p"))) return {{p, platform::to_u32(platform::text_of(p)), true}};  // a chart value
  walk(p, [&](xmlNode* n) {
    // Foreign wrappers are entered, as runs can sit below them.
    if (!in_word_ns(n)) return true;
    if (is(n, w("p"))) return false;  // a nested paragraph (text box) reads on its own
    if (is(n, w("t"))) {
      out.push_back({n, platform::to_u32(platform::text_of(n)), true});
      return false;
    }
    // The parent test matters for w:tab, which also defines tab stops inside paragraph properties,
    // where it is no character of the line.
    if (const char32_t* sep = separator_text(n); sep && is(n->parent, w("r"))) {
      out.push_back({n, sep, false});
      return false;
    }
    return true;
  });
  return out;
}

std::u32string para_text(_xmlNode* p) {
  std::u32string out;
  for (const Segment& s : own_segments(p)) out += s.text;
  return out;
}

void set_wt_text(_xmlNode* el, std::u32string_view text) {
  platform::set_text(el, platform::to_utf8(text));
  // The emptiness test must come first, because front() and back() are undefined on an empty view.
  if (in_word_ns(el) && !text.empty() && (platform::is_space(text.front()) || platform::is_space(text.back())))
    xmlNodeSetSpacePreserve(el, 1);
}

_xmlNode* numeric_point(_xmlNode* el) {
  xmlNode* pt = platform::local_name(el) == "pt" ? el : el->parent;
  if (!pt || platform::local_name(pt) != "pt") return nullptr;
  // The nearest enclosing cache decides. A formula has no point as its parent and has already left
  // with null.
  for (xmlNode* n = pt->parent; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    const std::string_view name = platform::local_name(n);
    if (name == "numCache" || name == "numLit" || name == "numDim") return pt;
    if (name == "strCache" || name == "strLit" || name == "strDim" || name == "multiLvlStrCache") return nullptr;
  }
  return nullptr;
}

// Each span is clipped to each editable segment. With segments "Jo" and "hn Doe" at base 10, a
// span [10, 18) puts the replacement in the first node and leaves the second empty, its flag being
// set by then.
std::vector<_xmlNode*> splice_segments(std::vector<Segment>& segs, const std::vector<Span>& spans,
                                       std::size_t si, std::size_t sj, std::size_t base,
                                       const Replacer& replace, std::vector<char>& emitted) {
  std::u32string joined;
  for (const Segment& s : segs) joined += s.text;
  const std::size_t end = base + joined.size();

  // A span continued from an earlier paragraph crossed a line feed of the
  // rendition, where the text splice keeps blank pieces; so it is structural.
  std::vector<char> structural(sj > si ? sj - si : 0, 1);
  for (std::size_t k = si; k < sj; ++k) {
    if (spans[k].start < base) continue;
    // Both ends are clamped to this paragraph: with base 10 and 8 characters, a span [14, 25) is
    // examined over positions 4 to 8. Separator segments count here although they can't be edited.
    const std::size_t from = std::min(spans[k].start, end) - base, to = std::min(spans[k].end, end) - base;
    structural[k - si] =
        std::any_of(joined.begin() + from, joined.begin() + to, [](char32_t c) { return is_structural(c); });
  }

  std::vector<_xmlNode*> edited;
  std::size_t a = base;
  for (Segment& seg : segs) {
    // The end is taken from the old length; the text may be replaced below, while later segments
    // still need their original offsets.
    const std::size_t b = a + seg.text.size();
    if (!seg.editable || seg.text.empty()) {
      a = b;
      continue;
    }
    std::u32string out;
    std::size_t cursor = 0;
    bool touched = false;
    for (std::size_t k = si; k < sj; ++k) {
      const std::size_t cs = std::max(spans[k].start, a), ce = std::min(spans[k].end, b);
      if (cs >= ce) continue;
      touched = true;
      const std::size_t s = cs - a, e = ce - a;
      if (s > cursor) out.append(seg.text, cursor, s - cursor);
      std::size_t i = s;
      while (i < e) {
        // Inside "A | B" the piece "A " becomes the replacement, "|" stays and " B" goes, since
        // the span has already emitted.
        if (is_structural(seg.text[i])) {
          out += seg.text[i++];
          continue;
        }
        std::size_t j = i;
        while (j < e && !is_structural(seg.text[j])) ++j;
        std::u32string_view piece(seg.text.data() + i, j - i);
        if (blank(piece)) {
          // A blank piece never uses up the replacement, so a span that begins with blanks still
          // emits at its first visible piece. The blank itself survives only in a structural span.
          if (structural[k - si]) out += piece;
        } else if (!emitted[k]) {
          emitted[k] = 1;
          out += platform::to_u32(replace(spans[k].value, spans[k].type));
        }
        i = j;
      }
      cursor = std::max(cursor, e);
    }
    if (touched) {
      // Whatever follows the last span in this node is kept.
      if (cursor < seg.text.size()) out.append(seg.text, cursor);
      set_wt_text(seg.node, out);
      seg.text = std::move(out);
      edited.push_back(seg.node);
    }
    a = b;
  }
  return edited;
}

}  // namespace engine::detail
