#include "engine/matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {

namespace {

// Each entry is a few MB for a statement of a few hundred pages; span
// collection and the gate only ever need the current document.
constexpr std::size_t FLAT_CACHE_MAX = 2;

struct FlatEntry {
  std::uint64_t key = 0;
  std::size_t size = 0;
  std::shared_ptr<const FlatForm> form;
};

std::mutex FLAT_LOCK;
// Oldest inserted first. Guarded by FLAT_LOCK.
std::vector<FlatEntry>& FLAT_CACHE() {
  static std::vector<FlatEntry> cache;
  return cache;
}

bool is_hex(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

int hex_value(char32_t c) {
  if (c <= U'9') return static_cast<int>(c - U'0');
  return static_cast<int>((c | 0x20) - U'a') + 10;
}

bool escape_at(std::u32string_view t, std::size_t i) {
  return i + 2 < t.size() && t[i] == U'%' && is_hex(t[i + 1]) && is_hex(t[i + 2]);
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// The identity of a normalised text for the flat-form cache (with its length
// beside it). Four independent lanes keep a whole statement to a fraction of
// a millisecond.
std::uint64_t key_of(std::u32string_view norm) {
  const char* p = reinterpret_cast<const char*>(norm.data());
  const std::size_t bytes = norm.size() * sizeof(char32_t);
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                           0x27D4EB2F165667C5ULL};
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32)
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      // xxHash64's round.
      lane[k] = std::rotl(lane[k] + w * 0xC2B2AE3D27D4EB4FULL, 31) * 0x9E3779B97F4A7C15ULL;
    }
  std::uint64_t h = mix(bytes);
  for (; i < bytes; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, p + i, 4);
    h = mix(h ^ w);
  }
  for (std::uint64_t l : lane) h = mix(h ^ l);
  return h == 0 ? 1 : h;  // 0 means "unknown"
}

// The walk of normalisation. `src` is the decoded text; `dec` its map to the
// raw text, or null when nothing was decoded (identity). With `map` null only
// the normalised text is produced. Outputs are sized up front and written by
// index: this runs over whole documents, and u32string::push_back is not
// inlined.
void normalize_into(std::u32string_view src, const IdxMap* dec, std::u32string& norm,
                    IdxMap* map) {
  // Lower-casing grows only U+0130, by one code point.
  std::size_t cap = src.size() + static_cast<std::size_t>(std::count(src.begin(), src.end(), 0x130));
  norm.resize(cap);
  if (map) {
    map->starts.resize(cap);
    map->ends.resize(cap);
  }
  char32_t* out = norm.data();
  std::size_t* starts = map ? map->starts.data() : nullptr;
  std::size_t* ends = map ? map->ends.data() : nullptr;
  std::size_t n = 0;
  bool pending = false, pending_nl = false;
  std::size_t pending_start = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    char32_t c = src[i];
    std::size_t rs = dec ? dec->starts[i] : i;
    if (platform::is_word_char(c)) {
      if (pending && n > 0) {
        if (map) {
          starts[n] = pending_start;
          ends[n] = pending_start + 1;
        }
        out[n++] = pending_nl ? U'\n' : U' ';
      }
      pending = false;
      std::size_t k = 1;
      if (c < 0x80) {
        out[n] = (c >= U'A' && c <= U'Z') ? c + 32 : c;
      } else {
        char32_t lowered[2];
        k = platform::full_lower(c, lowered);
        out[n] = lowered[0];
        if (k == 2) out[n + 1] = lowered[1];
      }
      if (map) {
        std::size_t re = dec ? dec->ends[i] : i + 1;
        for (std::size_t m = 0; m < k; ++m) {
          starts[n + m] = rs;
          ends[n + m] = re;
        }
      }
      n += k;
    } else if (!pending) {
      pending = true;
      pending_start = rs;
      pending_nl = c == U'\n';
    } else if (c == U'\n') {
      pending_nl = true;
    }
  }
  norm.resize(n);
  if (map) {
    map->starts.resize(n);
    map->ends.resize(n);
  }
}

// Decodes `text` to its fixed point into `out`; false (and `out` untouched)
// when the text holds no escape.
bool decode_fixed_point(std::u32string_view text, Decoded& out) {
  if (!has_escape(text)) return false;
  out = unescaped(text);
  for (int round = 1; round < DECODE_ROUNDS && has_escape(out.text); ++round) {
    Decoded next = unescaped(out.text);
    // Compose: each new character spans from the raw start of the first
    // character it came from to the raw end of the last one.
    for (std::size_t k = 0; k < next.text.size(); ++k) {
      std::size_t s = next.map.starts[k], e = next.map.ends[k];
      next.map.starts[k] = out.map.starts[s];
      next.map.ends[k] = out.map.ends[e - 1];
    }
    out = std::move(next);
  }
  return true;
}

