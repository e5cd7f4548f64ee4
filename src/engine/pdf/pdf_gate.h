#pragma once
// The leak gate and cross-engine recovery: the two uses of the tesseract
// program in the PDF pipeline. Two OCR engines misread different spots, so
// tesseract, independent of the on-device OCR that produced the words,
// checks the result.
//
// Recovery (recover_cross_engine): each page is rendered as save will emit it
// (staged boxes burned in), read by tesseract, and every word where a
// redacted value still reads gets one more box. It only ever adds boxes, so a
// page tesseract cannot read adds nothing.
//
// The gate (gate_pdf): the saved copy is opened again, and its text layer,
// link targets, outline titles and, when asked, the OCR of every page's pixels
// are searched for every redacted value. The pixel gate refuses to pass
// without tesseract: it throws GateCannotVerify.
//
//   GateResult g = gate_pdf(out_path, per_value, /*pixel=*/true, log);
//   if (!g.leaks.empty())
//     recover_cross_engine(live, all_pages, per_value, {.only = g.surviving, .dpi = GATE_DPI, .read_doc = &saved});
//
// Thread-safety: every function here runs on the thread that holds
// PDFIUM_LOCK (and takes it again, being re-entrant). Only tesseract runs
// elsewhere: CHECK_WORKERS worker threads receive PNG bytes and return text;
// they never hold a document or a render, so a caller may close its documents
// as soon as these functions return, even while abandoned reads still drain.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_ocr_layer.h"  // CHECK_WORKERS, shared with the text layer of saves
#include "engine/types.h"

