// Rendering and coordinate mapping of the PDFium backend: every bitmap made of
// a page, the pixel ceiling, and the mappings between pixels and redaction
// space. The point-to-pixel transform of a native render is written once
// (px_origin) and used by the ink measure, the overlay, the burned-in boxes and
// the recovery mapping, so that none of them can disagree.
#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <list>
#include <mutex>

#include "engine/pdf/pdfium_backend.h"
#include "engine/pdf/pdfium_internal.h"
#include "platform/env.h"

namespace engine::pdf {

namespace {

// The function table, held with PDFIUM_LOCK for as long as the result lives.
pdfium::Locked lib() { return {}; }

// Pixels along one edge of a render: ceil, tolerant of the last bits of a
// product such as 612 * 300 / 72 that should be whole.
long long edge_px(double points, double scale) {
  return std::max(1LL, static_cast<long long>(std::ceil(points * scale - 1e-7)));
}

int quarter_turns(int degrees) {
  if (degrees % 90 != 0) throw std::invalid_argument("rotation must be a multiple of 90 degrees");
  return ((degrees / 90) % 4 + 4) % 4;
}

}  // namespace

namespace detail {

double render_scale(double w, double h, double dpi, std::int64_t max_px) {
  double scale = dpi / 72.0;
  if (w <= 0 || h <= 0) return scale;
  for (int i = 0; i < 16; ++i) {
    const double px = std::ceil(w * scale) * std::ceil(h * scale);
    if (px <= double(max_px)) return scale;
    scale *= std::min(0.99, std::sqrt(double(max_px) / px));
  }
  const double edge = std::sqrt(double(max_px)) - 1;
  return std::max(std::min({scale, edge / w, edge / h}), 1e-9);
}

NativeRender::NativeRender(const platform::RgbImage& image, double ox, double oy, double scale, int rotation)
    : ox_(ox), oy_(oy), scale_(scale), rotation_(((rotation % 360) + 360) % 360), native_w_(image.width),
      native_h_(image.height) {
  const platform::RgbImage shown = platform::rotate_cw(image, rotation_);
  png_ = platform::encode_png(shown);
  width_ = shown.width;
  height_ = shown.height;
}

Rect NativeRender::to_page(double px0, double py0, double px1, double py1) const {
  const double W = native_w_, H = native_h_;
  auto native = [&](double dx, double dy) -> std::pair<double, double> {
    switch (rotation_) {
      case 90: return {dy, H - dx};
      case 180: return {W - dx, H - dy};
      case 270: return {W - dy, dx};
      default: return {dx, dy};
    }
  };
  const auto [ax, ay] = native(px0, py0);
  const auto [bx, by] = native(px1, py1);
  const double x0 = std::min(ax, bx), x1 = std::max(ax, bx), y0 = std::min(ay, by), y1 = std::max(ay, by);
  return {x0 / scale_ + ox_, y0 / scale_ + oy_, x1 / scale_ + ox_, y1 / scale_ + oy_};
}

Rect NativeRender::to_display(double px0, double py0, double px1, double py1) const {
  return {px0 / scale_, py0 / scale_, px1 / scale_, py1 / scale_};
}

}  // namespace detail

// A render of a page as displayed, possibly turned further. Its mapping goes
// through PDFium's device-to-page conversion with the page's rotation at the
// time of the call, so it is used on the locked thread while the document is
// open; after the document closed it throws std::logic_error.
class PdfiumRender : public RenderedPage {
 public:
  PdfiumRender(PdfiumDoc* doc, int pno, const platform::RgbImage& image, int rotate, double page_h, double scale)
      : doc_(doc), alive_(doc->alive_), pno_(pno), rotate_(rotate), page_h_(page_h), scale_(scale) {
    png_ = platform::encode_png(image);
    width_ = image.width;
    height_ = image.height;
  }

  Rect to_page(double px0, double py0, double px1, double py1) const override {
    std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
    if (alive_.expired()) throw std::logic_error("the rendered page's document is closed");
    pdfium::FPDF_PAGE page = doc_->page(pno_);
    auto convert = [&](double x, double y) {
      double ux = 0, uy = 0;
      // A failed conversion would silently put a box at the page corner.
      if (!lib()->FPDF_DeviceToPage(page, 0, 0, width_, height_, rotate_, static_cast<int>(std::nearbyint(x)),
                                   static_cast<int>(std::nearbyint(y)), &ux, &uy))
        throw PdfiumError("a pixel could not be mapped to the page");
      return std::pair<double, double>{ux, uy};
    };
    const auto [ax, ay] = convert(px0, py0);
    const auto [bx, by] = convert(px1, py1);
    const double x0 = std::min(ax, bx), x1 = std::max(ax, bx), yb = std::min(ay, by), yt = std::max(ay, by);
    return {x0, page_h_ - yt, x1, page_h_ - yb};
  }

  Rect to_display(double px0, double py0, double px1, double py1) const override {
    return {px0 / scale_, py0 / scale_, px1 / scale_, py1 / scale_};
  }