// Substring search over code points: a vector compare of the pattern's first
// and last characters against four candidate positions at a time, then a full
// comparison of the few candidates that pass. No data-dependent chain of
// loads (as in Horspool), so a whole statement is scanned at memory speed;
// one value is searched in two whole texts per call.
class Searcher {
 public:
  explicit Searcher(std::u32string_view pat) : pat_(pat) {}

  // The first occurrence at or after `pos`, or npos.
  std::size_t find(std::u32string_view hay, std::size_t pos) const {
    using V = std::uint32_t __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = 4;
    const std::size_t m = pat_.size(), n = hay.size();
    if (m == 0) return pos <= n ? pos : std::u32string_view::npos;
    if (pos > n || n - pos < m) return std::u32string_view::npos;
    const char32_t* h = hay.data();
    const char32_t first = pat_[0], last = pat_[m - 1];
    const V vf = {first, first, first, first}, vl = {last, last, last, last};
    const std::size_t end = n - m + 1;  // candidate starts lie below it
    auto rest_matches = [&](std::size_t i) {
      return m <= 2 || std::char_traits<char32_t>::compare(h + i + 1, pat_.data() + 1, m - 2) == 0;
    };
    std::size_t i = pos;
    for (; i + kLanes <= end; i += kLanes) {
      V a, b;
      std::memcpy(&a, h + i, sizeof a);
      std::memcpy(&b, h + i + m - 1, sizeof b);
      auto eq = (a == vf) & (b == vl);
      std::uint64_t halves[2];
      std::memcpy(halves, &eq, sizeof halves);
      if ((halves[0] | halves[1]) == 0) continue;
      for (std::size_t k = 0; k < kLanes; ++k)
        if (eq[k] && rest_matches(i + k)) return i + k;
    }
    for (; i < end; ++i)
      if (h[i] == first && h[i + m - 1] == last && rest_matches(i)) return i;
    return std::u32string_view::npos;
  }

 private:
  std::u32string_view pat_;
};

bool overlaps_any(const std::vector<RawSpan>& sorted, RawSpan r) {
  // `sorted` holds non-overlapping spans in order, so their ends ascend too.
  auto it = std::upper_bound(sorted.begin(), sorted.end(), r.first,
                             [](std::size_t v, const RawSpan& s) { return v < s.second; });
  return it != sorted.end() && it->first < r.second;
}

std::u32string_view clamp_substr(std::u32string_view t, std::size_t s, std::size_t e) {
  e = std::min(e, t.size());
  if (s >= e) return {};
  return t.substr(s, e - s);
}

std::shared_ptr<const FlatForm> flat_form_keyed(const std::u32string& norm, std::uint64_t key) {
  {
    std::lock_guard<std::mutex> lock(FLAT_LOCK);
    for (const FlatEntry& e : FLAT_CACHE())
      if (e.key == key && e.size == norm.size()) return e.form;
  }
  auto form = std::make_shared<FlatForm>();
  form->flat.resize(norm.size());
  form->norm_pos.resize(norm.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < norm.size(); ++i) {
    if (is_norm_separator(norm[i])) continue;
    form->flat[n] = norm[i];
    form->norm_pos[n++] = i;
  }
  form->flat.resize(n);
  form->norm_pos.resize(n);
  std::lock_guard<std::mutex> lock(FLAT_LOCK);
  auto& cache = FLAT_CACHE();
  // Two threads may have built the same entry; the later one replaces it.
  std::erase_if(cache, [&](const FlatEntry& e) { return e.key == key && e.size == norm.size(); });
  while (cache.size() >= FLAT_CACHE_MAX) cache.erase(cache.begin());
  cache.push_back({key, norm.size(), form});
  return form;
}

