#pragma once
// WordprocessingML primitives of the DOCX pipeline: qualified names, the
// adapter for parts the document model offers only as bytes, paragraph
// walking, unwrapping, and the run-by-run splice that cuts spans out of a
// paragraph's text nodes while every untouched run keeps its bytes.
//
// Offsets are code points of the document's rendition (docx_redact.h), one
// line per paragraph. Elements are libxml2 nodes owned by the document model
// (platform/wordml.h); nothing here outlives the package it was given. Not
// thread-safe: a package belongs to one run on one thread.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"
#include "platform/wordml.h"

namespace engine::detail {

// A namespace-qualified element or attribute name.
struct QName {
  std::string_view ns;
  std::string_view local;
};

// `local` in the WordprocessingML main namespace (customarily "w:").
constexpr QName w(std::string_view local) { return {platform::kWordNs, local}; }

// Whether `node` is an element with the qualified name `q`.
bool is(const _xmlNode* node, QName q);

// A part the document model offers only as bytes (footnotes, comments, ...),
// parsed once so it can be edited like the parsed parts. flush() writes the
// tree back into the part, so saving the package writes the edited XML.
class BlobPart {
 public:
  // Throws InvalidInput when the part's bytes are not well-formed XML.
  explicit BlobPart(platform::Part& part);
  _xmlNode* element() const { return platform::root_of(tree_.get()); }
  platform::Part& part() const { return *part_; }
  // Serialises with `<?xml ... encoding="UTF-8" standalone="yes"?>` into the part.
  void flush();

 private:
  platform::Part* part_;
  platform::XmlDocument tree_;
};

// The DrawingML main namespace (customarily "a:"): text of charts, diagrams
// and shapes outside WordprocessingML.
inline constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";

// One entry of the text parts: a part the model parses, or the adapter.
struct TextPart {
  platform::Part* part = nullptr;
  std::unique_ptr<BlobPart> blob;
  // A chart, a chart's shapes or a diagram (data or drawing): its text lives
  // in DrawingML paragraphs (a:p) and in the chart's cached values and
  // formulas rather than in w:p.
  bool drawing = false;
  // Wraps `p` in a BlobPart when the model does not parse it.
  static TextPart of(platform::Part& p);
  _xmlNode* element() const { return blob ? blob->element() : part->element(); }
};

// One text-bearing node of a paragraph: a w:t (editable) or a separator
// element of a run with its fixed text (not editable).
struct Segment {
  _xmlNode* node = nullptr;
  std::u32string text;
  bool editable = false;
};

// Every w:p of the part's tree, in document order (table cells, text boxes
// and any other container alike). In a drawing part also every a:p and
// every chart value or formula that holds text of its own (c:v, c:f, a
// chartex cx:pt, a pivot chart's source name): each reads as one line.
std::vector<_xmlNode*> paragraphs(const TextPart& part);

// The part's relationships (the wrapped part's for an adapter).
const std::vector<platform::Relationship>& rels_of(TextPart& part);

// Replaces `el` in its parent by its children, in order.
void unwrap(_xmlNode* el);

// The paragraph's own segments: those whose nearest enclosing w:p is `p`
// (a text box anchored in `p` holds paragraphs of its own). An a:p gives its
// a:t elements and a line feed for each a:br; a chart value or formula is
// one editable segment.
std::vector<Segment> own_segments(_xmlNode* p);

// The concatenated texts of the paragraph's own segments.
std::u32string para_text(_xmlNode* p);

// Sets a w:t's text, with xml:space="preserve" when it begins or ends with
// whitespace (a consumer would otherwise drop the blank). An a:t or a chart
// value keeps its blanks without it, and its schema allows no attribute
// there, so it gets none.
void set_wt_text(_xmlNode* el, std::u32string_view text);

// The data point to drop for `el`, a chart value that was just edited, when
// the point belongs to a numeric cache or literal (c:numCache, c:numLit,
// cx:numDim): a placeholder is no number, and a missing point is how charts
// store a blank cell. Null for text values.
_xmlNode* numeric_point(_xmlNode* el);

// Cuts spans[si, sj) (sorted, non-overlapping) out of `segs`, whose first
// character sits at document offset `base`. The replacement for a span lands
// once, where its first non-blank piece is; later pieces go; line feeds, tabs
// and "|" inside a span stay. `emitted` holds one flag per span of the whole
// list and is shared across paragraphs, so a span continued from an earlier
// paragraph does not emit again. `replace` must return inline text (no tab,
// line break or "|"). Returns the elements it edited, in order.
std::vector<_xmlNode*> splice_segments(std::vector<Segment>& segs, const std::vector<Span>& spans,
                                       std::size_t si, std::size_t sj, std::size_t base,
                                       const Replacer& replace, std::vector<char>& emitted);

}  // namespace engine::detail