 private:
  PdfiumDoc* doc_;
  std::weak_ptr<const bool> alive_;
  int pno_;
  int rotate_;
  double page_h_;
  double scale_;
};

double PdfiumDoc::render_scale(int pno, double dpi) {
  const PtPair size = page_size(pno);
  return detail::render_scale(size.x, size.y, dpi, pdfium_settings().MAX_RENDER_PX);
}

double PdfiumDoc::effective_dpi(int pno, double dpi) { return render_scale(pno, dpi) * 72.0; }

PdfiumDoc::Origin PdfiumDoc::px_origin(int pno, double dpi) {
  const double H = native_h(pno);
  pdfium::FS_RECTF crop;
  Origin o;
  if (lib()->FPDF_GetPageBoundingBox(page(pno), &crop)) {
    o.ox = std::min(crop.left, crop.right);
    o.oy = H - std::max(crop.top, crop.bottom);
  }
  o.scale = render_scale(pno, dpi);
  return o;
}

Rect PdfiumDoc::to_px(const Origin& o, const Rect& r) {
  return {(r.x0 - o.ox) * o.scale, (r.y0 - o.oy) * o.scale, (r.x1 - o.ox) * o.scale, (r.y1 - o.oy) * o.scale};
}

Rect PdfiumDoc::rect_to_px(int pno, const Rect& rect, double dpi) { return to_px(px_origin(pno, dpi), rect); }

PtPair PdfiumDoc::page_origin(int pno) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  const Origin o = px_origin(pno, 72);
  return {o.ox, o.oy};
}

void PdfiumDoc::render_bitmap(int pno, double scale, int rotate, bool native, int flags, bool forms,
                              const std::function<void(const std::uint8_t*, int, int, int)>& use) {
  const pdfium::Locked a;
  pdfium::FPDF_PAGE p = page(pno);
  const PtPair shown = page_size(pno);
  const int page_rot = a->FPDFPage_GetRotation(p);
  double cw = shown.x, ch = shown.y;
  if (native && page_rot % 2 != 0) std::swap(cw, ch);
  long long w = edge_px(cw, scale), h = edge_px(ch, scale);
  if (rotate % 2 != 0) std::swap(w, h);
  if (w > 1000000 || h > 1000000) throw PdfiumError("render too large");

  // Native renders see the page with rotation 0; it is restored on every way out.
  struct Restore {
    pdfium::FPDF_PAGE page;
    int rot;
    ~Restore() {
      if (rot != 0) lib()->FPDFPage_SetRotation(page, rot);
    }
  } restore{p, native ? page_rot : 0};
  if (native && page_rot != 0) a->FPDFPage_SetRotation(p, 0);

  pdfium::Bitmap bmp(a->FPDFBitmap_CreateEx(int(w), int(h), pdfium::FPDFBitmap_BGRx, nullptr, 0));
  if (!bmp) throw PdfiumError("the bitmap could not be allocated");
  a->FPDFBitmap_FillRect(bmp.get(), 0, 0, int(w), int(h), 0xFFFFFFFFu);
  a->FPDF_RenderPageBitmap(bmp.get(), p, 0, 0, int(w), int(h), rotate, flags);
  // Page renders leave form widgets out; the form layer draws them.
  if (forms && lib_->form) a->FPDF_FFLDraw(lib_->form.get(), bmp.get(), p, 0, 0, int(w), int(h), rotate, flags);
  const auto* buf = static_cast<const std::uint8_t*>(a->FPDFBitmap_GetBuffer(bmp.get()));
  if (!buf) throw PdfiumError("the bitmap has no buffer");
  use(buf, int(w), int(h), a->FPDFBitmap_GetStride(bmp.get()));
}

std::unique_ptr<RenderedPage> PdfiumDoc::render_page(int pno, double dpi, int angle) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  const int turns = quarter_turns(angle);
  const double scale = render_scale(pno, dpi);
  platform::RgbImage image;
  render_bitmap(pno, scale, turns, false, pdfium::FPDF_ANNOT, forms_,
                [&](const std::uint8_t* buf, int w, int h, int stride) { image = platform::rgb_from_bgrx(buf, w, h, stride); });
  return std::make_unique<PdfiumRender>(this, pno, image, turns, native_h(pno), scale);
}

std::optional<platform::RgbImage> PdfiumDoc::render_clean(int pno, double dpi) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  platform::RgbImage image;
  render_bitmap(pno, render_scale(pno, dpi), 0, true, 0, false,
                [&](const std::uint8_t* buf, int w, int h, int stride) { image = platform::rgb_from_bgrx(buf, w, h, stride); });
  return image;
}

std::optional<std::array<double, 4>> PdfiumDoc::rect_to_norm(int pno, const Rect& rect, double dpi,
                                                             std::pair<int, int> size) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  if (size.first == 0 || size.second == 0) return std::nullopt;
  const Rect px = rect_to_px(pno, rect, dpi);
  const double pw = size.first, ph = size.second;
  return std::array<double, 4>{px.x0 / pw, px.y0 / ph, (px.x1 - px.x0) / pw, (px.y1 - px.y0) / ph};
}