std::vector<RawSpan> find_spans_keyed(const std::u32string& norm, const IdxMap& map,
                                      std::uint64_t key, std::u32string_view value,
                                      std::optional<std::u32string_view> text) {
  // A map that does not fit would send every lookup out of bounds.
  if (map.starts.size() != norm.size() || (!map.ends.empty() && map.ends.size() != norm.size()))
    throw std::invalid_argument("index map does not fit the normalised text");
  std::vector<RawSpan> exact;
  const std::u32string v = normalized_value(value);
  if (v.empty()) return exact;
  const std::size_t len = v.size();

  // A discarded candidate resumes the search one character later, so an
  // occurrence overlapping it is still found.
  const Searcher exact_search(v);
  for (std::size_t pos = 0, j; (j = exact_search.find(norm, pos)) != std::u32string::npos;) {
    if (exact_boundary(norm, j, len)) {
      RawSpan r = raw_span(map, j, j + len - 1);
      if (!cuts_figure(text, r.first, r.second)) {
        exact.push_back(r);
        pos = j + len;
        continue;
      }
    }
    pos = j + 1;
  }
  if (!bridged_eligible(v)) return exact;

  const std::u32string fv = flat_value(v);
  const std::size_t flen = fv.size();
  std::shared_ptr<const FlatForm> ff = flat_form_keyed(norm, key);
  std::vector<RawSpan> bridged;
  const Searcher flat_search(fv);
  for (std::size_t pos = 0, f; (f = flat_search.find(ff->flat, pos)) != std::u32string::npos;) {
    std::size_t jn = ff->norm_pos[f], en = ff->norm_pos[f + flen - 1];
    if (bridged_boundary(norm, jn, en)) {
      RawSpan r = raw_span(map, jn, en);
      bool rejected = overlaps_any(exact, r);
      if (!rejected && text)
        rejected = cuts_figure(text, r.first, r.second) ||
                   is_money(clamp_substr(*text, r.first, r.second));
      if (!rejected) {
        bridged.push_back(r);
        pos = f + flen;
        continue;
      }
    }
    pos = f + 1;
  }
  exact.insert(exact.end(), bridged.begin(), bridged.end());
  return exact;
}

const platform::Regex& PERCENT_RE() {
  static const platform::Regex re(R"(\d+(\.\d+)?\s*%)");
  return re;
}
const platform::Regex& COMMA_NUM() {
  static const platform::Regex re(R"(\d{1,3}(,\d{3})+(\.\d+)?)");
  return re;
}
const platform::Regex& DEC_AMT() {
  static const platform::Regex re(R"(\d+\.\d{2})");
  return re;
}
const platform::Regex& link_prefix() {
  static const platform::Regex re(R"((?:mailto|tel|fax):\s*)", {.caseless = true});
  return re;
}

constexpr std::u32string_view MONEY_SYMBOLS = U"$€£";
// Straight and curly double quotes, straight single quote, backtick.
constexpr std::u32string_view kQuotes = U"\"\u201C\u201D'`";

}  // namespace

bool has_escape(std::u32string_view text) {
  for (std::size_t i = text.find(U'%'); i != std::u32string_view::npos;
       i = text.find(U'%', i + 1))
    if (escape_at(text, i)) return true;
  return false;
}

Decoded unescaped(std::u32string_view text) {
  Decoded out;
  out.text.reserve(text.size());
  out.map.starts.reserve(text.size());
  out.map.ends.reserve(text.size());
  auto attribute = [&](std::size_t from, std::size_t s, std::size_t e) {
    for (std::size_t k = from; k < out.text.size(); ++k) {
      out.map.starts.push_back(s);
      out.map.ends.push_back(e);
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    if (!escape_at(text, i)) {
      out.text += text[i];
      out.map.starts.push_back(i);
      out.map.ends.push_back(i + 1);
      ++i;
      continue;
    }
    // One escape run: its bytes go through one decoder; whatever a byte
    // completes spans every escape not yet attributed.
    platform::Utf8Decoder decoder;
    std::size_t since = i;
    std::size_t pending_from = i;  // escape that began the incomplete sequence
    for (; escape_at(text, i); i += 3) {
      auto byte = static_cast<std::uint8_t>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      std::size_t before = out.text.size();
      bool was_pending = decoder.pending();
      decoder.feed(byte, out.text);
      bool emitted = out.text.size() > before;
      const bool begins_sequence = decoder.pending() && (emitted || !was_pending);
      if (begins_sequence) pending_from = i;
      if (emitted && begins_sequence) {
        // This byte ended a bad sequence and began a new one: what came out
        // is the bad sequence's, and the new character will span this byte
        // ('%E2%C3%A9' -> U+FFFD over '%E2', 'é' over '%C3%A9').
        attribute(before, since, i);
        since = i;
      } else if (emitted) {
        attribute(before, since, i + 3);
        since = i + 3;
      }
    }
    std::size_t before = out.text.size();
    decoder.flush(out.text);
    // A byte that broke one sequence and began another was attributed with
    // the first; the replacement for the second still spans that byte rather
    // than nothing.
    if (out.text.size() > before) attribute(before, std::min(since, pending_from), i);
  }
  return out;
}

Decoded percent_decoded(std::u32string_view text) {
  Decoded out;
  if (decode_fixed_point(text, out)) return out;
  out.text = std::u32string(text);
  out.map.starts.resize(text.size());
  out.map.ends.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.map.starts[i] = i;
    out.map.ends[i] = i + 1;
  }
  return out;
}

