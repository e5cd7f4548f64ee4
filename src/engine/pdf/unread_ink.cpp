#include "engine/pdf/unread_ink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "platform/image.h"

namespace engine::pdf {
namespace {

constexpr int kJoinX = 4;
constexpr int kJoinY = 1;
constexpr std::size_t kMinSpeck = 12;
constexpr int kRuleThickness = 3;
constexpr int kRuleLength = 40;

long long trunc_ll(double v) { return static_cast<long long>(std::clamp(v, -1e15, 1e15)); }

// An affine map from pixel points to page points, read off a render's
// rectangle mapping, and its inverse.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // x' = a x + b y + e, y' = c x + d y + f

  static Affine of(const RenderedPage& rp) {
    constexpr double kStep = 1000;
    const Rect o = rp.to_page(0, 0, 0, 0), x = rp.to_page(kStep, 0, kStep, 0), y = rp.to_page(0, kStep, 0, kStep);
    return {(x.x0 - o.x0) / kStep, (y.x0 - o.x0) / kStep, (x.y0 - o.y0) / kStep, (y.y0 - o.y0) / kStep, o.x0, o.y0};
  }
  Affine inverse() const {
    const double det = a * d - b * c;
    if (det == 0) return {};
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(ia * e + ib * f), -(ic * e + id * f)};
  }
  Rect apply(const Rect& r) const {
    double xs[4], ys[4];
    const double px[4] = {r.x0, r.x1, r.x0, r.x1}, py[4] = {r.y0, r.y0, r.y1, r.y1};
    for (int i = 0; i < 4; ++i) {
      xs[i] = a * px[i] + b * py[i] + e;
      ys[i] = c * px[i] + d * py[i] + f;
    }
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
  }
};

}  // namespace

std::vector<Rect> unread_ink_regions(const std::uint8_t* gray, int w, int h, const std::vector<Rect>& px_rects) {
  InkMask m = ink_mask(gray, w, h);
  if (m.counted == 0) return {};
  std::vector<std::uint8_t>& mask = m.mask;
  // The same clearing as unread_ink_fraction, so both agree on what was read.
  for (const Rect& r : px_rects) {
    const long long pad = std::max(1LL, std::llround(std::clamp(0.15 * (r.y1 - r.y0), -1e15, 1e15)));
    const long long c0 = std::max(0LL, trunc_ll(r.x0) - pad);
    const long long c1 = std::min<long long>(w, trunc_ll(r.x1) + pad + 1);
    const long long r0 = std::max(0LL, trunc_ll(r.y0) - pad);
    const long long r1 = std::min<long long>(h, trunc_ll(r.y1) + pad + 1);
    for (long long y = r0; y < r1; ++y)
      for (long long x = c0; x < c1; ++x) mask[std::size_t(y) * w + std::size_t(x)] = 0;
  }
  std::vector<Rect> out;
  std::deque<std::pair<int, int>> queue;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (mask[std::size_t(y0) * w + x0] != 1) continue;
      // One region: every ink pixel reachable within the join distances.
      mask[std::size_t(y0) * w + x0] = 2;
      queue.push_back({x0, y0});
      int minx = x0, maxx = x0, miny = y0, maxy = y0;
      std::size_t pixels = 0;
      while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        ++pixels;
        minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
        for (int ny = std::max(0, y - kJoinY); ny <= std::min(h - 1, y + kJoinY); ++ny)
          for (int nx = std::max(0, x - kJoinX); nx <= std::min(w - 1, x + kJoinX); ++nx) {
            std::uint8_t& v = mask[std::size_t(ny) * w + nx];
            if (v != 1) continue;
            v = 2;
            queue.push_back({nx, ny});
          }
      }
      const int bw = maxx - minx + 1, bh = maxy - miny + 1;
      const bool rule = (bh <= kRuleThickness && bw >= kRuleLength) || (bw <= kRuleThickness && bh >= kRuleLength);
      if (pixels < kMinSpeck || rule) continue;
      out.push_back({double(minx), double(miny), double(maxx + 1), double(maxy + 1)});
    }
  return out;
}

std::vector<Rect> page_unread_regions(PdfDoc& doc, int pno, const std::vector<Rect>& word_rects) {
  std::unique_ptr<RenderedPage> rp = doc.render_page(pno, UNREAD_INK_DPI);
  const platform::GrayImage g = platform::decode_png_gray(rp->png());
  const Affine to_page = Affine::of(*rp), to_px = to_page.inverse();
  std::vector<Rect> px;
  px.reserve(word_rects.size());
  for (const Rect& r : word_rects) px.push_back(to_px.apply(r));
  std::vector<Rect> out;
  // A point of margin on every side: the region's edge pixels are ink.
  for (const Rect& r : unread_ink_regions(g.pixels.data(), g.width, g.height, px)) {
    const Rect p = to_page.apply(r);
    out.push_back({p.x0 - 1, p.y0 - 1, p.x1 + 1, p.y1 + 1});
  }
  return out;
}

}  // namespace engine::pdf
