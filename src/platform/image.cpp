/*
 * Turns raw pixel buffers into images and images into PNG, JPEG or one-page PDF bytes, with boxes,
 * text, quarter turns and crops in between. Both image types keep tightly packed rows, so pixels
 * are reached by plain index arithmetic, and thin public overloads pass a channel count of 3 or 1
 * to shared helpers such as png_encode and rotate_impl. The codecs wrap C libraries that report
 * errors through callbacks: the PNG one throws, the JPEG one jumps back into encode_jpeg, which
 * then throws. image_pdf takes its picture data from encode_jpeg or deflate_bytes and writes the
 * PDF structure itself. Drawing text needs a loaded TrueTypeFont first, whose parsed state
 * draw_text only reads.
 */
#include "platform/image.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace platform {

namespace {

// Read from disk whenever fallback() is called, so the font has to be installed at this path.
constexpr const char* kFallbackFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The weights add up to 1000, so equal channels come back unchanged (white stays 255) and the
// result cannot exceed 255. Pure red gives 255 * 299 / 1000 = 76.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
}

// ---- PNG -------------------------------------------------------------------

struct PngWriteState {
  std::string out;
};

void png_write_cb(png_structp png, png_bytep data, png_size_t len) {
  auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
  st->out.append(reinterpret_cast<const char*>(data), len);
}
// There is nothing to flush in a string, but the callback must exist: for a null one libpng falls
// back to a stdio flush that would take the state pointer for a FILE.
void png_flush_cb(png_structp) {}
// Throwing keeps control from returning to libpng after an error and lets the Guard objects below
// free its structures during unwinding.
[[noreturn]] void png_error_cb(png_structp, png_const_charp msg) { throw std::runtime_error(std::string("png: ") + msg); }
void png_warning_cb(png_structp, png_const_charp) {}

std::string png_encode(const std::uint8_t* pixels, int w, int h, int channels, double dpi) {
  if (w <= 0 || h <= 0) throw std::runtime_error("png: empty image");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_cb, png_warning_cb);
  if (!png) throw std::runtime_error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  // Frees both structures on each way out, exceptions included. It holds pointers to the variables
  // and is set up before the info check, so a failed info allocation still releases png.
  struct Guard {
    png_structp* p;
    png_infop* i;
    ~Guard() { png_destroy_write_struct(p, i); }
  } guard{&png, &info};
  if (!info) throw std::runtime_error("png: out of memory");
  PngWriteState st;
  png_set_write_fn(png, &st, png_write_cb, png_flush_cb);
  png_set_IHDR(png, info, w, h, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (dpi > 0) {
    // pHYs counts pixels per metre and an inch is 0.0254 m: 300 dpi becomes 11811.02, stored as
    // 11811.
    auto ppm = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  // Pages go straight to OCR engines in memory: speed matters more than size.
  png_set_compression_level(png, 1);
  // Naming one filter spares libpng from trying several on each row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  // Computed as size_t so that offsets into large images do not overflow int.
  const std::size_t row = std::size_t(w) * channels;
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(pixels + row * y));
  png_write_end(png, info);
  return std::move(st.out);
}

struct PngReadState {
  std::string_view in;
  std::size_t pos = 0;
};

void png_read_cb(png_structp png, png_bytep data, png_size_t len) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  // pos never passes the end, so this subtraction cannot wrap, whereas pos + len could. png_error
  // does not return, because the error callback throws.
  if (st->in.size() - st->pos < len) png_error(png, "truncated data");
  std::memcpy(data, st->in.data() + st->pos, len);
  st->pos += len;
}