Normalized normalize(std::u32string_view text) {
  Normalized out;
  Decoded dec;
  if (decode_fixed_point(text, dec)) {
    normalize_into(dec.text, &dec.map, out.norm, &out.map);
    auto literal = std::make_shared<Normalized>();
    normalize_into(text, nullptr, literal->norm, &literal->map);
    literal->key = key_of(literal->norm);
    out.literal = std::move(literal);
  } else {
    normalize_into(text, nullptr, out.norm, &out.map);
  }
  out.key = key_of(out.norm);
  return out;
}

std::optional<Normalized> with_word_edges(const Normalized& doc, const std::vector<std::size_t>& edges) {
  Normalized out;
  out.norm.reserve(doc.norm.size());
  out.map.starts.reserve(doc.norm.size());
  if (!doc.map.ends.empty()) out.map.ends.reserve(doc.norm.size());
  auto e = edges.begin();
  for (std::size_t i = 0; i < doc.norm.size(); ++i) {
    const std::size_t at = doc.map.start(i);
    // An edge counts when it lies after the previous character's start and
    // at or before this one's (a character lowered into two shares a start).
    if (i > 0) {
      const std::size_t before = doc.map.start(i - 1);
      while (e != edges.end() && *e <= before) ++e;
      if (e != edges.end() && *e <= at && !is_norm_separator(doc.norm[i - 1]) && !is_norm_separator(doc.norm[i])) {
        out.norm += U' ';
        out.map.starts.push_back(*e);
        if (!doc.map.ends.empty()) out.map.ends.push_back(*e + 1);
      }
    }
    out.norm += doc.norm[i];
    out.map.starts.push_back(at);
    if (!doc.map.ends.empty()) out.map.ends.push_back(doc.map.ends[i]);
  }
  std::optional<Normalized> literal;
  if (doc.literal) literal = with_word_edges(*doc.literal, edges);
  if (out.norm.size() == doc.norm.size() && !literal) return std::nullopt;
  if (doc.literal) out.literal = literal ? std::make_shared<Normalized>(std::move(*literal)) : doc.literal;
  out.key = key_of(out.norm);
  return out;
}

std::u32string normalized_literal(std::u32string_view value) {
  std::u32string norm;
  normalize_into(value, nullptr, norm, nullptr);
  return norm;
}

void add_literal_spans(std::vector<RawSpan>& spans, const std::vector<RawSpan>& literal) {
  if (literal.empty()) return;
  std::vector<RawSpan> sorted = spans;
  std::sort(sorted.begin(), sorted.end());
  for (const RawSpan& r : literal)
    if (!overlaps_any(sorted, r)) spans.push_back(r);
}

std::u32string normalized_value(std::u32string_view value) {
  std::u32string norm;
  Decoded dec;
  if (decode_fixed_point(value, dec))
    normalize_into(dec.text, &dec.map, norm, nullptr);
  else
    normalize_into(value, nullptr, norm, nullptr);
  return norm;
}

std::vector<RawSpan> find_spans(const Normalized& doc, std::u32string_view value,
                                std::optional<std::u32string_view> text) {
  std::vector<RawSpan> out =
      find_spans_keyed(doc.norm, doc.map, doc.key ? doc.key : key_of(doc.norm), value, text);
  if (doc.literal) add_literal_spans(out, find_spans(*doc.literal, value, text));
  return out;
}

std::vector<RawSpan> find_spans(const std::u32string& norm, const IdxMap& map,
                                std::u32string_view value,
                                std::optional<std::u32string_view> text) {
  return find_spans_keyed(norm, map, key_of(norm), value, text);
}

std::shared_ptr<const FlatForm> flat_form(const Normalized& doc) {
  return flat_form_keyed(doc.norm, doc.key ? doc.key : key_of(doc.norm));
}

std::shared_ptr<const FlatForm> flat_form(const std::u32string& norm) {
  return flat_form_keyed(norm, key_of(norm));
}