bool PdfiumDoc::page_has_ink(int pno, double dpi, double thresh) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  double fraction = 0;
  render_bitmap(pno, render_scale(pno, dpi), 0, false, pdfium::FPDF_ANNOT | pdfium::FPDF_GRAYSCALE,
                lib_->form != nullptr, [&](const std::uint8_t* buf, int w, int h, int stride) {
                  const platform::GrayImage g = platform::gray_from_bgrx(buf, w, h, stride);
                  fraction = ink_fraction(g.pixels.data(), g.width, g.height);
                });
  return fraction > thresh;
}

double PdfiumDoc::page_unread_ink(int pno, const std::vector<Rect>& rects, double dpi) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  const Origin o = px_origin(pno, dpi);
  std::vector<Rect> px;
  px.reserve(rects.size());
  for (const Rect& r : rects) px.push_back(to_px(o, r));
  double fraction = 0;
  render_bitmap(pno, o.scale, 0, true, pdfium::FPDF_ANNOT | pdfium::FPDF_GRAYSCALE, lib_->form != nullptr,
                [&](const std::uint8_t* buf, int w, int h, int stride) {
                  const platform::GrayImage g = platform::gray_from_bgrx(buf, w, h, stride);
                  fraction = unread_ink_fraction(g.pixels.data(), g.width, g.height, px);
                });
  return fraction;
}

// ---- boxed renders ---------------------------------------------------------

namespace {

// Fonts for fake values drawn in boxes, cached by pixel size (at most 64,
// least recently used evicted). Guarded by PDFIUM_LOCK like every caller.
std::list<std::pair<long long, platform::TrueTypeFont>>& font_cache() {
  static std::list<std::pair<long long, platform::TrueTypeFont>> cache;
  return cache;
}

// The font files for fake values, in the order tried: PII_PDF_FONT (when not
// empty), then the desktop application's two fonts in the resource
// directory's font folder (<program dir>/../share/sidecar/fonts). Read once.
const std::vector<std::string>& font_candidates() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    const std::string env = platform::env_get("PII_PDF_FONT").value_or("");
    if (!env.empty()) out.push_back(env);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const auto fonts = exe.parent_path() / ".." / "share" / "sidecar" / "fonts";
      for (const char* name : {"Archivo.ttf", "SplineSansMono.ttf"}) out.push_back((fonts / name).lexically_normal().string());
    }
    return out;
  }();
  return paths;
}

// The first candidate that loads at `px` pixels, else the image layer's
// built-in DejaVu Sans; cached by pixel size.
const platform::TrueTypeFont& load_font(long long px) {
  auto& cache = font_cache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == px) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().second;
    }
  }
  std::optional<platform::TrueTypeFont> font;
  for (const std::string& path : font_candidates()) {
    font = platform::TrueTypeFont::load(path, double(px));
    if (font) break;
  }
  if (!font) font = platform::TrueTypeFont::fallback(double(px));
  cache.emplace_front(px, std::move(*font));
  if (cache.size() > 64) cache.pop_back();
  return cache.front().second;
}

}  // namespace

void PdfiumDoc::draw_boxes(int pno, platform::RgbImage& image, double dpi) {
  auto it = boxes_.find(pno);
  if (it == boxes_.end()) return;
  const Origin o = px_origin(pno, dpi > 0 ? dpi : dpi_);
  for (const Box& b : it->second) {
    const Rect px = to_px(o, b.rect);
    auto channel = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(255 * v), 0L, 255L)); };
    platform::fill_rect(image, px.x0, px.y0, px.x1, px.y1, {channel(b.fill[0]), channel(b.fill[1]), channel(b.fill[2])});
    if (b.text && !b.text->empty()) {
      const long long size = std::max(1LL, static_cast<long long>(std::nearbyint(fontsize_for(b.rect.y1 - b.rect.y0) * o.scale)));
      platform::draw_text(image, px.x0, px.y0, *b.text, load_font(size), {0, 0, 0});
    }
  }
}

platform::RgbImage PdfiumDoc::native_boxed(int pno, double dpi) {
  platform::RgbImage image;
  render_bitmap(pno, render_scale(pno, dpi), 0, true, 0, false,
                [&](const std::uint8_t* buf, int w, int h, int stride) { image = platform::rgb_from_bgrx(buf, w, h, stride); });
  draw_boxes(pno, image, dpi);
  return image;
}

std::unique_ptr<RenderedPage> PdfiumDoc::render_for_recovery(int pno, double dpi, int angle) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  auto it = boxes_.find(pno);
  if (it == boxes_.end() || it->second.empty()) return render_page(pno, dpi, angle);
  const Origin o = px_origin(pno, dpi);
  return std::make_unique<detail::NativeRender>(native_boxed(pno, dpi), o.ox, o.oy, o.scale, page_rotation(pno));
}

}  // namespace engine::pdf