namespace engine::pdf {

// Render resolution of the pixel gate and of the cover-and-deliver recovery.
inline constexpr double GATE_DPI = 200;
// Render resolution of the primary cross-engine recovery: not the reader's
// 300 dpi, so that the checker does not see the page the way it was read
// (400 dpi read broken print better but made salt-and-pepper noise into
// letters; bench-ocr-checker measures both).
inline constexpr double RECOVER_DPI = 250;

// The box rule of every redaction box: tag mode (no fake) an opaque black box
// without text; pseudo mode a white box carrying the fake on the first
// fragment of a span and the empty text on every later one. Which rectangle
// is boxed never depends on the mode.
Box redact_box(const Rect& rect, const std::optional<std::string>& fake, bool first);

struct RecoverOptions {
  // Pseudo mode: the document's replacer, asked for a value's fake once per
  // hit on the calling thread. Empty in tag mode.
  Replacer replacer{};
  // Only these values of the per-value record (the values the gate flags).
  std::optional<std::set<std::string>> only{};
  // ("check", k, n) before page k's result is taken, ("check", n, n) at the
  // end; nothing when there is no value or no page. May throw to cancel.
  ProgressFn progress_cb{};
  double dpi = RECOVER_DPI;
  // The document whose pages are read (a saved copy); null reads the live
  // document. Boxes found on it are shifted by the difference of the two
  // documents' page origins before they are staged on the live one.
  PdfDoc* read_doc = nullptr;
  // Worker threads; 0 takes CHECK_WORKERS().
  int workers = 0;
};

// Reads `pages` (0-based) of `doc` (or of options.read_doc) with tesseract at
// options.dpi and stages a box, by the box rule, over every word where a
// value of `per_value` with a count above 0 still reads; each page that got
// boxes is marked with apply_page. Returns the number of boxes added.
// Rendering, matching, the replacer and staging happen on the calling thread
// in page order, so the result does not depend on the number of workers.
// tesseract problems never throw (a "WARN: " line names the pages it could not
// read); a failing progress callback or document read propagates.
int recover_cross_engine(PdfDoc& doc, const std::set<int>& pages, const PerValue& per_value,
                         const RecoverOptions& options = {});

// The tesseract text of every page of the PDF at `path`, rendered at GATE_DPI
// as any viewer draws it, pages joined by line breaks. Throws GateCannotVerify
// when tesseract cannot be run, fails or times out on a page. `progress` gets
// ("gate", k, n) before page k is taken and while it is awaited, and
// ("gate", n, n) at the end; it may throw to cancel.
std::string ocr_gate_text(const std::string& path, const ProgressFn& progress = {});
// Every link URI of every page (percent-decoded by the backend), then every
// outline title, joined by line breaks.
std::string gate_side_text(const std::string& path);

// The same, on a document already open.
std::string ocr_gate_text(PdfDoc& doc, int workers = 0, const ProgressFn& progress = {});
std::string gate_side_text(PdfDoc& doc);

using LogFn = std::function<void(const std::string& line)>;

struct GateResult {
  std::vector<std::string> leaks;   // survivor lines, in the record's order
  std::set<std::string> surviving;  // the surviving values
};

// Opens the saved copy at `path` and searches its text layers, link targets,
// outline titles and (with `pixel`, after logging "re-OCR pixel gate ...")
// the OCR of its pixels for every value of `per_value` with a count above 0.
// Throws GateCannotVerify from the pixel gate; a copy that cannot be reopened
// fails with the opener's failure. `progress` is the pixel gate's (see
// ocr_gate_text); what it throws propagates. `pixel_only` values (those the
// rendition of an OCR page did not show) are searched in the pixels' text
// alone, and survive like any other.
GateResult gate_pdf(const std::string& path, const PerValue& per_value, bool pixel, const LogFn& log = {},
                    const ProgressFn& progress = {}, const PerValue* pixel_only = nullptr);

namespace detail {

// ---- tesseract reads

// The checker's arguments. The reader runs tesseract's LSTM engine in process
// with automatic page segmentation on a globally (Otsu) thresholded image; a
// checker with the same settings shares its blind spots (a faint line it
// thresholds away, a name it misreads the same way). The checker reads with
// adaptive (Sauvola) thresholding, which keeps faint and unevenly lit
// strokes, and takes the page as one block of text (no layout analysis that
// could set a faint line aside), at its own resolution. Sparse-text
// segmentation was tried and read broken and noisy lines worse.
inline const std::vector<std::string> RECOVER_TSV_ARGS = {"stdin", "stdout", "--psm", "6", "-c",
                                                          "thresholding_method=2", "tsv"};
inline const std::vector<std::string> GATE_TEXT_ARGS = {"stdin", "stdout", "--psm", "6", "-c",
                                                        "thresholding_method=2"};

// tesseract's TSV (arguments "stdin" "stdout" "tsv") of a PNG page, or the
// empty text when it cannot be started, times out or fails; then `*problem`
// (when given) says why, with at most 200 characters of its error output.
std::string tesseract_tsv(const std::string& png, std::string* problem = nullptr);

// tesseract's plain text (arguments "stdin" "stdout") of a PNG page. Throws
// GateCannotVerify with the pixel gate's message when it cannot verify.
std::string tesseract_gate_text(const std::string& png);

// TSV to OCR words: level-5 lines with text, made by the render's ocr_word
// (the reader's own mapping, so a page read turned keeps its reading order),
// keyed by the last level-4 line (row 0 before the first). Lines with fewer
// than 12 columns are skipped. Runs where the render may be asked.
std::vector<WordTuple> tsv_words(const RenderedPage& render, const std::string& tsv);

// ---- the ordered parallel reader

// What a worker made of one page: its text, or why it has none.
struct PageRead {
  bool ok = true;
  std::string text;     // tesseract's output when ok
  std::string problem;  // otherwise: what went wrong, for a warning
};

// Reads n pages with `workers` threads: render(k) runs on the calling thread
// at most workers + 2 pages ahead of the page being taken, read(png) on the
// workers (a copy of `read` is kept, so an abandoned read outlives the call
// safely), and take(k, render, result) on the calling thread in page order.
// before_take(k) runs before page k's result is awaited, and waiting(k)
// every 200 ms while it is awaited (so a cancelled caller stops while a slow
// read runs). An exception thrown
// by read is rethrown in place of the take of its page; any failure ends the
// run at once: reads not started are cancelled, running ones abandoned and
// their results ignored. Renders alive at once: at most workers + 2.
void read_in_order(int n, int workers, const std::function<std::unique_ptr<RenderedPage>(int k)>& render,
                   std::function<PageRead(const std::string& png)> read,
                   const std::function<void(int k, const RenderedPage& page, PageRead result)>& take,
                   const std::function<void(int k)>& before_take = {},
                   const std::function<void(int k)>& waiting = {});

// ---- matching one page

struct Redacted {
  std::string value, type;
};

// The (value, type) pairs of `per_value` with a count above 0, in order,
// restricted to `only` when given.
std::vector<Redacted> redacted_list(const PerValue& per_value, const std::optional<std::set<std::string>>& only);

// The digit run of `value` (at least 5 digits) in `page_text`, whatever
// separates its digits, not part of a longer number.
std::optional<std::pair<std::size_t, std::size_t>> numeric_offsets(const std::string& value,
                                                                   std::u32string_view page_text,
                                                                   std::u32string_view digits,
                                                                   const std::vector<std::size_t>& dmap);

// Matches the redacted values on one page's OCR words and appends one box per
// word of every hit to `boxes[pno]` (the first word of a hit carrying the
// fake in pseudo mode); `order` gets pno when it receives its first box.
// Returns the boxes added.
int recover_page(int pno, const std::vector<WordTuple>& words, const std::vector<Redacted>& redacted,
                 const Replacer& replacer, std::map<int, std::vector<Box>>& boxes, std::vector<int>& order);

}  // namespace detail
}  // namespace engine::pdf
