#include "engine/pdf/pdf_text.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <typeinfo>

#include "engine/errors.h"
#include "engine/pdf/vision_ocr.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

// Round to the nearest integer, ties to even (the default rounding mode).
long long round_even(double v) { return std::llrint(v); }

std::set<std::string> distinct_long_tokens(std::u32string_view text) {
  std::set<std::string> out;
  for (std::string& t : detail::letter_tokens(text)) {
    if (t.size() >= 3) out.insert(std::move(t));
  }
  return out;
}

}  // namespace

// ---- Rendition ----

AssembledPage assemble_page(const std::vector<WordTuple>& page_ws, double band) {
  struct Keyed {
    long long key;
    int line;
    double col;
    const WordTuple* w;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(page_ws.size());
  for (const WordTuple& w : page_ws) keyed.push_back({round_even(w.row_y / band), w.line, w.col.value_or(w.x0), &w});
  // Stable: the words of one annotation share key and x0 and keep their order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.line != b.line) return a.line < b.line;
    return a.col < b.col;
  });
  AssembledPage out;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i > 0) {
      const bool same_row = keyed[i].key == keyed[i - 1].key && keyed[i].line == keyed[i - 1].line;
      out.text += same_row ? U' ' : U'\n';
    }
    const WordTuple& w = *keyed[i].w;
    std::size_t s = out.text.size();
    out.text += w.word;
    out.records.push_back({s, out.text.size(), Rect{w.x0, w.y0, w.x1, w.y1}});
  }
  return out;
}

PdfText extract_pdf_text(PdfDoc& doc, const std::set<int>& vision_pages, const ProgressFn& progress_cb,
                         std::set<int>* unreadable) {
  const int n = doc.page_count();
  if (progress_cb && n > 0) progress_cb("pages", 0, n);
  PdfText out;
  for (int page = 0; page < n; ++page) {
    if (page > 0) out.text += U"\n\n";
    std::vector<WordTuple> ws;
    double band = BAND_DIGITAL;
    if (vision_pages.count(page)) {
      band = BAND_OCR;
      try {
        ws = vision_ocr::page_words(doc, page);
      } catch (const JobCancelled&) {
        throw;
      } catch (const std::exception& e) {
        // Contained to this page: it has content that nothing read, so the
        // caller hides it whole rather than deliver it unchecked.
        std::cerr << "WARN: OCR failed on page " << page + 1 << " (" << detail::error_kind(e)
                  << ") — the page will be hidden whole" << std::endl;
        if (unreadable) unreadable->insert(page);
        ws.clear();
      }
    } else {
      ws = doc.page_words(page);
      // Asked after page_words, so that a failure found while reading this
      // very page counts.
      if (unreadable && doc.unreadable_pages().count(page)) unreadable->insert(page);
      std::vector<WordTuple> annots = doc.annotation_words(page);
      ws.insert(ws.end(), std::make_move_iterator(annots.begin()), std::make_move_iterator(annots.end()));
    }
    AssembledPage ap = assemble_page(ws, band);
    const std::size_t base = out.text.size();
    for (const PageRecord& r : ap.records) out.words.push_back({page, base + r.s, base + r.e, r.rect});
    out.text += ap.text;
    if (progress_cb && n > 0) progress_cb("pages", page + 1, n);
  }
  return out;
}

