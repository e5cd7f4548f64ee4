/*
 * Builds page pictures with boxes laid over them as fractions of the picture's size. For the
 * review preview, span rectangles and words are first grouped by page; then each page is rendered,
 * its boxes are converted against that render, and picture and boxes are turned together by the
 * page's rotation. Conversion has to come before turning, because it uses the size of the unturned
 * render. The first-page picture takes the same render, turn and encode steps for page 0, with the
 * resolution capped beforehand and no boxes.
 */
#include "engine/pdf/pdf_preview.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "engine/errors.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

int whole_setting(const char* name, int fallback) {
  const auto raw = platform::env_get(name);
  if (!raw) return fallback;
  const auto v = platform::parse_int(*raw);
  // Values above 1000000 fall back as well, which also keeps the cast below within int.
  if (!v || *v < 1 || *v > 1000000) return fallback;
  return static_cast<int>(*v);
}

double round5(double v) { return std::round(v * 1e5) / 1e5; }

// A rectangle rounded to 2 decimals: how a staged box is recognised as the box
// of a span.
using RectKey = std::tuple<long long, long long, long long, long long>;
RectKey rect_key(const Rect& r) {
  auto k = [](double v) { return std::llround(v * 100); };
  return {k(r.x0), k(r.y0), k(r.x1), k(r.y1)};
}

bool has_visible(std::u32string_view word) {
  for (char32_t c : word)
    if (!platform::is_space(c)) return true;
  return false;
}

}  // namespace

const PreviewSettings& preview_settings() {
  static const PreviewSettings s = [] {
    PreviewSettings p;
    p.PREVIEW_DPI = whole_setting("PII_PDF_PREVIEW_DPI", 144);
    // The general limit of whole_setting is far above the JPEG quality scale, so a setting of 250
    // is held to 100.
    p.PREVIEW_JPEG_Q = std::min(whole_setting("PII_PDF_PREVIEW_Q", 72), 100);
    p.PREVIEW_MAX_PAGES = whole_setting("PII_PDF_PREVIEW_MAX_PAGES", 40);
    p.PREVIEW_MAX_EDGE = whole_setting("PII_PDF_PREVIEW_MAX_EDGE", 2200);
    return p;
  }();
  return s;
}

namespace detail {

std::string encode_jpeg(const platform::RgbImage& image, int quality) {
  return platform::encode_jpeg(image, quality > 0 ? quality : preview_settings().PREVIEW_JPEG_Q);
}

NormBox norm_box(const std::array<double, 4>& xywh) {
  return {round5(xywh[0]), round5(xywh[1]), round5(xywh[2]), round5(xywh[3])};
}

// Quarter turns swap width and height, and the corner is recomputed because another corner becomes
// the top left. At 90, the box (0.1, 0.2, 0.3, 0.05) becomes (0.75, 0.1, 0.05, 0.3): its old
// bottom edge, 0.25 down, is now its left edge, 0.25 from the right. Any other rotation value
// leaves the box in place.
NormBox rot_box(const NormBox& b, int rotation) {
  switch (rotation) {
    case 90: return {round5(1 - b.y - b.h), round5(b.x), round5(b.h), round5(b.w)};
    case 180: return {round5(1 - b.x - b.w), round5(1 - b.y - b.h), round5(b.w), round5(b.h)};
    case 270: return {round5(b.y), round5(1 - b.x - b.w), round5(b.h), round5(b.w)};
    default: return {round5(b.x), round5(b.y), round5(b.w), round5(b.h)};
  }
}

platform::RgbImage rot_image(const platform::RgbImage& image, int rotation) {
  if (rotation % 360 == 0) return image;
  return platform::rotate_cw(image, rotation);
}

}  // namespace detail

