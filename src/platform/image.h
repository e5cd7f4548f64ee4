#pragma once
// Raster images of the PDF layer: RGB and 8-bit grey pictures made from
// rendered bitmaps, their PNG and JPEG encodings, filled boxes, TrueType text,
// quarter turns, crops and a one-page image PDF.
//
// Pixels are stored row by row from the top, without padding. Every function
// is pure (no shared state) and may run on any thread; a TrueTypeFont may be
// shared between threads for drawing. Failures (a corrupt PNG, a codec error)
// throw std::runtime_error; nothing here prints.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Rgb = std::array<std::uint8_t, 3>;

// 3 bytes per pixel (red, green, blue).
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3

  RgbImage() = default;
  RgbImage(int w, int h, Rgb fill = {255, 255, 255});
  std::uint8_t* at(int x, int y) { return pixels.data() + (std::size_t(y) * width + x) * 3; }
  const std::uint8_t* at(int x, int y) const { return pixels.data() + (std::size_t(y) * width + x) * 3; }
  bool operator==(const RgbImage&) const = default;
};

// 1 byte per pixel, 0 black to 255 white.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height

  GrayImage() = default;
  GrayImage(int w, int h, std::uint8_t fill = 255);
  bool operator==(const GrayImage&) const = default;
};

// A 32-bit bitmap as a rendering library hands it out: bytes blue, green,
// red, then alpha or padding (which is ignored), `stride` bytes per row.
RgbImage rgb_from_bgrx(const std::uint8_t* data, int width, int height, int stride);
GrayImage gray_from_bgrx(const std::uint8_t* data, int width, int height, int stride);

// Grey by the ITU-R 601-2 luma transform, L = R*299/1000 + G*587/1000 + B*114/1000
// (integer arithmetic, truncated).
GrayImage to_gray(const RgbImage& image);
RgbImage to_rgb(const GrayImage& image);

// PNG bytes. With dpi > 0 the resolution is recorded (pHYs, pixels per metre).
std::string encode_png(const RgbImage& image, double dpi = 0);
std::string encode_png(const GrayImage& image, double dpi = 0);

// Decodes any PNG (palette, grey, alpha and 16-bit inputs are converted;
// alpha is composed over white). Throws std::runtime_error on corrupt data.
RgbImage decode_png(std::string_view png);
GrayImage decode_png_gray(std::string_view png);

// Baseline JPEG at `quality` (1..100).
std::string encode_jpeg(const RgbImage& image, int quality);

// Fills the rectangle whose corner coordinates are truncated toward zero to
// whole pixels, both edge pixels included, clipped to the image. A rectangle
// with x1 < x0 or y1 < y0 fills nothing.
void fill_rect(RgbImage& image, double x0, double y0, double x1, double y1, Rgb color);

// A TrueType font at one pixel size (the em square is `pixel_size` pixels).
class TrueTypeFont {
 public:
  // The font file at `path` at the given size, or nullopt when the file is
  // missing, unreadable or not a TrueType/OpenType font.
  static std::optional<TrueTypeFont> load(const std::string& path, double pixel_size);
  // The built-in fallback font (DejaVu Sans) at the given size. Throws
  // std::runtime_error only when the fallback font itself is missing.
  static TrueTypeFont fallback(double pixel_size);

  double pixel_size() const;
  int ascent_px() const;  // the ascender line's distance above the baseline

  ~TrueTypeFont();
  TrueTypeFont(TrueTypeFont&&) noexcept;
  TrueTypeFont& operator=(TrueTypeFont&&) noexcept;

 private:
  struct Impl;
  explicit TrueTypeFont(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend void draw_text(RgbImage&, double, double, std::string_view, const TrueTypeFont&, Rgb);
};

// Draws UTF-8 `text` with its top-left corner (the ascender line, left edge)
// at (x, y), anti-aliased over the existing pixels, not clipped to any box.
void draw_text(RgbImage& image, double x, double y, std::string_view text, const TrueTypeFont& font,
               Rgb color);

// The image turned clockwise by `degrees` (0, 90, 180 or 270; other values
// throw std::invalid_argument).
RgbImage rotate_cw(const RgbImage& image, int degrees);
GrayImage rotate_cw(const GrayImage& image, int degrees);

// The pixels of columns x0..x1-1 and rows y0..y1-1, clipped to the image.
RgbImage crop(const RgbImage& image, int x0, int y0, int x1, int y1);

// How the one-page image PDF stores its picture.
enum class PdfImageCodec { Jpeg, Flate };

// A complete one-page PDF whose only content is `image`, filling a page of
// width * 72 / dpi by height * 72 / dpi points. dpi must be > 0.
std::string image_pdf(const RgbImage& image, double dpi, PdfImageCodec codec = PdfImageCodec::Jpeg,
                      int jpeg_quality = 90);

}  // namespace platform