PdfText drop_pages(const PdfText& pt, const std::set<int>& pnos) {
  if (pnos.empty()) return pt;
  // One cut per dropped page with words, from its first word's start to its
  // last word's end; pages ascend, so the cuts do too.
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (int p : pnos) {
    std::optional<std::pair<std::size_t, std::size_t>> cut;
    for (const Word& w : pt.words) {
      if (w.page != p) continue;
      if (!cut) {
        cut = std::pair{w.s, w.e};
      } else {
        cut->first = std::min(cut->first, w.s);
        cut->second = std::max(cut->second, w.e);
      }
    }
    if (cut) cuts.push_back(*cut);
  }
  PdfText out;
  std::size_t at = 0;
  for (const auto& [s, e] : cuts) {
    out.text.append(pt.text, at, s - at);
    at = e;
  }
  out.text.append(pt.text, at, std::u32string::npos);
  auto shift = [&](std::size_t pos) {
    std::size_t removed = 0;
    for (const auto& [s, e] : cuts) {
      if (e <= pos) removed += e - s;
    }
    return pos - removed;
  };
  for (const Word& w : pt.words) {
    if (pnos.count(w.page)) continue;
    out.words.push_back({w.page, shift(w.s), shift(w.e), w.rect});
  }
  return out;
}

std::vector<Word> words_in_span(const std::vector<Word>& words, std::size_t s, std::size_t e) {
  std::vector<Word> out;
  for (const Word& w : words) {
    if (w.s < e && w.e > s) out.push_back(w);
  }
  return out;
}

std::map<int, std::vector<Rect>> span_rects(const std::vector<Word>& words, std::size_t s, std::size_t e) {
  using Key = std::tuple<int, long long, long long>;
  std::vector<std::pair<Key, Rect>> merged;  // in order of first appearance
  for (const Word& w : words_in_span(words, s, e)) {
    Key key{w.page, round_even(w.rect.y0 * 10), round_even(w.rect.y1 * 10)};
    auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& m) { return m.first == key; });
    if (it == merged.end()) {
      merged.push_back({key, w.rect});
      continue;
    }
    Rect& r = it->second;
    r = Rect{std::min(r.x0, w.rect.x0), std::min(r.y0, w.rect.y0), std::max(r.x1, w.rect.x1),
             std::max(r.y1, w.rect.y1)};
  }
  std::map<int, std::vector<Rect>> out;
  for (const auto& [key, rect] : merged) out[std::get<0>(key)].push_back(rect);
  return out;
}

// ---- Scan and garble detection ----

