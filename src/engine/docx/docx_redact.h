#pragma once
// DOCX redaction inside WordprocessingML: the document's plain-text rendition
// and run_docx, which redacts a .docx in its own format and gates the copy.
//
//   DocxRunResult r = run_docx(bytes, "tag", std::nullopt, propose);
//   if (r.out_bytes) deliver(*r.out_bytes);      // null when the gate found leaks
//
// The rendition is one line per paragraph (w:p) across the text parts: the
// main document, each section's headers and footers (shared ones once), any
// other header or footer the main document relates, then footnotes,
// endnotes, comments and the glossary (read, then dropped from the copy),
// then the charts and diagrams those parts show: a line per DrawingML
// paragraph (titles, labels, SmartArt text, chart shapes) and per cached
// chart value or formula. Every offset the pipeline uses indexes it, in code
// points. Separators of a run read as fixed text: a tab for w:tab and
// w:ptab, a line feed for w:br, w:cr and a:br, "-" for a non-breaking hyphen.
// A chart's number that held a value loses its point (a blank in the chart);
// the chart keeps the rest of its cached look, without its workbook.
//
// Thread-safety: run_docx runs on the calling thread with no lock of its own;
// runs over different documents may proceed in parallel.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/docx/docx_xml.h"
#include "engine/types.h"

namespace engine {

// What run_docx returns; the service reads every field.
struct DocxRunResult {
  bool ok = false;       // no leak and at least one value redacted
  bool vacuous = false;  // no leak and nothing redacted: deliver nothing
  std::vector<std::string> leaks;  // survivor lines of the gate; empty when it passed
  PerValue per_value;              // the body's record plus link and field occurrences
  std::vector<std::string> dropped;
  std::vector<ProposalItem> items;  // the proposals applied (split, plain, expanded)
  std::optional<std::string> redacted_text;  // text-mode rendition (UTF-8); null when it failed its line check
  // Pseudo mode: each fake and the real value / the type it stands for
  // (insertion order); null in tag mode.
  std::optional<std::vector<std::pair<std::string, std::string>>> pairs;
  std::optional<std::vector<std::pair<std::string, std::string>>> types;
  int n_redacted = 0;                    // values of per_value whose count is above 0
  std::optional<std::string> out_bytes;  // the redacted package; null when leaks were found
};

// Proposes values for a text (the body rendition, then a line feed and the
// link and field text when there is any).
using ProposeFn = std::function<std::vector<ProposalItem>(const std::u32string& text)>;

// Redacts the .docx in `bytes` in `mode` ("tag" or "pseudo"). `items`, when
// given, are applied exactly; otherwise `propose` is asked once. The gate
// always runs: a copy in which a redacted value can still be found is
// withheld (out_bytes null, leaks listed). Throws InvalidInput for an unknown
// mode, for neither items nor propose, and for bytes that are not a readable
// .docx. Clears the matcher's document cache on every way out.
DocxRunResult run_docx(std::string_view bytes, std::string_view mode = "tag",
                       const std::optional<std::vector<ProposalItem>>& items = std::nullopt,
                       const ProposeFn& propose = nullptr);

// The rendition of the .docx in `bytes` (as run_docx reads it before
// flattening tracked changes). Throws InvalidInput for unreadable bytes.
std::u32string docx_text(std::string_view bytes);

// The rendition of an opened document's text parts.
std::u32string extract_docx_text(platform::WordPackage& doc);

namespace detail {

// The package parts that can carry user text, in rendition order, each once.
std::vector<TextPart> text_parts(platform::WordPackage& doc);
// Writes every adapter among `parts` back into its part.
void flush_parts(std::vector<TextPart>& parts);
// One line per paragraph of every part, joined with line feeds. With
// `run_edges`, also the offsets where one text segment (a run's w:t, tab or
// break) of a paragraph ends and the next begins, ascending.
std::u32string extract_parts(const std::vector<TextPart>& parts, std::vector<std::size_t>* run_edges = nullptr);

// The proposals the selection keys on: `items` (or `propose` of the body
// plus the link and field text) split into lines, keyed by their plain form
// and with money composites expanded.
std::vector<ProposalItem> proposed_items(const std::optional<std::vector<ProposalItem>>& items,
                                         const std::u32string& body, const std::u32string& links,
                                         const ProposeFn& propose);

// Spans on the body; the body's record with the link and field occurrences
// added; the body's dropped list.
struct Selection {
  std::vector<Span> spans;
  PerValue per_value;
  std::vector<std::string> dropped;
};
// `run_edges` as extract_parts gives them: a value is also found as a piece
// of a word split over runs, as the package-wide gate reads each run alone.
Selection select_spans(const std::vector<ProposalItem>& items, const std::u32string& body,
                       const std::u32string& links, const std::vector<std::size_t>& run_edges = {});

// The text-mode rendition, or nullopt when it fails its line check.
std::optional<std::u32string> seed_rendition(const std::u32string& body, const std::vector<Span>& spans,
                                             const Replacer& inline_replace);

// Disposes the spans in the parts' paragraphs, run by run, and unwraps every
// hyperlink whose text was edited.
void splice_xml(std::vector<TextPart>& parts, const std::vector<Span>& spans, const Replacer& inline_replace);

// The w:hyperlink elements between `el` (excluded) and its paragraph `p`.
std::vector<_xmlNode*> hyperlink_ancestors(_xmlNode* el, _xmlNode* p);

// Survivor lines of the per-value record in the saved package: its
// rendition, leftover revisions, link and field text and property parts.
std::vector<std::string> gate(std::string_view saved, const PerValue& per_value);

}  // namespace detail
}  // namespace engine
