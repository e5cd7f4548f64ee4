#pragma once
// Page pictures for the desktop application: the interactive review preview
// built at the end of a PDF run (every page unredacted as a JPEG, plus the
// boxes of the values being hidden and the box of every word, so that the
// application draws its own highlight overlay), and the first-page picture
// shown when a PDF is opened.
//
// Both carry real personal data: they live in memory only and are never
// delivered or written. Both are best-effort: any failure gives no picture
// (an empty preview, a null first page) and never fails the document.
//
// Settings, read once on first use; a value that is not a whole number (or
// is below 1) takes the default:
//   PII_PDF_PREVIEW_DPI        (144)  resolution of both pictures
//   PII_PDF_PREVIEW_Q          (72)   JPEG quality
//   PII_PDF_PREVIEW_MAX_PAGES  (40)   documents with more pages get no review preview
//   PII_PDF_PREVIEW_MAX_EDGE   (2200) longest edge in pixels of the first-page picture
//
// Thread-safety: every function taking a PdfDoc runs on the thread that holds
// PDFIUM_LOCK (the PDF run, or the service's opening of a PDF).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_text.h"
#include "engine/types.h"
#include "platform/image.h"

namespace engine::pdf {

struct PreviewSettings {
  int PREVIEW_DPI = 144;
  int PREVIEW_JPEG_Q = 72;
  int PREVIEW_MAX_PAGES = 40;
  int PREVIEW_MAX_EDGE = 2200;
};
const PreviewSettings& preview_settings();

// A box as fractions 0..1 of a picture's width and height, origin top left,
// each rounded to 5 decimal places.
struct NormBox {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const NormBox&) const = default;
};

// A highlight box: the value and type it hides, both null for a box that came
// from no span (a page hidden whole, a recovery box).
struct PreviewMark {
  NormBox box;
  std::optional<std::string> value;
  std::optional<std::string> type;
  bool operator==(const PreviewMark&) const = default;
};

// A word's box and its text.
struct PreviewWord {
  NormBox box;
  std::string t;
  bool operator==(const PreviewWord&) const = default;
};

// One page of the review preview, in the page's displayed orientation.
struct PreviewPage {
  std::string img;  // JPEG bytes of the unredacted page
  int w = 0;        // the JPEG's size in pixels
  int h = 0;
  std::vector<PreviewMark> marks;
  std::vector<PreviewWord> words;
};

// The first-page picture: JPEG bytes and size, displayed orientation.
struct FirstPageImage {
  std::string img;
  int w = 0;
  int h = 0;
};

// The review preview of every page: the clean render of each page, the marks
// of `spans` (the same merged rectangles the span boxes use, with value and
// type) and of every other staged box (without), and the box of every word of
// `pt` with visible text. Empty when anything fails, or when the backend has
// no clean-render path. `dpi` 0 means PREVIEW_DPI.
std::vector<PreviewPage> page_preview(PdfDoc& doc, const std::vector<Span>& spans, const PdfText& pt,
                                      int dpi = 0);

// Page 1 at PREVIEW_DPI (or `dpi`), lowered so that its longest edge stays
// within PREVIEW_MAX_EDGE pixels; nullopt for a document without pages, a page
// too large for even 1 dpi, a backend without a clean render, or any failure.
// Call it after bake_and_scrub, since the clean render draws no form widgets.
std::optional<FirstPageImage> first_page_image(PdfDoc& doc, int dpi = 0);

namespace detail {

// JPEG bytes of `image` at `quality` (PREVIEW_JPEG_Q when 0).
std::string encode_jpeg(const platform::RgbImage& image, int quality = 0);

// A box of the unrotated unit square in the page's displayed orientation
// (rotation clockwise: 0, 90, 180 or 270), rounded to 5 decimals.
NormBox rot_box(const NormBox& box, int rotation);

// The picture turned `rotation` degrees clockwise; unchanged for 0.
platform::RgbImage rot_image(const platform::RgbImage& image, int rotation);

// (x, y, w, h) fractions rounded to 5 decimals.
NormBox norm_box(const std::array<double, 4>& xywh);

}  // namespace detail
}  // namespace engine::pdf
