#pragma once
// The shipped PDF backend: PDFium reads text with character boxes and renders
// pages; qpdf reads page, annotation and outline dictionaries and assembles
// the output. Disposal is rasterise-and-box: staged boxes are burned into page
// images when the document is saved.
//
// Redaction space here: a PDFium user-space point (x, y) of the unrotated page
// becomes (x, H - y), H being the MediaBox height; the displayed (crop) area
// begins at page_origin(). Renders are capped at MAX_RENDER_PX pixels.
//
// Thread-safety: a PdfiumDoc is used on one thread at a time, which holds
// PDFIUM_LOCK for its whole run. Every method takes the (re-entrant) lock
// itself as well, and every PDFium call goes through platform::pdfium::Locked,
// so no call can reach the library without it; the destructor takes the lock
// and closes the document.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pdf/pdf_backend.h"

struct fpdf_page_t__;
struct fpdf_textpage_t__;
struct fpdf_bitmap_t__;

namespace engine::pdf {

// Settings of the backend, read from the environment once, when it is first
// used. A numeric value that is not a positive whole number makes every use
// fail with std::invalid_argument naming the variable.
struct PdfiumSettings {
  std::int64_t MAX_RENDER_PX = 30000000;  // PII_PDF_MAX_RENDER_PX: the most pixels of any render
  int DISPOSE_DPI = 200;                  // PII_PDF_DISPOSE_DPI: resolution of rasterised output pages
  bool TEXT_LAYER = true;                 // PII_PDF_TEXT_LAYER: anything but "0" is on
};
const PdfiumSettings& pdfium_settings();

// Opens `path` (see PdfiumDoc). A password-protected file gives a document
// whose needs_pass() is true. A file qpdf cannot parse, whose page trees
// disagree, or whose page cannot be loaded throws InvalidInput with the
// damaged-file message; a file PDFium cannot load at all throws
// std::runtime_error with PDFium's own reason. The caller holds PDFIUM_LOCK.
std::unique_ptr<PdfDoc> open_doc(const std::string& path);

class PdfiumDoc;

namespace detail {

// The one message for a file that the two libraries cannot agree on or load.
extern const std::string DAMAGED_MSG;

// The scale (pixels per point) of a render at `dpi` of a page displayed
// w x h points, reduced until ceil(w*scale) * ceil(h*scale) <= max_px.
double render_scale(double w, double h, double dpi, std::int64_t max_px);

// Groups word rectangles into visual lines: words sorted by vertical centre
// join the first cluster they overlap by more than half of the smaller
// height. Returns word indices per cluster, clusters in creation order.
std::vector<std::vector<std::size_t>> cluster_by_y(const std::vector<Rect>& words);

// %XX sequences to bytes, read as UTF-8 (invalid sequences become U+FFFD); a
// malformed sequence stays as it is and "+" stays "+".
std::string percent_decode(std::string_view text);

// A native (rotation 0) image shown to OCR turned to the page's display
// orientation, mapped back to redaction space by the inverse of the render
// transform: pixel (px, py) of the native image is point
// (px / scale + ox, py / scale + oy). Holds no PDFium state.
class NativeRender : public RenderedPage {
 public:
  NativeRender(const platform::RgbImage& image, double ox, double oy, double scale, int rotation);
  Rect to_page(double px0, double py0, double px1, double py1) const override;
  Rect to_display(double px0, double py0, double px1, double py1) const override;

 private:
  double ox_, oy_, scale_;
  int rotation_;
  int native_w_, native_h_;
};

}  // namespace detail

class PdfiumDoc : public PdfDoc {
 public:
  ~PdfiumDoc() override;

  bool needs_pass() const override { return needs_pass_; }
  int page_count() override;
  void save(const std::string& path, const ProgressFn& progress_cb = {}) override;
  void close() override;

  std::set<int> rasterised_pages() override { return flattened_; }
  bool rasterized() override { return !raster_.empty(); }

