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
  auto same_row = [&](std::size_t a, std::size_t b) {
    return keyed[a].key == keyed[b].key && keyed[a].line == keyed[b].line;
  };
  AssembledPage out;
  bool glued = false;        // this word completes the previous row's hyphenated word
  bool break_after = false;  // ... so the rest of its row starts a line of its own
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    const WordTuple& w = *keyed[i].w;
    if (i > 0 && !glued) {
      if (!same_row(i - 1, i)) {
        out.text += U'\n';
        break_after = false;
      } else if (break_after) {
        out.text += U'\n';
        break_after = false;
      } else if (!(platform::written_without_spaces(out.text.back()) &&
                   platform::written_without_spaces(w.word.front()))) {
        // Han, kana and Thai are written without blanks between words; the
        // blanks a PDF puts between their characters would split every value.
        out.text += U' ';
      }
    }
    if (glued) break_after = true;
    glued = false;
    std::u32string word = w.word;
    if (word.size() > 1 && word.back() == detail::SOFT_HYPHEN) {
      // Broken at the end of its line: the word is written whole where it
      // starts (each part keeps its own rectangle) when it ends its row and a
      // row follows; elsewhere the hyphen the page shows stands.
      word.pop_back();
      if (i + 1 < keyed.size() && !same_row(i, i + 1)) {
        glued = true;
      } else {
        word += U'-';
      }
    }
    std::size_t s = out.text.size();
    out.text += word;
    out.records.push_back({s, out.text.size(), Rect{w.x0, w.y0, w.x1, w.y1}, w.doubtful});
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
    for (const PageRecord& r : ap.records) out.words.push_back({page, base + r.s, base + r.e, r.rect, r.doubtful});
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
    out.words.push_back({w.page, shift(w.s), shift(w.e), w.rect, w.doubtful});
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
  if (double(hits) / double(tokens.size()) >= detail::GARBLED_MAX_DENSITY) return "";
  // Not English: a page in another language our users write, or in another
  // script, reads as well as an English one; judging it by English words
  // alone sent every such page to a confirming OCR read.
  if (detail::readable_language(text) || detail::readable_script(text)) return "";
  return "density";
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
  plan.rasterise.insert(garbled.begin(), garbled.end());
  plan.ocr.insert(garbled.begin(), garbled.end());
  for (int p : scan_pages(doc)) plan.ocr.insert(p);
  if (garbled.empty()) return plan;
  // A font whose glyphs broke one page may draw a few words on another, too
  // few to condemn it; whatever it drew there cannot be read from the layer.
  // Any trace of an impossible character sends that page to OCR as well.
  const int n = doc.page_count();
  for (int p = 0; p < n; ++p) {
    if (!plan.ocr.count(p) && detail::impossible_chars(doc.page_raw_text(p)).count > 0) plan.ocr.insert(p);
  }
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

const std::vector<Language>& LANGUAGES() {
  // The most frequent words of two or more letters of each language (single
  // letters such as "e", "a", "y" also occur in debris).
  static const std::vector<Language> langs = [] {
    const std::vector<std::pair<const char*, const char32_t*>> lists = {
        {"de", U"der die das und ist nicht ein eine einer eines einem einen zu den von mit sich des auf "
               U"für im in dem es an auch als aus bei nach wie wir sie ich er oder aber wird werden "
               U"wurde sind hat haben vom zum zur über unter nur noch bis durch kann dass ihr ihre "
               U"sein seine steuer jahr betrag datum name"},
        {"fr", U"le la les de des du et est un une dans pour que qui pas sur au aux par avec ce cette "
               U"ne se en son sa ses il elle nous vous ils sont été être plus ou mais comme leur "
               U"date nom montant année"},
        {"es", U"el la los las de del que en un una por con para es no se su sus al lo como más pero "
               U"le ya fue este esta entre cuando muy sin sobre también año fecha nombre importe"},
        {"it", U"il lo la le gli di del della dei che non per un una in con su da al alla sono anche "
               U"come più ma se nel nella questo questa tra essere data nome anno importo"},
        {"pt", U"de da do das dos que não em um uma para com por os as no na nos nas se ao mais "
               U"como mas foi ser ele ela seu sua ou são está também data nome ano valor"},
        {"nl", U"de het een en van in is dat op te zijn met voor niet aan er die ook als bij door "
               U"maar om uit wordt werd dan of naar nog wel deze hebben heeft naam datum bedrag jaar"},
        {"vi", U"của và các là được có trong cho không người những với này một để đã từ khi đến "
               U"theo về tại nhưng năm ngày tên số tiền bạn chúng tôi họ như cũng sẽ"},
    };
    std::vector<Language> out;
    for (const auto& [code, words] : lists) {
      Language lang{code, {}};
      for (std::u32string_view w : platform::split_on_space(words)) lang.words.insert(std::u32string(w));
      out.push_back(std::move(lang));
    }
    return out;
  }();
  return langs;
}

std::vector<std::u32string> unicode_letter_tokens(std::u32string_view text) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : platform::lower(text)) {
    // Combining marks belong to their letter (Vietnamese written decomposed).
    if (platform::is_letter(c) || (!cur.empty() && platform::general_category(c)[0] == 'M')) {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool readable_language(std::u32string_view text) {
  std::vector<std::u32string> tokens = unicode_letter_tokens(text);
  if (tokens.size() < GARBLED_MIN_TOKENS) return false;
  for (const Language& lang : LANGUAGES()) {
    std::size_t hits = 0;
    for (const std::u32string& t : tokens) hits += lang.words.count(t);
    if (double(hits) / double(tokens.size()) >= GARBLED_MAX_DENSITY) return true;
  }
  return false;
}

namespace {
// Han, kana and Hangul are written together (Japanese and Korean mix them).
std::string_view script_group(char32_t c) {
  std::string_view s = platform::script_of(c);
  if (s == "Hani" || s == "Hira" || s == "Kana" || s == "Hang" || s == "Bopo") return "CJK";
  return s;
}
}  // namespace

bool readable_script(std::u32string_view text) {
  // Letters by script; a word that mixes scripts is not well formed (a broken
  // encoding), so its letters count for no script.
  std::map<std::string_view, std::size_t> letters;
  std::size_t total = 0;
  for (const std::u32string& t : unicode_letter_tokens(text)) {
    std::string_view first;
    bool mixed = false;
    std::size_t n = 0;
    for (char32_t c : t) {
      if (!platform::is_letter(c)) continue;
      ++n;
      std::string_view g = script_group(c);
      if (first.empty()) first = g;
      else if (g != first) mixed = true;
    }
    total += n;
    if (!mixed && !first.empty()) letters[first] += n;
  }
  if (total == 0) return false;
  for (const auto& [script, n] : letters) {
    if (script != "Latn" && double(n) / double(total) >= READABLE_SCRIPT_SHARE) return true;
  }
  return false;
}

ImpossibleChars impossible_chars(std::u32string_view text) {
  std::size_t counted = 0;
  ImpossibleChars out;
  std::set<char32_t> seen;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == U'\r' || c == U'\n' || c == U'\t') continue;
    if (c >= 32 && platform::is_space(c)) continue;
    ++counted;
    // PDFium's mark of a word hyphenated at a line end, between its letters.
    if (c == SOFT_HYPHEN && i > 0 && i + 1 < text.size() && platform::is_letter(text[i - 1]) &&
        platform::is_letter(text[i + 1]))
      continue;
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