std::vector<int> scan_pages(PdfDoc& doc) {
  std::vector<int> out;
  const int n = doc.page_count();
  for (int p = 0; p < n; ++p) {
    // Too few words: image scans, scans drawn as vector paths, inline images.
    if (doc.page_words(p).size() < detail::MIN_WORDS_DIGITAL) {
      out.push_back(p);
      continue;
    }
    // A page-sized image: a scan that also carries some digital text, such as
    // a fax header or a page-numbering footer.
    PtPair size = doc.page_size(p);
    const double area = size.x * size.y;
    if (area == 0) continue;
    for (const Rect& r : doc.page_image_boxes(p)) {
      if ((r.x1 - r.x0) * (r.y1 - r.y0) / area > 0.5) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

bool needs_ocr(PdfDoc& doc) { return !scan_pages(doc).empty(); }

bool garbled_text(std::u32string_view text) {
  ImpossibleChars c = detail::impossible_chars(text);
  // A lone control character or one repeated icon glyph is no evidence; a
  // family of them is.
  return c.count >= detail::IMPOSSIBLE_MIN_COUNT && c.distinct >= detail::IMPOSSIBLE_MIN_DISTINCT &&
         c.share >= detail::IMPOSSIBLE_MIN_SHARE;
}

std::string garble_reason(std::u32string_view text) {
  if (garbled_text(text)) return "glyphs";
  std::vector<std::string> tokens = detail::letter_tokens(text);
  if (tokens.size() < detail::GARBLED_MIN_TOKENS) return "";
  const auto& common = detail::COMMON_WORDS();
  std::size_t hits = 0;
  for (const std::string& t : tokens) hits += common.count(t);
  return double(hits) / double(tokens.size()) < detail::GARBLED_MAX_DENSITY ? "density" : "";
}

std::optional<bool> layer_matches_pixels(PdfDoc& doc, int pno, std::u32string_view text) {
  std::set<std::string> layer = distinct_long_tokens(text);
  if (layer.size() < detail::CONFIRM_MIN_TOKENS) return std::nullopt;
  if (!vision_ocr::available()) return std::nullopt;
  std::u32string seen;
  try {
    for (const WordTuple& w : vision_ocr::page_words(doc, pno)) {
      if (!seen.empty()) seen += U' ';
      seen += w.word;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::set<std::string> pixels = distinct_long_tokens(seen);
  if (pixels.empty()) return std::nullopt;
  std::size_t agree = 0;
  for (const std::string& t : layer) agree += pixels.count(t);
  return double(agree) / double(layer.size()) >= detail::CONFIRM_MIN_AGREEMENT;
}

std::vector<int> garbled_pages(PdfDoc& doc, bool confirm) {
  std::vector<int> out;
  const int n = doc.page_count();
  for (int p = 0; p < n; ++p) {
    std::u32string raw = doc.page_raw_text(p);
    std::string reason = garble_reason(raw);
    if (reason.empty()) continue;
    if (reason == "glyphs") {
      out.push_back(p);
      continue;
    }
    // Suspect by density: cleared only when the pixels say the same. A page
    // that cannot be judged stays condemned, or an unverifiable layer leaks.
    if (!(confirm && layer_matches_pixels(doc, p, raw) == true)) out.push_back(p);
  }
  return out;
}

OcrPlan ocr_plan(PdfDoc& doc) {
  OcrPlan plan;
  std::vector<int> garbled = garbled_pages(doc);
  if (!garbled.empty()) {
    const int n = doc.page_count();
    for (int p = 0; p < n; ++p) plan.ocr.insert(p);
    plan.rasterise.insert(garbled.begin(), garbled.end());
    return plan;
  }
  for (int p : scan_pages(doc)) plan.ocr.insert(p);
  return plan;
}

std::string ocr_mode(PdfDoc& doc) {
  // The proof signal only: this runs when a file is opened, on a route that
  // must never run OCR.
  const int n = doc.page_count();
  for (int p = 0; p < n; ++p) {
    if (garbled_text(doc.page_raw_text(p))) return "force";
  }
  return needs_ocr(doc) ? "skip" : "";
}

namespace detail {

const std::set<std::string>& COMMON_WORDS() {
  static const std::set<std::string> words = {
      "the",  "of",    "to",     "and",    "a",      "in",    "is",      "for",  "on",   "that", "by",
      "this", "with",  "i",      "you",    "it",     "not",   "or",      "be",   "are",  "from", "at",
      "as",   "your",  "all",    "have",   "new",    "more",  "an",      "was",  "we",   "will", "home",
      "can",  "us",    "about",  "if",     "page",   "no",    "yes",     "name", "date", "total", "year",
      "tax",  "income", "amount", "number", "trust", "return", "address", "phone", "other"};
  return words;
}

ImpossibleChars impossible_chars(std::u32string_view text) {
  std::size_t counted = 0;
  ImpossibleChars out;
  std::set<char32_t> seen;
  for (char32_t c : text) {
    if (c == U'\r' || c == U'\n' || c == U'\t') continue;
    if (c >= 32 && platform::is_space(c)) continue;
    ++counted;
    // A control character is a shifted digit; a private-use code point is a
    // glyph the font never mapped.
    if (c < 32 || c == 127 || (c >= 0xE000 && c <= 0xF8FF)) {
      ++out.count;
      seen.insert(c);
    }
  }
  out.distinct = seen.size();
  out.share = counted ? double(out.count) / double(counted) : 0.0;
  return out;
}

std::vector<std::string> letter_tokens(std::u32string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t c : platform::lower(text)) {
    if (c >= U'a' && c <= U'z') {
      cur += char(c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string error_kind(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (auto cut = name.find('<'); cut != std::string::npos) name.resize(cut);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

}  // namespace detail
}  // namespace engine::pdf