  PtPair page_size(int pno) override;
  int page_rotation(int pno) override;
  std::vector<WordTuple> page_words(int pno) override;
  std::set<int> unreadable_pages() override { return unreadable_; }
  std::u32string page_raw_text(int pno) override;
  std::vector<Rect> page_image_boxes(int pno) override;
  std::vector<WordTuple> annotation_words(int pno) override;

  bool page_has_ink(int pno, double dpi = 72, double thresh = INK_FLOOR) override;
  double page_unread_ink(int pno, const std::vector<Rect>& rects, double dpi = 72) override;
  std::unique_ptr<RenderedPage> render_page(int pno, double dpi, int angle = 0) override;
  std::unique_ptr<RenderedPage> render_for_recovery(int pno, double dpi, int angle = 0) override;
  PtPair page_origin(int pno) override;
  std::optional<platform::RgbImage> render_clean(int pno, double dpi) override;
  std::optional<std::array<double, 4>> rect_to_norm(int pno, const Rect& rect, double dpi,
                                                    std::pair<int, int> size) override;
  // True when PDFium's form layer was set up for the document: it has a form
  // whose field tree is sound (see detail::form_tree_is_sound).
  bool form_ready();
  // The resolution a render at `dpi` really gets after the pixel ceiling.
  double effective_dpi(int pno, double dpi);
  // A redaction-space rect in the pixels of a native (rotation 0) render at
  // `dpi`: ((x - ox) * scale, (y - oy) * scale) for both corners. The one
  // point-to-pixel transform of ink measures, overlays and burned-in boxes.
  Rect rect_to_px(int pno, const Rect& rect, double dpi);

  std::vector<Rect> staged_boxes(int pno) override;
  void redact_boxes(int pno, const std::vector<Box>& boxes) override;
  void apply_page(int pno) override;
  void rasterize_page(int pno, double dpi = 300) override;
  void rasterize_all(double dpi = 300) override;

  void bake_and_scrub() override;
  std::vector<std::string> page_link_uris(int pno) override;
  int drop_links(const Carries& carries) override;
  std::vector<std::string> toc_titles() override;
  int scrub_toc(const Carries& carries) override;

 private:
  friend std::unique_ptr<PdfDoc> open_doc(const std::string& path);
  friend class PdfiumRender;
  struct Lib;  // the PDFium and qpdf documents
  struct Origin {
    double ox = 0, oy = 0, scale = 1;
  };

  PdfiumDoc();
  void check_page(int pno) const;
  fpdf_page_t__* page(int pno);
  void drop_pages();
  double native_h(int pno);
  double render_scale(int pno, double dpi);
  Origin px_origin(int pno, double dpi);
  static Rect to_px(const Origin& o, const Rect& r);
  std::vector<WordTuple> build_words(int pno);
  // Renders page `pno` into a white BGRx bitmap of its crop area at `scale`,
  // with `rotate` quarter turns; with `native` the page's rotation is 0 for
  // the render and restored afterwards. Hands the bitmap's buffer to `use`.
  void render_bitmap(int pno, double scale, int rotate, bool native, int flags, bool forms,
                     const std::function<void(const std::uint8_t*, int, int, int)>& use);
  platform::RgbImage native_boxed(int pno, double dpi);
  void draw_boxes(int pno, platform::RgbImage& image, double dpi);

  std::unique_ptr<Lib> lib_;
  std::shared_ptr<const bool> alive_;  // renders that map through PDFium check it
  std::map<int, fpdf_page_t__*> pages_;
  std::map<int, std::vector<WordTuple>> words_;
  std::set<int> unreadable_;
  bool needs_pass_ = false;
  bool forms_ = false;
  std::set<int> raster_;
  std::set<int> flattened_;
  std::map<int, std::vector<Box>> boxes_;
  int dpi_ = 200;
};

}  // namespace engine::pdf
