#include "engine/pdf/vision_ocr.h"

#include <algorithm>
#include <cstdint>

#include "platform/env.h"
#include "platform/unicode.h"

namespace engine::pdf::vision_ocr {
namespace {

struct Settings {
  std::optional<int> dpi;  // nullopt: VISION_DPI is not a whole number
  std::string bad_dpi;
  std::vector<std::string> langs;
};

const Settings& settings() {
  static const Settings s = [] {
    Settings out;
    std::string raw = platform::env_get("VISION_DPI").value_or("300");
    if (auto v = platform::parse_int(raw); v && *v >= INT32_MIN && *v <= INT32_MAX) {
      out.dpi = int(*v);
    } else {
      out.bad_dpi = raw;
    }
    out.langs = detail::split_langs(platform::env_get("VISION_LANGS").value_or("en-US"));
    return out;
  }();
  return s;
}

// The recogniser's language list: with no codes at all it reads English, as
// a recogniser given no languages reads its default.
std::vector<std::string> recogniser_codes() {
  const auto& langs = detail::LANGS();
  return langs.empty() ? std::vector<std::string>{"en-US"} : langs;
}

}  // namespace

int DPI() {
  const Settings& s = settings();
  if (!s.dpi) throw std::invalid_argument("VISION_DPI is not a whole number: '" + s.bad_dpi + "'");
  return *s.dpi;
}

bool available() {
  if (!settings().dpi) return false;
  return platform::ocr::available(recogniser_codes());
}

bool warm() {
  if (!available()) return false;
  return platform::ocr::warm(recogniser_codes());
}

namespace {

// The words an orientation is judged by: those of lines read with confidence.
std::size_t trusted(const std::vector<WordTuple>& words) {
  return std::size_t(std::count_if(words.begin(), words.end(), [](const WordTuple& w) { return !w.doubtful; }));
}

}  // namespace

std::vector<WordTuple> page_words(PdfDoc& doc, int pno, std::optional<double> dpi) {
  const double full = dpi ? *dpi : double(DPI());
  // The recogniser has no orientation detection, and a page fed sideways reads
  // as almost nothing, which would leave every word on it unread.
  std::vector<WordTuple> upright = detail::run(doc, pno, full, 0);
  const std::size_t upright_count = trusted(upright);
  if (int(upright_count) >= detail::PROBE_MIN_WORDS) return upright;

  int best_angle = 0;
  std::size_t best_count = upright_count;
  for (int angle : {90, 180, 270}) {
    std::size_t n = trusted(detail::run(doc, pno, detail::PROBE_DPI, angle));
    if (n > best_count) {
      best_count = n;
      best_angle = angle;
    }
  }
  if (best_angle == 0) return upright;
  std::vector<WordTuple> turned = detail::run(doc, pno, full, best_angle);
  return trusted(turned) > upright_count ? turned : upright;
}

namespace detail {

std::vector<std::string> split_langs(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    if (comma > start) out.emplace_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

const std::vector<std::string>& LANGS() { return settings().langs; }

std::vector<Recognized> words_of_lines(const std::vector<platform::ocr::TextLine>& lines) {
  std::vector<Recognized> out;
  for (const platform::ocr::TextLine& line : lines) {
    const std::u32string& text = line.text;
    if (platform::trim(std::u32string_view(text)).empty()) continue;
    std::size_t pos = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && platform::is_space(text[i])) ++i;
      std::size_t j = i;
      while (j < text.size() && !platform::is_space(text[j])) ++j;
      if (j == i) break;
      std::u32string word = text.substr(i, j - i);
      i = j;
      std::size_t start = text.find(word, pos);
      if (start == std::u32string::npos) start = pos;  // cannot happen: the word came from this text
      pos = start + word.size();
      NormRect box = line.box;
      if (auto got = line.box_for_range(start, word.size()); got && got->w > 0 && got->h > 0) box = *got;
      out.push_back({std::move(word), box, line.box, line.doubtful});
    }
  }
  return out;
}

std::vector<Recognized> recognize(std::string_view png) {
  try {
    return words_of_lines(platform::ocr::recognize(png, recogniser_codes()));
  } catch (const platform::ocr::OcrError& e) {
    throw VisionOcrError(std::string("Vision OCR failed: ") + e.what());
  }
}

Rect norm_to_px(const NormRect& box, double width, double height) {
  // The y axis is flipped to a top-left origin.
  return Rect{box.x * width, (1 - box.y - box.h) * height, (box.x + box.w) * width, (1 - box.y) * height};
}

std::vector<WordTuple> to_page_rects(const std::vector<Recognized>& found, const RenderedPage& rp) {
  std::vector<WordTuple> out;
  out.reserve(found.size());
  const double W = rp.width(), H = rp.height();
  // Word boxes are estimates snapped to the word: too large over-redacts,
  // too small leaks an edge, so each gets a point on every side. The line's
  // centre keys the row: it is stable across the line, where per-word
  // baselines jitter.
  for (const Recognized& f : found) {
    out.push_back(rp.ocr_word(f.word, norm_to_px(f.box, W, H), norm_to_px(f.line, W, H), PAD));
    out.back().doubtful = f.doubtful;
  }
  return out;
}

std::vector<WordTuple> run(PdfDoc& doc, int pno, double dpi, int angle) {
  std::unique_ptr<RenderedPage> rp = doc.render_page(pno, dpi, angle);
  return to_page_rects(recognize(rp->png()), *rp);
}

}  // namespace detail
}  // namespace engine::pdf::vision_ocr