void forget_document() {
  std::lock_guard<std::mutex> lock(FLAT_LOCK);
  FLAT_CACHE().clear();
}

bool unspaced_letter(char32_t c) {
  if (c < 0x0E00) return false;  // the common case: Latin, Greek, Cyrillic, Arabic, ...
  return (c >= 0x0E00 && c <= 0x0EFF) ||    // Thai, Lao
         (c >= 0x1000 && c <= 0x109F) ||    // Myanmar
         (c >= 0x1100 && c <= 0x11FF) ||    // Hangul jamo
         (c >= 0x1780 && c <= 0x17FF) ||    // Khmer
         (c >= 0x2E80 && c <= 0x2FDF) ||    // CJK radicals
         (c >= 0x3005 && c <= 0x3007) ||    // iteration mark, closing mark, ideographic zero
         (c >= 0x3021 && c <= 0x3029) ||    // Hangzhou numerals
         (c >= 0x3031 && c <= 0x303C) ||    // kana repeat marks and more
         (c >= 0x3040 && c <= 0x318F) ||    // Hiragana, Katakana, Bopomofo, Hangul compatibility jamo
         (c >= 0x31A0 && c <= 0x31FF) ||    // Bopomofo extended, Katakana phonetic extensions
         (c >= 0x3400 && c <= 0x4DBF) ||    // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||    // CJK unified ideographs
         (c >= 0xA960 && c <= 0xA97F) ||    // Hangul jamo extended A
         (c >= 0xAC00 && c <= 0xD7FF) ||    // Hangul syllables, jamo extended B
         (c >= 0xF900 && c <= 0xFAFF) ||    // CJK compatibility ideographs
         (c >= 0xFF66 && c <= 0xFFDC) ||    // halfwidth Katakana and Hangul
         (c >= 0x1B000 && c <= 0x1B16F) ||  // kana supplement and extended
         (c >= 0x20000 && c <= 0x323AF);    // CJK extensions B to H
}

bool exact_boundary(std::u32string_view norm, std::size_t j, std::size_t len) {
  return token_edge(norm, j) && token_edge(norm, j + len);
}

bool bridged_boundary(std::u32string_view norm, std::size_t jn, std::size_t en) {
  return token_edge(norm, jn) && token_edge(norm, en + 1);
}

bool bridged_eligible(std::u32string_view norm_value) {
  return norm_value.size() >= 5 ||
         norm_value.find_first_of(U" \n") != std::u32string_view::npos;
}

std::u32string flat_value(std::u32string_view norm_value) {
  std::u32string out;
  out.reserve(norm_value.size());
  for (char32_t c : norm_value)
    if (!is_norm_separator(c)) out += c;
  return out;
}

bool cuts_figure(std::optional<std::u32string_view> text, std::size_t s, std::size_t e) {
  if (!text) return false;
  std::u32string_view t = *text;
  auto grouping = [](char32_t c) { return c == U',' || c == U'.'; };
  using platform::is_digit;
  if (e >= 1 && e + 1 < t.size() && grouping(t[e]) && is_digit(t[e + 1]) && is_digit(t[e - 1]))
    return true;
  return s >= 2 && s < t.size() && grouping(t[s - 1]) && is_digit(t[s - 2]) && is_digit(t[s]);
}

bool is_money(std::u32string_view s) {
  std::u32string x;
  x.reserve(s.size());
  for (char32_t c : s)
    if (c != U'\\') x += c;
  std::u32string_view v = platform::trim(x);
  std::size_t b = 0, e = v.size();
  while (b < e && kQuotes.find(v[b]) != std::u32string_view::npos) ++b;
  while (e > b && kQuotes.find(v[e - 1]) != std::u32string_view::npos) --e;
  v = v.substr(b, e - b);
  if (v.find_first_of(MONEY_SYMBOLS) != std::u32string_view::npos) return true;
  return PERCENT_RE().full_match(v) || COMMA_NUM().full_match(v) || DEC_AMT().full_match(v);
}

bool is_money(std::string_view utf8) { return is_money(platform::to_u32(utf8)); }

std::u32string strip_link_prefix(std::u32string_view value) {
  std::u32string_view v = value;
  if (auto m = link_prefix().match_at(v, 0)) v = v.substr(m->end());
  return std::u32string(platform::trim(v));
}

std::string strip_link_prefix(std::string_view utf8) {
  return platform::to_utf8(strip_link_prefix(platform::to_u32(utf8)));
}

}  // namespace engine
