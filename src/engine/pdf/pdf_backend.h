#pragma once
// The PDF document seam: the only way the engine touches a PDF.
//
// Geometry contract. Every rectangle that crosses this interface is in
// redaction space: the page in its unrotated (native) orientation, ignoring
// /Rotate, in PDF points, top-left origin, y growing downward. A rectangle is
// (x0, y0, x1, y1) with x0 <= x1 and y0 <= y1. Display space (the page as a
// viewer shows it, /Rotate applied, top-left origin) is used only for the row
// key of OCR words; pixel space is a rendered bitmap, top-left origin.
// Where the redaction-space origin lies is the backend's: page_origin() is the
// redaction-space position of the top-left of the displayed (crop) area.
//
// Thread-safety: PDFium is single-threaded. Every thread that opens, reads,
// renders, disposes, saves or closes a document holds PDFIUM_LOCK for the whole
// time (a PDF run holds it for its entire duration). The ink functions and
// fontsize_for are pure and may run anywhere. Page numbers are 0-based.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/types.h"
#include "platform/image.h"

namespace engine::pdf {

// (x0, y0, x1, y1) in the space the caller names (redaction space at the seam).
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Rect&) const = default;
};

// One word as a backend or an OCR engine reads it: its rectangle in redaction
// space, its text (never empty, no whitespace) and its row key, the same for
// every word of one visual line, taken in the orientation the page is read in
// (text-layer words: the line's mean glyph top in the frame of the page's
// text, which is redaction space on an upright page; OCR words: the line's
// vertical centre in display space of the render that was read). Reading
// order inside a row follows `col`, the word's left edge in that same
// orientation; without it, x0. A text-layer word that ends in U+0002 was
// broken at the end of its line by a hyphen.
struct WordTuple {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::u32string word;
  double row_y = 0;
  std::optional<double> col{};
  // 0: the word shares its row with every word of the same row key. Otherwise
  // the number of one line of text that runs in another direction than the
  // page's (a rotated label): its words form a line of their own.
  int line = 0;
  // OCR only: read on a line whose reading is doubtful (platform/ocr.h); the
  // pipeline covers such a line whole besides detecting on it.
  bool doubtful = false;
  bool operator==(const WordTuple&) const = default;
};

// One staged redaction box. `text` absent: an opaque box and nothing else;
// empty: the fill only; otherwise the fill with this text (UTF-8) drawn in
// black inside it, top-left aligned, at fontsize_for(rect height).
struct Box {
  Rect rect;
  std::array<double, 3> fill{0, 0, 0};  // red, green, blue in 0..1
  std::optional<std::string> text;
  bool operator==(const Box&) const = default;
};

// A width and height, or an (x, y) position, in points.
struct PtPair {
  double x = 0, y = 0;
  bool operator==(const PtPair&) const = default;
};

// Ink measure constants.
inline constexpr double INK_FLOOR = 0.0005;
inline constexpr double INK_MARGIN = 0.04;
inline constexpr double INK_CONTRAST = 0.75;
inline constexpr double INK_ABSOLUTE = 110;
inline constexpr double INK_SHADOW = 0.6;
inline constexpr int INK_SHADOW_EDGES = 8;

// The failure of an operation that a backend does not provide.
class NotImplemented : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A page rasterised at a chosen resolution and extra rotation, with a mapping
// of its pixels back to page space. The PNG is encoded once, when built.
class RenderedPage {
 public:
  virtual ~RenderedPage() = default;

  const std::string& png() const { return png_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // A pixel-space rectangle to a redaction-space rectangle. Backends whose
  // mapping calls into the PDF library must be asked on the locked thread.
  virtual Rect to_page(double px0, double py0, double px1, double py1) const = 0;
  // A pixel-space rectangle to a display-space rectangle.
  virtual Rect to_display(double px0, double py0, double px1, double py1) const = 0;
  // The display-space vertical centre of a pixel rectangle: the row key of
  // every OCR word, so that all OCR rows are keyed alike.
  double row_center(double px0, double py0, double px1, double py1) const;
  // A word that OCR read off this render, as a word tuple: `box` and `line`
  // are the pixel rectangles of the word and of its line (no line: row key
  // 0). The rectangle is to_page of the box widened by `pad` points on every
  // side, row_y the row_center of the line, and col the box's left edge in
  // display space of this render, so that the words of a page read turned
  // keep their reading order. Every OCR reader makes its words with this.
  WordTuple ocr_word(std::u32string word, const Rect& box, const std::optional<Rect>& line, double pad = 0) const;

 protected:
  std::string png_;
  int width_ = 0;
  int height_ = 0;
};

// Decides whether a link or outline text carries a redacted value.
using Carries = std::function<bool(const std::string&)>;

// One loaded PDF, owned by whoever opened it. close() releases everything;
// destroying the document closes it (taking PDFIUM_LOCK), so a
// std::unique_ptr<PdfDoc> is the scoped way to hold one. A document whose
// needs_pass() is true offers nothing else.
class PdfDoc {
 public:
  virtual ~PdfDoc() = default;
  PdfDoc() = default;
  PdfDoc(const PdfDoc&) = delete;
  PdfDoc& operator=(const PdfDoc&) = delete;

  // True when the file is encrypted and cannot be opened without a password.
  virtual bool needs_pass() const = 0;
  virtual int page_count() = 0;
  // Writes the disposed document to `path`; progress_cb("seal", done, total)
  // may throw to abort, and then nothing is written.
  virtual void save(const std::string& path, const ProgressFn& progress_cb = {}) = 0;
  virtual void close() = 0;

