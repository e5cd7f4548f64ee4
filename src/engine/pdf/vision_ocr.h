#pragma once
// On-device OCR: the only OCR producer of the engine. It reads a page's pixels
// with the in-process recogniser (platform/ocr.h) and returns word tuples with
// rectangles in redaction space, so that a scanned or garbled page joins the
// same text rendition as any digital page. The page's own text layer is never
// consulted. tesseract as a separate program stays the independent checker of
// the output; it never produces the words it checks.
//
// Settings, read once on first use: VISION_DPI (default 300, the resolution of
// the full read) and VISION_LANGS (default "en-US"; split at commas, empty
// pieces dropped, pieces not trimmed). A VISION_DPI that is not a whole number
// makes every read fail and available() answer false.
//
// Thread-safety: page_words renders through the document and maps pixels back
// through it, so it runs on the thread that holds PDFIUM_LOCK; recognition
// runs synchronously on that thread. available() and warm() touch no document
// and may run anywhere.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "platform/ocr.h"

namespace engine::pdf::vision_ocr {

// A recognition that failed: "Vision OCR failed: " and the recogniser's error.
class VisionOcrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Resolution of the full OCR read (VISION_DPI). Throws std::invalid_argument
// when the setting is not a whole number.
int DPI();

// True when the recogniser and its language data can be started. Never throws.
bool available();

// Pays the recogniser's one-time start-up cost on a tiny synthetic image, so
// that it does not land inside the first page of the first document. True when
// the recogniser answered; never throws; touches no user data.
bool warm();

// The word tuples of one page, read from its pixels at `dpi` (DPI() when not
// given), with rotation probing for pages fed sideways or upside down (words
// of doubtful lines count for nothing there, but are returned, flagged). Each
// rectangle is in redaction space; each row_y is the centre of its line in
// display space of the render that was read. Every error propagates.
std::vector<WordTuple> page_words(PdfDoc& doc, int pno, std::optional<double> dpi = std::nullopt);

namespace detail {

inline constexpr double PAD = 1.0;           // points added on every side of a word
inline constexpr double PROBE_DPI = 150;     // resolution of the rotation probes
inline constexpr int PROBE_MIN_WORDS = 8;    // fewer upright words trigger the probes

using platform::ocr::NormRect;

// VISION_LANGS split at commas, empty pieces dropped, in order.
std::vector<std::string> split_langs(std::string_view value);
// The recognition languages in force.
const std::vector<std::string>& LANGS();

// One recognised word: its text, its box and its line's box, both normalised
// with a bottom-left origin.
struct Recognized {
  std::u32string word;
  NormRect box;
  NormRect line;
  bool doubtful = false;  // its line's reading is doubtful
  bool operator==(const Recognized&) const = default;
};

// Recognised lines to words: each line split at runs of whitespace, each word
// found from a running search position, its box the line's box for its range
// (the whole line's box when there is none or it is degenerate).
std::vector<Recognized> words_of_lines(const std::vector<platform::ocr::TextLine>& lines);

// PNG bytes to recognised words. Throws VisionOcrError.
std::vector<Recognized> recognize(std::string_view png);

// A normalised box to a top-left pixel rectangle of a width x height image.
Rect norm_to_px(const NormRect& box, double width, double height);

// Recognised words to word tuples through the render they were read from:
// rectangles mapped to redaction space and padded by PAD, row_y the render's
// row_center of the word's line, col the word's left edge in display space of
// the render (reading order on a page read turned).
std::vector<WordTuple> to_page_rects(const std::vector<Recognized>& found, const RenderedPage& rp);

// One pass: render the page at `dpi` turned a further `angle` degrees, read it,
// map the words back.
std::vector<WordTuple> run(PdfDoc& doc, int pno, double dpi, int angle);

}  // namespace detail
}  // namespace engine::pdf::vision_ocr
