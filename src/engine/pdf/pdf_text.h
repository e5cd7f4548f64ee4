#pragma once
// The text rendition of a PDF with word boxes, and the decision which pages'
// text layers can be trusted.
//
// Rendition. extract_pdf_text turns a document into one deterministic plain
// text and remembers, for every word, its range in that text and its rectangle
// on its page, so that every span found in the text maps straight back to
// rectangles; nothing is ever searched for again inside the PDF. Pages read
// from their pixels (on-device OCR) and pages with a text layer share one
// assembly: nothing downstream knows which engine produced a word.
//   Separators: one blank between the words of a row, one line feed between
//   rows, two line feeds between pages; a page without words still gets its
//   separator, so page k's text always follows the k-th double line feed.
//   Offsets count code points of PdfText::text; rectangles are in redaction
//   space (pdf_backend.h).
//
// Scan and garble detection. scan_pages finds pages without usable text (read
// them from pixels); garbled_pages finds pages whose layer is broken (read
// them from pixels and rasterise them, so the poisoned layer cannot survive).
// ocr_plan combines the two for the pipeline; ocr_mode is the cheap document
// hint for the notice shown when a file is opened. Recall first: a needless
// OCR costs seconds, a skipped scan is a silent leak.
//
// Thread-safety: the functions taking a PdfDoc run on the thread that holds
// PDFIUM_LOCK; the others are pure.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "engine/types.h"

