#pragma once
// The PDF redaction pipeline: run_pdf takes a PDF and writes a truly redacted
// copy. Every page that carries a redaction is rebuilt at save as a raster
// with opaque boxes burned in; pages without one keep their real text. It also
// returns the text-mode rendition of the same redaction, the per-value record
// and a verdict that says whether the copy may be delivered.
//
//   PdfRunResult r = run_pdf(src, scratch + "/out.pdf",
//                            {.mode = "tag", .propose = propose, .log = log, .want_pages = true});
//   if (r.leaks.empty() && !r.vacuous) deliver(r.out_pdf);
//
// The model only proposes. Proposals become character spans of the text
// rendition (pdf_text.h) through span collection, each span becomes boxes on
// the rectangles of the words it touches (the whole word, also for a span
// inside a longer token), and the backend burns the boxes in at save. Which
// rectangle is boxed never depends on the mode: pseudo mode removes exactly
// what tag mode removes and only paints a fake into a white box.
//
// Setting, read once on first use: PII_LEAK_GATE, the leak gate runs unless
// it is unset or exactly "0". PII_CHECK_WORKERS belongs to pdf_gate.h.
//
// Thread-safety: run_pdf holds PDFIUM_LOCK for its whole run and releases
// every PDF handle on the calling thread before it returns or throws. The
// helpers taking a PdfDoc run on the thread that holds the lock.
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_gate.h"
#include "engine/pdf/pdf_preview.h"
#include "engine/pdf/pdf_text.h"
#include "engine/types.h"

namespace engine::pdf {

// GATE_DPI, RECOVER_DPI, CHECK_WORKERS, redact_box and LogFn: pdf_gate.h.
inline constexpr int MAX_COVER_ROUNDS = 2;  // rounds of the cover-and-deliver loop

// Whether the leak gate runs (PII_LEAK_GATE).
bool LEAK_GATE();
// Proposals for the whole text rendition (PdfText::text, not cleaned).
using PdfProposeFn = std::function<std::vector<ProposalItem>(const std::u32string& text)>;

// How to run. Fields in the order the pipeline documents its arguments.
struct PdfRunOptions {
  std::string mode = "tag";  // "tag": black boxes, tags; "pseudo": white boxes with fakes
  // Applied exactly when given (the review's edited list); else `propose`.
  std::optional<std::vector<ProposalItem>> items;
  PdfProposeFn propose;
  bool deep_gate = false;   // ask for the pixel gate even without OCR or rasters
  bool force_ocr = false;   // every page is read with OCR and rasterised
  bool trust_text = false;  // the caller vouches for the text layer: no OCR plan
  LogFn log;                // default: standard output
  ProgressFn progress_cb;   // ("pages" | "check" | "seal", done, total); may throw to cancel
  bool want_pages = false;  // also build the review preview
};

struct PdfRunResult {
  bool ok = false;       // no leak and something delivered
  bool vacuous = false;  // no leak and nothing delivered: withhold the copy
  std::vector<int> blind_pages;  // 1-based pages hidden whole, ascending
  int sanitised_pages = 0;       // pages rasterised for the backend's own reasons, blind ones not counted
  std::vector<std::string> leaks;  // the gate's survivor lines; empty when it passed or did not run
  PerValue per_value;
  std::vector<std::string> dropped;
  std::vector<ProposalItem> items;             // applied, after money-composite expansion
  std::optional<std::string> redacted_text;    // UTF-8; null when its line check failed
  std::optional<std::vector<std::pair<std::string, std::string>>> pairs;  // pseudo: fake -> real
  std::optional<std::vector<std::pair<std::string, std::string>>> types;  // pseudo: fake -> type
  int boxes = 0;            // staged in all
  int n_redacted = 0;       // values of per_value with a count above 0
  bool ocr_used = false;
  bool deep_gated = false;  // the pixel gate ran
  bool verified = false;    // the leak gate was enabled
  std::optional<std::vector<PreviewPage>> pages;  // null: not asked or not built; empty: failed
  std::string out_pdf;      // the written file (".LEAKED" appended when quarantined)
};

// Redacts `src` into `out_pdf`. Throws InvalidInput for an unknown mode
// (nothing opened), a password-protected file, a damaged file, a document
// that needs OCR when none is available, and when neither items nor propose
// is given; GateCannotVerify (the copy moved to out_pdf + ".LEAKED") when the
// pixel gate cannot run; whatever the progress callback throws. out_pdf does
// not exist before the save; a failure after it leaves it for the caller.
PdfRunResult run_pdf(const std::string& src, const std::string& out_pdf, const PdfRunOptions& options = {});

// The run over a document already opened (steps after opening); `doc` stays
// open and owned by the caller, who closes it. For tests over fake documents.
PdfRunResult run_pdf_doc(PdfDoc& doc, const std::string& out_pdf, const PdfRunOptions& options);

// Stages the boxes of every span on the words' rectangles; returns how many.
// `replace` is the pseudo-mode replacer (empty in tag mode).
int redact_pdf_pages(PdfDoc& doc, const std::vector<Word>& words, const std::vector<Span>& spans,
                     const Replacer& replace = {});

// Removes every link annotation whose URI carries a redacted value; how many.
int drop_pii_links(PdfDoc& doc, const PerValue& per_value);

// How many outline titles carried a redacted value (the backend keeps them
// out of the copy).
int scrub_outline(PdfDoc& doc, const PerValue& per_value);

// 1-based OCR pages that OCR did not read: fewer than 5 words and unread ink
// above INK_FLOOR. `pt` is the rendition before any page is dropped.
std::vector<int> ocr_blind_pages(PdfDoc& doc, const PdfText& pt, const std::set<int>& vision_pages);

// Stages one black box over the whole of each 1-based page; how many.
int cover_blind_pages(PdfDoc& doc, const std::vector<int>& pages);

// The rectangles to cover on the OCR pages `vision_pages` of `pt` (blind
// pages already dropped) besides the spans, by page: every line whose reading
// is doubtful, whole (consecutive doubtful words of one line joined), and
// every region of ink that no word read explains (unread_ink.h).
struct UnexplainedInk {
  std::map<int, std::vector<Rect>> doubtful;  // 0-based page -> line rectangles
  std::map<int, std::vector<Rect>> unread;    // 0-based page -> ink regions
};
UnexplainedInk unexplained_ink(PdfDoc& doc, const PdfText& pt, const std::set<int>& vision_pages);

// Stages the rectangles of `ink` by the box rule (tag mode black; pseudo mode
// white and blank: a doubtful reading has no fake) and marks their pages;
// returns how many.
int cover_unexplained_ink(PdfDoc& doc, const UnexplainedInk& ink, bool pseudo);

// Whether the on-device OCR is available; a failure while asking counts as no.
bool vision_engine();

namespace detail {

inline constexpr std::size_t MIN_OCR_WORDS = 5;

// True when any of `values` occurs in `text` under normalised matching (case,
// punctuation, spacing and percent-escape variants).
bool carries(std::string_view text, const std::vector<std::string>& values);

// "[2, 5]" of 1-based pages.
std::string page_list(const std::vector<int>& pages);

}  // namespace detail
}  // namespace engine::pdf
