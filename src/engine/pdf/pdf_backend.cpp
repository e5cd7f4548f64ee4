/*
 * Picks the PDF backend from an environment setting and measures how much ink on a rendered page
 * the recognised words leave unexplained. open_pdf() reads the setting anew on each call and hands
 * the path to the chosen opener; the MuPDF one must have been registered beforehand. RenderedPage
 * turns pixel boxes into word tuples, with page coordinates for the box and display coordinates
 * for ordering. Both ink fractions build on ink_mask(), which sets a threshold from the paper
 * level and drops scanner shadows at the edges.
 */
#include "engine/pdf/pdf_backend.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "engine/pdf/pdfium_backend.h"
#include "platform/env.h"
#include "platform/pdfium_api.h"

namespace engine::pdf {

// An alias of the platform library's lock, not a second mutex, so holders of either name exclude
// each other.
std::recursive_mutex& PDFIUM_LOCK = platform::pdfium::library_lock();

namespace {

// The value of PII_PDF_BACKEND that names the MuPDF parity backend.
constexpr const char* kMupdfName = "mupdf";

// Set once by a development program that links the parity backend.
std::atomic<DocOpener> mupdf_opener{nullptr};

// Rounding to the nearest integer, ties to even.
long long round_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

// Truncation toward zero, bounded so that any rectangle converts safely.
long long trunc_ll(double v) { return static_cast<long long>(std::clamp(std::trunc(v), -1e15, 1e15)); }

// Value at position 0.9 * (N - 1) of the sorted levels of the core, by linear
// interpolation between the two nearest ranks (from a 256-bin histogram).
double paper_level(const std::uint8_t* gray, int w, int x0, int x1, int y0, int y1) {
  std::array<std::size_t, 256> hist{};
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) ++hist[gray[std::size_t(y) * w + x]];
  // The core must hold at least one pixel, or n - 1 wraps around; ink_mask() ensures this by its
  // choice of margin.
  const std::size_t n = std::size_t(x1 - x0 + 1) * std::size_t(y1 - y0 + 1);
  // With levels 10, 20, 200 and 240, pos is 2.7, so the result is 200 + 40 * 0.7 = 228.
  const double pos = 0.9 * double(n - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
  const std::size_t hi = std::min(lo + 1, n - 1);
  // k counts from zero: the answer is the first level at which the running count exceeds k.
  auto rank = [&](std::size_t k) {
    std::size_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += hist[v];
      if (seen > k) return double(v);
    }
    return 255.0;
  };
  const double a = rank(lo), b = rank(hi);
  return a + (b - a) * (pos - double(lo));
}

}  // namespace

double RenderedPage::row_center(double px0, double py0, double px1, double py1) const {
  const Rect d = to_display(px0, py0, px1, py1);
  return (d.y0 + d.y1) / 2.0;
}

WordTuple RenderedPage::ocr_word(std::u32string word, const Rect& box, const std::optional<Rect>& line,
                                 double pad) const {
  // The padding is added after conversion, in page units, and does not move col. Without a line,
  // row is 0.
  const Rect r = to_page(box.x0, box.y0, box.x1, box.y1);
  const double row = line ? row_center(line->x0, line->y0, line->x1, line->y1) : 0.0;
  const double col = to_display(box.x0, box.y0, box.x1, box.y1).x0;
  return WordTuple{r.x0 - pad, r.y0 - pad, r.x1 + pad, r.y1 + pad, std::move(word), row, col};
}

void register_mupdf_backend(DocOpener opener) { mupdf_opener.store(opener); }

std::string backend_name() {
  std::string v = platform::env_get("PII_PDF_BACKEND").value_or("");
  const auto first = v.find_first_not_of(" \t\r\n\f\v");
  // Unset and blank values both select PDFium.
  if (first == std::string::npos) return "pdfium";
  v = v.substr(first, v.find_last_not_of(" \t\r\n\f\v") - first + 1);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return v;
}

std::unique_ptr<PdfDoc> open_pdf(const std::string& path) {
  const std::string name = backend_name();
  if (name == "pdfium") return open_doc(path);
  if (name == kMupdfName && mupdf_opener.load()) return mupdf_opener.load()(path);
  if (name == kMupdfName)
    throw std::invalid_argument(
        "PII_PDF_BACKEND is 'mupdf', but the MuPDF parity backend is not part of this build; use 'pdfium'");
  // An unknown name is refused rather than silently replaced by the default.
  throw std::invalid_argument("PII_PDF_BACKEND is '" + name + "'; accepted values are 'pdfium' and 'mupdf'");
}