// Decodes to RGB (3 channels) or grey (1 channel), alpha composed over white.
std::vector<std::uint8_t> png_decode(std::string_view bytes, int channels, int& w, int& h) {
  // The length test comes first because the signature check reads 8 bytes.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    throw std::runtime_error("png: not a PNG");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_cb, png_warning_cb);
  if (!png) throw std::runtime_error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* p;
    png_infop* i;
    ~Guard() { png_destroy_read_struct(p, i, nullptr); }
  } guard{&png, &info};
  if (!info) throw std::runtime_error("png: out of memory");
  PngReadState st{bytes, 0};
  png_set_read_fn(png, &st, png_read_cb);
  png_read_info(png, info);
  w = static_cast<int>(png_get_image_width(png, info));
  h = static_cast<int>(png_get_image_height(png, info));
  const int type = png_get_color_type(png, info);
  // The calls from here to png_set_strip_alpha only register conversions, chosen from the file's
  // own colour type and depth; they take effect with png_read_update_info. Together they aim at
  // one layout, 8-bit RGB, whatever the input was.
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_color_16 white{0, 0xffff, 0xffff, 0xffff, 0xffff};
  png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  // Asked for after the update, so it describes the converted rows and not those in the file.
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  // The row pointers and the grey loop below rely on exactly three bytes per pixel, so any other
  // layout is refused before pixels are read.
  if (rowbytes != std::size_t(w) * 3) png_error(png, "unexpected pixel layout");
  std::vector<std::uint8_t> rgb(rowbytes * h);
  // png_read_image wants all row pointers at once, since an interlaced picture visits the same
  // rows in several passes.
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = rgb.data() + rowbytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  if (channels == 3) return rgb;
  std::vector<std::uint8_t> gray(std::size_t(w) * h);
  // Grey files also went through RGB, but luma returns equal channels unchanged, so their 8-bit
  // values survive the detour.
  for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = luma(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
  return gray;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: jpeg_error_exit gets a pointer to mgr and casts it back to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. The jump lands in the setjmp
// branch of encode_jpeg.
[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// ---- quarter turns ---------------------------------------------------------

template <class Img, int C>
Img rotate_impl(const Img& src, int degrees) {
  const int w = src.width, h = src.height;
  if (degrees == 0) return src;
  if (degrees != 90 && degrees != 180 && degrees != 270)
    throw std::invalid_argument("rotation must be 0, 90, 180 or 270 degrees");
  // A quarter turn swaps the sides, a half turn keeps them.
  Img out(degrees == 180 ? w : h, degrees == 180 ? h : w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int nx, ny;
      // (nx, ny) is where source pixel (x, y) lands. In a 3 x 2 image turned by 90 degrees, the
      // top-left pixel (0, 0) goes to (1, 0), the top-right corner of the 2 x 3 result; with 270
      // degrees it goes to (0, 2), the bottom-left.
      if (degrees == 90) {
        nx = h - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = w - 1 - x;
        ny = h - 1 - y;
      } else {
        nx = y;
        ny = w - 1 - x;
      }
      const std::uint8_t* s = src.pixels.data() + (std::size_t(y) * w + x) * C;
      std::uint8_t* d = out.pixels.data() + (std::size_t(ny) * out.width + nx) * C;
      std::memcpy(d, s, C);
    }
  }
  return out;
}

// Fixed notation is used because PDF numbers have no exponent form. Trailing zeros go first, then
// a bare point: "612.0000" becomes "612." and then "612". The point stops the zero stripping, so
// "100.0000" keeps its whole part, and a negative value that rounds to zero is written as "0".
std::string pdf_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s.empty() || s == "-0" ? "0" : s;
}

// Declared here for image_pdf and defined at the end, after zlib.h is included.
std::string deflate_bytes(const std::vector<std::uint8_t>& data);

}  // namespace

// ---- construction and conversion -------------------------------------------

RgbImage::RgbImage(int w, int h, Rgb fill) : width(w), height(h), pixels(std::size_t(w) * h * 3) {
  for (std::size_t i = 0; i < pixels.size(); i += 3) std::memcpy(&pixels[i], fill.data(), 3);
}

GrayImage::GrayImage(int w, int h, std::uint8_t fill) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}

// `stride` is in bytes and may exceed width * 4, so each source row is located by it while the
// output stays packed. The caller's buffer must cover every row up to its last pixel.
RgbImage rgb_from_bgrx(const std::uint8_t* data, int width, int height, int stride) {
  RgbImage out(width, height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data + std::size_t(stride) * y;
    std::uint8_t* d = out.pixels.data() + std::size_t(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      d[x * 3] = row[x * 4 + 2];
      d[x * 3 + 1] = row[x * 4 + 1];
      d[x * 3 + 2] = row[x * 4];
    }
  }
  return out;
}