std::vector<PreviewPage> page_preview(PdfDoc& doc, const std::vector<Span>& spans, const PdfText& pt, int dpi) {
  if (dpi <= 0) dpi = preview_settings().PREVIEW_DPI;
  try {
    struct SpanMark {
      Rect rect;
      const Span* span;
    };
    // The marks point into the caller's spans and the word lists below into pt.words, so neither
    // may change while the pages are built.
    std::map<int, std::vector<SpanMark>> marks;
    // Keys of the rectangles already marked with a value and type, used to leave out the staged
    // boxes that repeat them.
    std::map<int, std::set<RectKey>> span_keys;
    for (const Span& s : spans) {
      for (const auto& [page, rects] : span_rects(pt.words, s.start, s.end)) {
        for (const Rect& r : rects) {
          marks[page].push_back({r, &s});
          span_keys[page].insert(rect_key(r));
        }
      }
    }
    std::map<int, std::vector<const Word*>> words;
    for (const Word& w : pt.words) words[w.page].push_back(&w);

    std::vector<PreviewPage> out;
    const int n = doc.page_count();
    for (int pno = 0; pno < n; ++pno) {
      std::optional<platform::RgbImage> image = doc.render_clean(pno, dpi);
      // One page without a render drops the pages already built too, so a returned preview has an
      // entry for each page and its index is the page number.
      if (!image) return {};
      // Copied before the picture is turned, since the boxes are converted against the unturned
      // size.
      const std::pair<int, int> size{image->width, image->height};
      PreviewPage page;
      for (const SpanMark& m : marks[pno])
        if (auto nb = doc.rect_to_norm(pno, m.rect, dpi, size))
          page.marks.push_back({detail::norm_box(*nb), m.span->value, m.span->type});
      const std::set<RectKey>& keys = span_keys[pno];
      for (const Rect& r : doc.staged_boxes(pno)) {
        // This box was already added above with its value and type; adding it again would give a
        // second, anonymous mark.
        if (keys.count(rect_key(r))) continue;
        if (auto nb = doc.rect_to_norm(pno, r, dpi, size)) page.marks.push_back({detail::norm_box(*nb), {}, {}});
      }
      for (const Word* w : words[pno]) {
        // The word's offsets count code points, so the slice is taken from the UTF-32 text and
        // converted to UTF-8 only afterwards.
        const std::u32string_view text = std::u32string_view(pt.text).substr(w->s, w->e - w->s);
        if (!has_visible(text)) continue;
        if (auto nb = doc.rect_to_norm(pno, w->rect, dpi, size))
          page.words.push_back({detail::norm_box(*nb), platform::to_utf8(text)});
      }
      const int rot = doc.page_rotation(pno);
      if (rot != 0) {
        *image = detail::rot_image(*image, rot);
        for (PreviewMark& m : page.marks) m.box = detail::rot_box(m.box, rot);
        for (PreviewWord& w : page.words) w.box = detail::rot_box(w.box, rot);
      }
      // Read after the turn: an 800 by 1000 render turned by 90 is reported as 1000 by 800.
      page.w = image->width;
      page.h = image->height;
      page.img = detail::encode_jpeg(*image);
      out.push_back(std::move(page));
    }
    return out;
  } catch (const JobCancelled&) {
    // Cancellation has to reach the caller, so it is kept apart from the failures below, which
    // become an empty preview.
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<FirstPageImage> first_page_image(PdfDoc& doc, int dpi) {
  const PreviewSettings& s = preview_settings();
  if (dpi <= 0) dpi = s.PREVIEW_DPI;
  try {
    if (doc.page_count() <= 0) return std::nullopt;
    try {
      const PtPair size = doc.page_size(0);
      const double side = std::max(size.x, size.y);
      if (side > 0) {
        // The highest whole dpi that keeps the longer side within the edge limit, at 72 points per
        // inch. With a limit of 2200, a side of 842 points allows 188, so 144 stays; a side of
        // 1684 points allows 94, which gives about 2199 pixels. Rounding up could exceed the
        // limit.
        const double fit = std::trunc(s.PREVIEW_MAX_EDGE * 72.0 / side);
        if (fit < 1) return std::nullopt;
        dpi = std::min(dpi, static_cast<int>(fit));
      }
    } catch (const std::exception&) {
      // The size is only a bound on the picture; without it the render's own
      // pixel ceiling still holds.
    }
    std::optional<platform::RgbImage> image = doc.render_clean(0, dpi);
    if (!image) return std::nullopt;
    *image = detail::rot_image(*image, doc.page_rotation(0));
    // Width and height come from the turned picture, so they match the encoded JPEG.
    return FirstPageImage{detail::encode_jpeg(*image), image->width, image->height};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace engine::pdf