namespace engine::pdf {

// One word of a PDF's text rendition.
struct Word {
  int page = 0;        // 0-based
  std::size_t s = 0;   // start offset in PdfText::text
  std::size_t e = 0;   // end offset, exclusive
  Rect rect;           // redaction space
  bool doubtful = false;  // OCR read its line with low confidence (WordTuple::doubtful)
  bool operator==(const Word&) const = default;
};

// A whole document's rendition: text[s, e) of every word is exactly the word;
// words ascend by s, pages in order, rows top to bottom, words left to right.
struct PdfText {
  std::u32string text;
  std::vector<Word> words;
  bool operator==(const PdfText&) const = default;
};

// Row bands in points: words whose row_y / band rounds to the same integer
// share a row. Text-layer words of one line share one row_y exactly; OCR line
// centres jitter.
inline constexpr double BAND_DIGITAL = 0.1;
inline constexpr double BAND_OCR = 3.0;

// One page assembled: its text and each word's range relative to the page's
// own text, in text order.
struct PageRecord {
  std::size_t s = 0;
  std::size_t e = 0;
  Rect rect;
  bool doubtful = false;
  bool operator==(const PageRecord&) const = default;
};
struct AssembledPage {
  std::u32string text;
  std::vector<PageRecord> records;
};

// Row-major geometric reading order (forms and tables emit fragments of one
// cell far apart in the content stream): sort by (row key, line, col or x0),
// stable, and join with a blank within a row and one line feed between rows.
// Rows and columns are those of the orientation the page is read in, so a
// rotated page reads in its own order while rectangles stay in redaction space.
// Characters of Han, kana and Thai join without a blank within a row. A word
// ending in U+0002 (hyphenated at its line end) that ends its row is written
// whole with the first word of the next row, whose remaining words then start
// a line of their own; elsewhere the U+0002 is written as "-".
AssembledPage assemble_page(const std::vector<WordTuple>& page_ws, double band);

// The rendition of the whole document. Pages in `vision_pages` are read by the
// on-device OCR (no annotation words); the others by their text layer plus
// annotation words. progress_cb gets ("pages", done, n) and may throw to
// abort. Pages nothing could read are added to `*unreadable` when given: an OCR
// failure (a "WARN: " line, no words) or a layer the document found unreadable.
// A failure of the document's own reads propagates.
PdfText extract_pdf_text(PdfDoc& doc, const std::set<int>& vision_pages = {},
                         const ProgressFn& progress_cb = {}, std::set<int>* unreadable = nullptr);

// `pt` without the text and words of pages `pnos`: each dropped page's text
// from its first word's start to its last word's end is cut out (separators
// stay), later offsets shift back.
PdfText drop_pages(const PdfText& pt, const std::set<int>& pnos);

// The words overlapping [s, e), in order: a span covering part of a word
// selects the whole word; an empty span strictly inside a word selects it.
std::vector<Word> words_in_span(const std::vector<Word>& words, std::size_t s, std::size_t e);

// Page -> merged rectangles covering [s, e): words of one line (same page and
// same y0 and y1 to a tenth of a point) merge into one rectangle, in order of
// first appearance.
std::map<int, std::vector<Rect>> span_rects(const std::vector<Word>& words, std::size_t s, std::size_t e);

// ---- Scan and garble detection ----

// 0-based scan-like pages, ascending: fewer than 5 text-layer words, or an
// image covering more than half of the displayed area.
std::vector<int> scan_pages(PdfDoc& doc);
bool needs_ocr(PdfDoc& doc);

// Impossible characters of a text layer: controls, DEL, private-use glyphs.
struct ImpossibleChars {
  std::size_t count = 0;
  std::size_t distinct = 0;
  double share = 0.0;  // of the counted characters; 0.0 when none are counted
  bool operator==(const ImpossibleChars&) const = default;
};

// True when the layer is provably broken: a family of impossible characters.
bool garbled_text(std::u32string_view text);
// "glyphs" (proof), "density" (reads like no language: to be confirmed against
// the pixels) or "" (nothing against the layer). A layer is judged by English
// common words first, then by those of the other languages of LANGUAGES(),
// then by script: any of them clears it.
std::string garble_reason(std::u32string_view text);
// Does the layer say what the page shows? nullopt when it cannot be judged
// (too few tokens, OCR unavailable or failing, nothing read); callers treat
// that as broken.
std::optional<bool> layer_matches_pixels(PdfDoc& doc, int pno, std::u32string_view text);
// 0-based pages whose text layer cannot be trusted, ascending. With `confirm`
// false, density suspicion condemns without looking at the pixels.
std::vector<int> garbled_pages(PdfDoc& doc, bool confirm = true);

struct OcrPlan {
  std::set<int> ocr;        // pages read from their pixels
  std::set<int> rasterise;  // pages whose layer must not survive
  bool operator==(const OcrPlan&) const = default;
};
// The garbled pages are read from pixels and rasterised; scan pages are read
// from pixels. When some page is garbled, every page that carries any
// impossible character (a trace of the same broken font) is read from pixels
// too.
OcrPlan ocr_plan(PdfDoc& doc);
// "force" (some page's layer is provably garbled), "skip" (some page is
// scan-like) or "". Renders nothing and runs no OCR.
std::string ocr_mode(PdfDoc& doc);

namespace detail {

// What PDFium reads in place of a hyphen that breaks a word at a line end.
inline constexpr char32_t SOFT_HYPHEN = 0x02;

inline constexpr std::size_t MIN_WORDS_DIGITAL = 5;
inline constexpr std::size_t IMPOSSIBLE_MIN_COUNT = 10;
inline constexpr std::size_t IMPOSSIBLE_MIN_DISTINCT = 3;
inline constexpr double IMPOSSIBLE_MIN_SHARE = 0.02;
inline constexpr std::size_t GARBLED_MIN_TOKENS = 30;
inline constexpr double GARBLED_MAX_DENSITY = 0.05;
inline constexpr std::size_t CONFIRM_MIN_TOKENS = 12;
inline constexpr double CONFIRM_MIN_AGREEMENT = 0.3;

// The 53 common words of the language-density test.
const std::set<std::string>& COMMON_WORDS();

ImpossibleChars impossible_chars(std::u32string_view text);

// Another language our users write: its most frequent words (lower case).
struct Language {
  std::string code;  // "de", "fr", ...
  std::set<std::u32string> words;
};
// German, French, Spanish, Italian, Portuguese, Dutch, Vietnamese.
const std::vector<Language>& LANGUAGES();
// Maximal runs of letters (of any script, with their combining marks) of the
// lower-cased text.
std::vector<std::u32string> unicode_letter_tokens(std::u32string_view text);
// True when the text has at least GARBLED_MIN_TOKENS letter tokens and at
// least GARBLED_MAX_DENSITY of them are common words of one of LANGUAGES().
bool readable_language(std::u32string_view text);
// A share of letters of one script beyond which a text in a script other than
// Latin reads as that script's language.
inline constexpr double READABLE_SCRIPT_SHARE = 0.5;
// True when at least READABLE_SCRIPT_SHARE of the letters are in well-formed
// words (one script each) of one script other than Latin.
bool readable_script(std::u32string_view text);

// Maximal runs of the ASCII letters a to z of the lower-cased text.
std::vector<std::string> letter_tokens(std::u32string_view text);

// The name of an error's kind for a warning line ("VisionOcrError").
std::string error_kind(const std::exception& e);

}  // namespace detail
}  // namespace engine::pdf