// Gives the same values as rgb_from_bgrx followed by to_gray, without the intermediate RGB
// picture.
GrayImage gray_from_bgrx(const std::uint8_t* data, int width, int height, int stride) {
  GrayImage out(width, height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data + std::size_t(stride) * y;
    std::uint8_t* d = out.pixels.data() + std::size_t(y) * width;
    for (int x = 0; x < width; ++x) d[x] = luma(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  }
  return out;
}

GrayImage to_gray(const RgbImage& image) {
  GrayImage out(image.width, image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = luma(image.pixels[i * 3], image.pixels[i * 3 + 1], image.pixels[i * 3 + 2]);
  return out;
}

RgbImage to_rgb(const GrayImage& image) {
  RgbImage out(image.width, image.height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    out.pixels[i * 3] = out.pixels[i * 3 + 1] = out.pixels[i * 3 + 2] = image.pixels[i];
  return out;
}

// ---- codecs ----------------------------------------------------------------

std::string encode_png(const RgbImage& image, double dpi) {
  return png_encode(image.pixels.data(), image.width, image.height, 3, dpi);
}

std::string encode_png(const GrayImage& image, double dpi) {
  return png_encode(image.pixels.data(), image.width, image.height, 1, dpi);
}

RgbImage decode_png(std::string_view png) {
  RgbImage out;
  out.pixels = png_decode(png, 3, out.width, out.height);
  return out;
}

GrayImage decode_png_gray(std::string_view png) {
  GrayImage out;
  out.pixels = png_decode(png, 1, out.width, out.height);
  return out;
}

std::string encode_jpeg(const RgbImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("jpeg: empty image");
  // Zeroed so that jpeg_destroy_compress finds no memory manager to release if creation itself
  // fails.
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  // A null buffer with size 0 makes jpeg_mem_dest allocate one with malloc and grow it as needed;
  // it belongs to this function, hence the free.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg reports errors by longjmp; nothing with a destructor lives between
  // the setjmp and the calls that may jump.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    throw std::runtime_error("jpeg: encoding failed");
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Out-of-range qualities are pulled in and not rejected, so 0 acts as 1 and 150 as 100. TRUE
  // limits the quantization tables to what baseline JPEG allows.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(image.width) * 3;
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Copied only after jpeg_finish_compress, which writes the remaining data and sets the final buf
  // and size.
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

// ---- drawing ---------------------------------------------------------------

void fill_rect(RgbImage& image, double x0, double y0, double x1, double y1, Rgb color) {
  // Clamping happens before the cast, as converting a double beyond the integer range is
  // undefined. The limits lie one pixel outside the image on both sides, so a box wholly to the
  // left ends at -1 and one wholly to the right starts at width; both leave the loops empty
  // instead of painting an edge. Within the image, x from 1.9 to 3.2 fills columns 1 to 3.
  auto clip = [](double v, int hi) { return static_cast<long long>(std::clamp(std::trunc(v), -1.0, double(hi))); };
  const long long cx0 = std::max(0LL, clip(x0, image.width)), cx1 = std::min<long long>(image.width - 1, clip(x1, image.width));
  const long long cy0 = std::max(0LL, clip(y0, image.height)), cy1 = std::min<long long>(image.height - 1, clip(y1, image.height));
  if (x1 < x0 || y1 < y0) return;
  for (long long y = cy0; y <= cy1; ++y)
    for (long long x = cx0; x <= cx1; ++x) std::memcpy(image.at(int(x), int(y)), color.data(), 3);
}

// `info` keeps pointers into `data`, so `data` must not change once the font is initialised.
// Moving a TrueTypeFont hands over only the pointer to this struct, which leaves those pointers
// valid.
struct TrueTypeFont::Impl {
  std::vector<unsigned char> data;
  stbtt_fontinfo info{};
  double size = 0;
  float scale = 0;
  int ascent = 0;
};

TrueTypeFont::TrueTypeFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it. A
// moved-from font has no Impl and can only be assigned to or destroyed.
TrueTypeFont::~TrueTypeFont() = default;
TrueTypeFont::TrueTypeFont(TrueTypeFont&&) noexcept = default;
TrueTypeFont& TrueTypeFont::operator=(TrueTypeFont&&) noexcept = default;

std::optional<TrueTypeFont> TrueTypeFont::load(const std::string& path, double pixel_size) {
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (path.empty() || !(pixel_size > 0)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The header of a TrueType file alone takes 12 bytes, and stb_truetype does no bounds checks of
  // its own.
  if (impl->data.size() < 12) return std::nullopt;
  // Index 0 selects the first font of a collection, or the font itself in a plain file; a negative
  // offset means the data is neither.
  const int offset = stbtt_GetFontOffsetForIndex(impl->data.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&impl->info, impl->data.data(), offset)) return std::nullopt;
  impl->size = pixel_size;
  // Maps the em square, not the ascent-to-descent height, to pixel_size. With 2048 units per em at
  // 16 pixels the scale is 1/128, so an ascent of 1900 units is 14.84 and rounds to 15 pixels.
  impl->scale = stbtt_ScaleForMappingEmToPixels(&impl->info, static_cast<float>(pixel_size));
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&impl->info, &ascent, &descent, &gap);
  impl->ascent = static_cast<int>(std::lround(ascent * impl->scale));
  return TrueTypeFont(std::move(impl));
}

TrueTypeFont TrueTypeFont::fallback(double pixel_size) {
  // A size that is not positive becomes 1, so it cannot be the reason for an empty result.
  auto font = load(kFallbackFont, pixel_size > 0 ? pixel_size : 1.0);
  if (!font) throw std::runtime_error("built-in font missing: DejaVuSans.ttf");
  return std::move(*font);
}

double TrueTypeFont::pixel_size() const { return impl_->size; }
int TrueTypeFont::ascent_px() const { return impl_->ascent; }

namespace {

// Next code point of UTF-8 text; invalid bytes read as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). At least one byte is consumed per call, which guarantees that the loop in
  // draw_text ends.
  const unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  // The lead byte tells how many continuation bytes follow; 0x80 to 0xBF cannot start a character
  // and gives -1.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte. For C3 A9 it is 0x1F, leaving 3, and the
  // next byte adds 0x29: 3 * 64 + 41 = 233, U+00E9.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so it is read afresh as the next character: C3 followed
    // by "A" yields U+FFFD and then "A".
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

}  // namespace

// Everything goes on a single baseline: a line break in the text is looked up as a glyph like any
// other character.
void draw_text(RgbImage& image, double x, double y, std::string_view text, const TrueTypeFont& font, Rgb color) {
  const auto& f = *font.impl_;
  const float baseline = static_cast<float>(y) + f.ascent;
  float pen = static_cast<float>(x);
  int prev = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    const int glyph = stbtt_FindGlyphIndex(&f.info, static_cast<int>(cp));
    // Kerning depends on the pair, so it moves the pen before the second glyph is placed. Glyph 0
    // stands for a missing character as well as for "no previous glyph", and neither is kerned.
    if (prev) pen += f.scale * stbtt_GetGlyphKernAdvance(&f.info, prev, glyph);
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&f.info, glyph, &advance, &lsb);
    // The fraction of the pen position goes into the rasteriser and the whole part into ox: a pen
    // at 10.25 draws the glyph shifted by 0.25 from column 10. This keeps spacing even at small
    // sizes.
    const float shift_x = pen - std::floor(pen);
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&f.info, glyph, f.scale, f.scale, shift_x, 0, &x0, &y0, &x1, &y1);
    const int gw = x1 - x0, gh = y1 - y0;
    // A blank glyph such as a space has an empty box; it draws nothing but still advances the pen
    // below.
    if (gw > 0 && gh > 0) {
      std::vector<unsigned char> bmp(std::size_t(gw) * gh);
      stbtt_MakeGlyphBitmapSubpixel(&f.info, bmp.data(), gw, gh, gw, f.scale, f.scale, shift_x, 0, glyph);
      const int ox = static_cast<int>(std::floor(pen)) + x0;
      // y0 is measured from the baseline and is negative above it. Vertically the text snaps to
      // whole pixels.
      const int oy = static_cast<int>(std::lround(baseline)) + y0;
      for (int gy = 0; gy < gh; ++gy) {
        const int py = oy + gy;
        if (py < 0 || py >= image.height) continue;
        for (int gx = 0; gx < gw; ++gx) {
          const int px = ox + gx;
          if (px < 0 || px >= image.width) continue;
          const int a = bmp[std::size_t(gy) * gw + gx];
          if (!a) continue;
          std::uint8_t* d = image.at(px, py);
          // Blends by coverage `a`, with 127 added to round to nearest. Coverage 255 gives the
          // colour exactly; black at 128 over white gives (255 * 127 + 127) / 255 = 127.
          for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>((color[k] * a + d[k] * (255 - a) + 127) / 255);
        }
      }
    }
    pen += f.scale * advance;
    prev = glyph;
  }
}