  // Pages the output replaces with an image for a reason of their own (an
  // unreadable layer, forced OCR, an unkeepable annotation or form field).
  virtual std::set<int> rasterised_pages() { return {}; }
  // True if the output replaces any page with an image, boxes included.
  virtual bool rasterized() { return false; }

  // (width, height) of the page as displayed: crop area, /Rotate applied.
  virtual PtPair page_size(int pno) = 0;
  virtual std::vector<WordTuple> page_words(int pno) = 0;
  virtual std::u32string page_raw_text(int pno) = 0;
  // Images drawn on the page, inline images included.
  virtual std::vector<Rect> page_image_boxes(int pno) = 0;
  // Text carried by annotations (notes, free text), kept out of page_words.
  virtual std::vector<WordTuple> annotation_words(int pno) { return {}; }

  // ink_fraction of a grey render as displayed exceeds `thresh`.
  virtual bool page_has_ink(int pno, double dpi = 72, double thresh = INK_FLOOR) = 0;
  // unread_ink_fraction of a native grey render, `rects` (redaction space)
  // mapped into its pixels.
  virtual double page_unread_ink(int pno, const std::vector<Rect>& rects, double dpi = 72) = 0;
  // The page as displayed, turned a further `angle` (0, 90, 180, 270)
  // degrees clockwise.
  virtual std::unique_ptr<RenderedPage> render_page(int pno, double dpi, int angle = 0) = 0;
  // The page as the leak gate will see it, with the redactions applied.
  virtual std::unique_ptr<RenderedPage> render_for_recovery(int pno, double dpi, int angle = 0) {
    return render_page(pno, dpi, angle);
  }
  // Redaction-space position of the top-left of the displayed (crop) area.
  virtual PtPair page_origin(int pno) { return {0.0, 0.0}; }
  // The source page as it is (native orientation, no redaction) as RGB: the
  // base of the preview overlay. nullopt: no preview path.
  virtual std::optional<platform::RgbImage> render_clean(int pno, double dpi) { return std::nullopt; }
  // A redaction-space rect as (x, y, w, h) fractions of render_clean(pno, dpi),
  // whose pixel size is `size`.
  virtual std::optional<std::array<double, 4>> rect_to_norm(int pno, const Rect& rect, double dpi,
                                                            std::pair<int, int> size) {
    return std::nullopt;
  }
  // /Rotate in degrees, 0, 90, 180 or 270 (clockwise).
  virtual int page_rotation(int pno) { return 0; }
  // Every rect staged on the page, in staging order.
  virtual std::vector<Rect> staged_boxes(int pno) { return {}; }
  // Pages whose text layer could not be read at all; the caller hides them.
  virtual std::set<int> unreadable_pages() { return {}; }
  virtual void rasterize_page(int pno, double dpi = 300) {
    throw NotImplemented("rasterize_page is not provided by this PDF backend");
  }
  virtual void rasterize_all(double dpi = 300) {}

  // Makes form-field and annotation values part of what extraction sees and
  // keeps metadata and embedded files out of the output.
  virtual void bake_and_scrub() = 0;
  // Percent-decoded target URIs of the page's links.
  virtual std::vector<std::string> page_link_uris(int pno) = 0;
  // Deletes every link whose URI carries a value; returns how many.
  virtual int drop_links(const Carries& carries) = 0;
  virtual std::vector<std::string> toc_titles() = 0;
  // Keeps every outline title that carries a value out of the output;
  // returns how many did.
  virtual int scrub_toc(const Carries& carries) = 0;
  virtual void redact_boxes(int pno, const std::vector<Box>& boxes) = 0;
  virtual void apply_page(int pno) = 0;
};

// The process-wide, re-entrant lock around the PDF library. It is the lock
// that the PDFium function table is reachable under (platform/pdfium_api.h),
// so no PDFium call can be made without holding it.
extern std::recursive_mutex& PDFIUM_LOCK;

// PII_PDF_BACKEND trimmed and lowercased; "pdfium" when unset or empty.
std::string backend_name();

// Opens `path` with the selected backend: "pdfium" (the default) or "mupdf"
// (the development-only parity backend: in a program that has not registered
// it, asking for it fails with std::invalid_argument). Any other value fails with
// std::invalid_argument naming it. A password-protected file is no error: its
// document's needs_pass() is true. The caller must hold PDFIUM_LOCK.
std::unique_ptr<PdfDoc> open_pdf(const std::string& path);

// Makes open_pdf() answer "mupdf" with `opener`. Only development programs
// that link the parity backend call it; the service never does.
using DocOpener = std::unique_ptr<PdfDoc> (*)(const std::string& path);
void register_mupdf_backend(DocOpener opener);

// A contrast-relative ink mask over `gray` (w * h grey levels, rows from the
// top), with scanner shadows in the margins removed from mask and count.
struct InkMask {
  std::vector<std::uint8_t> mask;  // w * h, 1 = ink
  std::size_t counted = 0;
};
InkMask ink_mask(const std::uint8_t* gray, int w, int h);
// Ink pixels / counted, 0.0 when nothing was counted.
double ink_fraction(const std::uint8_t* gray, int w, int h);
// The ink left after clearing `px_rects` (pixel space, each padded by 15 % of
// its height, at least 1 pixel), divided by counted.
double unread_ink_fraction(const std::uint8_t* gray, int w, int h, const std::vector<Rect>& px_rects);

// Font size in points of a fake value drawn in a box `height` points tall:
// 0.72 * height, clamped to 5..9.
double fontsize_for(double height);

}  // namespace engine::pdf