InkMask ink_mask(const std::uint8_t* gray, int w, int h) {
  InkMask out;
  if (w <= 0 || h <= 0) return out;
  long long m = round_even(INK_MARGIN * std::min(w, h));
  // A margin that would leave no core is dropped, which also turns off the shadow removal below.
  if (m == 0 || h <= 2 * m || w <= 2 * m) m = 0;
  const int mi = static_cast<int>(m);
  // Paper is judged from the core alone, so dark edges cannot pull the level down.
  const double paper = paper_level(gray, w, mi, w - mi - 1, mi, h - mi - 1);
  const double cut = std::max(INK_CONTRAST * paper, INK_ABSOLUTE);
  out.mask.resize(std::size_t(w) * h);
  for (std::size_t i = 0; i < out.mask.size(); ++i) out.mask[i] = gray[i] < cut ? 1 : 0;
  out.counted = std::size_t(w) * h;
  if (mi == 0) return out;

  auto& mask = out.mask;
  // A band row/column is a scanner shadow when it is mostly ink along the
  // whole bitmap and has few ink/paper transitions.
  auto clear_rows = [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      std::uint8_t* row = mask.data() + std::size_t(y) * w;
      std::size_t ink = 0;
      int edges = 0;
      for (int x = 0; x < w; ++x) {
        ink += row[x];
        if (x > 0 && row[x] != row[x - 1]) ++edges;
      }
      if (double(ink) > INK_SHADOW * w && edges <= INK_SHADOW_EDGES) {
        // Only the ink pixels leave the denominator; the row's paper pixels still count.
        out.counted -= ink;
        std::fill(row, row + w, 0);
      }
    }
  };
  auto clear_cols = [&](int c0, int c1) {
    for (int x = c0; x < c1; ++x) {
      std::size_t ink = 0;
      int edges = 0;
      for (int y = 0; y < h; ++y) {
        ink += mask[std::size_t(y) * w + x];
        if (y > 0 && mask[std::size_t(y) * w + x] != mask[std::size_t(y - 1) * w + x]) ++edges;
      }
      if (double(ink) > INK_SHADOW * h && edges <= INK_SHADOW_EDGES) {
        out.counted -= ink;
        for (int y = 0; y < h; ++y) mask[std::size_t(y) * w + x] = 0;
      }
    }
  };
  // Rows go first and zero their pixels, so a corner shared with a column is not subtracted twice.
  clear_rows(0, mi);
  clear_rows(h - mi, h);
  clear_cols(0, mi);
  clear_cols(w - mi, w);
  return out;
}

double ink_fraction(const std::uint8_t* gray, int w, int h) {
  const InkMask m = ink_mask(gray, w, h);
  if (m.counted == 0) return 0.0;
  std::size_t ink = 0;
  for (std::uint8_t v : m.mask) ink += v;
  return double(ink) / double(m.counted);
}

double unread_ink_fraction(const std::uint8_t* gray, int w, int h, const std::vector<Rect>& px_rects) {
  InkMask m = ink_mask(gray, w, h);
  if (m.counted == 0) return 0.0;
  for (const Rect& r : px_rects) {
    // A box 20 pixels high gets a pad of 3, so y from 100 to 120 clears rows 97 to 123, bitmap
    // permitting.
    const long long pad = std::max(1LL, round_even(std::clamp(0.15 * (r.y1 - r.y0), -1e15, 1e15)));
    const long long c0 = std::max(0LL, trunc_ll(r.x0) - pad);
    const long long c1 = std::min<long long>(w, trunc_ll(r.x1) + pad + 1);
    const long long r0 = std::max(0LL, trunc_ll(r.y0) - pad);
    const long long r1 = std::min<long long>(h, trunc_ll(r.y1) + pad + 1);
    for (long long y = r0; y < r1; ++y)
      for (long long x = c0; x < c1; ++x) m.mask[std::size_t(y) * w + std::size_t(x)] = 0;
  }
  std::size_t ink = 0;
  for (std::uint8_t v : m.mask) ink += v;
  // Clearing words leaves counted alone, so the result shares its denominator with ink_fraction(),
  // and overlapping boxes do no harm.
  return double(ink) / double(m.counted);
}

// A height of 10 gives 7.2; heights above 12.5 stay at 9.
double fontsize_for(double height) { return std::clamp(0.72 * height, 5.0, 9.0); }

}  // namespace engine::pdf