RgbImage rotate_cw(const RgbImage& image, int degrees) { return rotate_impl<RgbImage, 3>(image, degrees); }
GrayImage rotate_cw(const GrayImage& image, int degrees) { return rotate_impl<GrayImage, 1>(image, degrees); }

RgbImage crop(const RgbImage& image, int x0, int y0, int x1, int y1) {
  // The start is clamped first because it is the lower limit for the end. Reversed bounds such as
  // 5 and 3 therefore give an empty range at 5 and not a negative size.
  x0 = std::clamp(x0, 0, image.width);
  x1 = std::clamp(x1, x0, image.width);
  y0 = std::clamp(y0, 0, image.height);
  y1 = std::clamp(y1, y0, image.height);
  RgbImage out(x1 - x0, y1 - y0);
  for (int y = y0; y < y1; ++y)
    std::memcpy(out.at(0, y - y0), image.at(x0, y), std::size_t(x1 - x0) * 3);
  return out;
}

// ---- one-page image PDF ----------------------------------------------------

std::string image_pdf(const RgbImage& image, double dpi, PdfImageCodec codec, int jpeg_quality) {
  // The negated test also turns away NaN.
  if (!(dpi > 0)) throw std::invalid_argument("image_pdf: resolution must be positive");
  if (image.width <= 0 || image.height <= 0) throw std::invalid_argument("image_pdf: empty image");
  const std::string data =
      codec == PdfImageCodec::Jpeg ? encode_jpeg(image, jpeg_quality) : deflate_bytes(image.pixels);
  // A point is 1/72 inch: 2550 x 3300 pixels at 300 dpi make a page of 612 x 792 points.
  const double w_pt = image.width * 72.0 / dpi, h_pt = image.height * 72.0 / dpi;
  // PDF draws an image into a unit square, so this matrix stretches it over the whole page.
  const std::string content = "q " + pdf_number(w_pt) + " 0 0 " + pdf_number(h_pt) + " 0 0 cm /Im0 Do Q\n";

  // The bytes above 127 in the second line mark the file as binary for tools that would otherwise
  // treat it as text.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  // Notes the byte offset before appending, for the table below. The object number is the count of
  // calls so far, so the calls must stay in this order: the bodies refer to 2 to 5 by fixed
  // numbers.
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdf_number(w_pt) + " " + pdf_number(h_pt) +
         "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
  // The Flate data is plain RGB rows without predictor bytes, so no decode parameters are needed.
  // /Length leaves out the line break before endstream.
  object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
         std::to_string(image.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " +
         (codec == PdfImageCodec::Jpeg ? "/DCTDecode" : "/FlateDecode") + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream");
  // Here the line break before endstream is part of `content` and so is counted in /Length.
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  const std::size_t xref = out.size();
  // One more than the objects written, since entry 0 is the required head of the free list.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // Readers find entries by position, so each must be exactly 20 bytes, including the space
    // before the line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace platform

#include <zlib.h>

namespace platform {
namespace {

// Produces a zlib stream, the format FlateDecode expects. compressBound covers the worst case, so
// the output cannot run out of room; compress2 then sets `size` to the length really used and the
// string is cut to it.
std::string deflate_bytes(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
    throw std::runtime_error("zlib: compression failed");
  out.resize(size);
  return out;
}

}  // namespace
}  // namespace platform
