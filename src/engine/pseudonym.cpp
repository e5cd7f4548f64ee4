#include "engine/pseudonym.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "engine/matcher.h"
#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine::pseudonym {
namespace {

using platform::Regex;

constexpr std::string_view kTitles[] = {"dr", "mr", "ms", "mx", "hon", "mme", "mrs", "rev", "sir", "dame", "miss",
                                        "mlle", "prof", "madam", "madame", "professor"};

constexpr std::string_view kLabels[] = {
    "abn/acn", "cr", "dr", "id", "no", "ph", "po", "abn", "acn", "apt", "arn", "aud", "bic", "box",
    "bsb", "crn", "eur", "ext", "fax", "gbp", "inv", "mob", "num", "nzd", "ref", "tel", "tfn", "usd",
    "acct", "amex", "card", "iban", "unit", "visa", "claim", "order", "phone", "swift", "client",
    "member", "mobile", "number", "policy", "account", "invoice", "licence", "license", "receipt",
    "customer", "medicare", "passport", "reference", "mastercard"};

constexpr std::string_view kNetTokens[] = {"au", "ca", "co", "io", "nz", "uk", "us", "biz", "com", "edu", "ftp",
                                           "gov", "net", "org", "www", "http", "info", "mail", "email", "https",
                                           "mailto"};

constexpr std::string_view kNetTypes[] = {"URL", "EMAIL", "DIGITAL", "USERNAME", "DOMAIN_NAME"};

constexpr std::u32string_view kLower = U"abcdefghijklmnopqrstuvwxyz";
constexpr std::u32string_view kUpper = U"ABCDEFGHIJKLMNOPQRSTUVWXYZ";

constexpr std::string_view kMonthFull[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};

template <class Set>
bool in(const Set& set, std::string_view s) {
  return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

std::unordered_set<std::string> keep_words(bool net) {
  std::unordered_set<std::string> out;
  for (auto w : kTitles) out.emplace(w);
  for (auto w : kLabels) out.emplace(w);
  for (auto w : GENERIC) out.emplace(w);
  if (net)
    for (auto w : kNetTokens) out.emplace(w);
  return out;
}

const Regex& word_re() {
  static const Regex re(R"([^\W\d_]+)");
  return re;
}
const Regex& digits_re() {
  static const Regex re(R"(\d{3,})");
  return re;
}
const Regex& digit_run_re() {
  static const Regex re(R"(\d+)");
  return re;
}
// A name token: a letter, then letters, apostrophes or hyphens.
const Regex& name_token_re() {
  static const Regex re(R"([^\W\d_](?:[^\W\d_]|['\x{2019}\-])*)");
  return re;
}

enum class DateFormat { kSlash, kDash, kDot, kSlashShortYear, kMonthAbbrev, kMonthFull, kIso };

// The date-format table, tried in order; the first whole match decides.
std::optional<DateFormat> date_format(std::u32string_view value) {
  static const std::pair<Regex, DateFormat> kTable[] = {
      {Regex(R"(^\d{1,2}/\d{1,2}/\d{4}$)"), DateFormat::kSlash},
      {Regex(R"(^\d{1,2}-\d{1,2}-\d{4}$)"), DateFormat::kDash},
      {Regex(R"(^\d{1,2}\.\d{1,2}\.\d{4}$)"), DateFormat::kDot},
      {Regex(R"(^\d{1,2}/\d{1,2}/\d{2}$)"), DateFormat::kSlashShortYear},
      {Regex(R"(^\d{1,2}-[A-Za-z]{3}-\d{2,4}$)"), DateFormat::kMonthAbbrev},
      {Regex(R"(^\d{1,2}\s+[A-Za-z]+\s+\d{4}$)"), DateFormat::kMonthFull},
      {Regex(R"(^\d{4}-\d{1,2}-\d{1,2}$)"), DateFormat::kIso},
  };
  for (const auto& [re, format] : kTable)
    if (re.full_match(value)) return format;
  return std::nullopt;
}

std::string format_date(const platform::Date& d, DateFormat format) {
  char buf[64];
  const int yy = d.year % 100;
  const std::string_view month = kMonthFull[d.month - 1];
  switch (format) {
    case DateFormat::kSlash: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year); break;
    case DateFormat::kDash: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.day, d.month, d.year); break;
    case DateFormat::kDot: std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year); break;
    case DateFormat::kSlashShortYear: std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", d.day, d.month, yy); break;
    case DateFormat::kMonthAbbrev:
      std::snprintf(buf, sizeof buf, "%02d-%.3s-%02d", d.day, month.data(), yy);
      break;
    case DateFormat::kMonthFull:
      std::snprintf(buf, sizeof buf, "%02d %.*s %04d", d.day, static_cast<int>(month.size()), month.data(), d.year);
      break;
    case DateFormat::kIso: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day); break;
  }
  return buf;
}

// A run of at most 3 upper-case letters directly beside a digit of its string:
// 'NT' in 'NT9876543', 'PA' in 'PA12'. A standalone short capital word is not one.
bool glued_code(std::u32string_view s, std::size_t start, std::size_t end) {
  if (end - start > 3 || end == start) return false;
  for (std::size_t i = start; i < end; ++i)
    if (!platform::is_upper(s[i])) return false;
  return (start > 0 && platform::is_digit(s[start - 1])) || (end < s.size() && platform::is_digit(s[end]));
}

// True when `needle` stands in `hay` with no letter directly before or after it.
bool occurs_as_run(std::u32string_view hay, std::u32string_view needle) {
  for (auto pos = hay.find(needle); pos != std::u32string_view::npos; pos = hay.find(needle, pos + 1)) {
    const auto end = pos + needle.size();
    if ((pos == 0 || !platform::is_letter(hay[pos - 1])) && (end == hay.size() || !platform::is_letter(hay[end])))
      return true;
  }
  return false;
}

// Some cased character and no lower-case one: "O'BRIEN" is all upper case.
bool all_upper(std::u32string_view s) {
  bool cased = false;
  for (char32_t c : s) {
    if (platform::is_lower(c)) return false;
    if (platform::is_upper(c)) cased = true;
  }
  return cased;
}

// A text as a reader compares it: lower-cased and accent-folded, since OCR and
// people take 'OSCAR' for 'ÓSCAR'.
std::u32string reading(std::u32string_view s) { return platform::fold_accents(platform::lower(s)); }
std::string reading(std::string_view s) { return platform::to_utf8(reading(platform::to_u32(s))); }

// The form a fake is spliced in: line breaks, tabs and pipes become spaces.
// Every safety test judges this form, since it is what the copy holds.
std::string replace_breaks(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\t' || c == '|') c = ' ';
  return s;
}

// Normalised values as the surviving-value check finds them in a text: an
// occurrence starts and ends on token boundaries and matches either exactly
// (normalised) or with its separators removed (the bridged form).
class NormalisedSet {
 public:
  void add(std::u32string_view value) {
    const std::u32string n = engine::normalized_value(value);
    if (n.empty()) return;
    if (engine::bridged_eligible(n)) {
      std::u32string f = engine::flat_value(n);
      longest_flat_ = std::max(longest_flat_, f.size());
      flat_.insert(std::move(f));
    }
    longest_ = std::max(longest_, n.size());
    exact_.insert(n);
  }

  // Some value stands in `text`, read decoded or literally as the matcher
  // reads a document.
  bool found_in(std::u32string_view text) const {
    if (exact_.empty()) return false;
    if (found_in_norm(engine::normalized_value(text))) return true;
    return text.find(U'%') != std::u32string_view::npos &&
           found_in_norm(engine::normalized_literal(text));
  }

 private:
  // Hash and compare by view, so ranges of a candidate are looked up
  // without copying them.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::u32string_view s) const { return std::hash<std::u32string_view>{}(s); }
  };
  using Set = std::unordered_set<std::u32string, Hash, std::equal_to<>>;

  // Every range from a token start to a token end, exactly and flattened.
  bool found_in_norm(const std::u32string& norm) const {
    const std::u32string_view nv(norm);
    std::u32string flat;
    for (std::size_t i = 0; i < nv.size(); ++i) {
      if (engine::is_norm_separator(nv[i]) || !engine::token_edge(nv, i)) continue;
      flat.clear();
      for (std::size_t j = i; j < nv.size(); ++j) {
        if (!engine::is_norm_separator(nv[j])) flat += nv[j];
        if (j + 1 - i > longest_ && flat.size() > longest_flat_) break;
        if (engine::is_norm_separator(nv[j]) || !engine::token_edge(nv, j + 1)) continue;
        if (j + 1 - i <= longest_ && exact_.find(nv.substr(i, j + 1 - i)) != exact_.end()) return true;
        if (flat.size() <= longest_flat_ && flat_.find(std::u32string_view(flat)) != flat_.end()) return true;
      }
    }
    return false;
  }

  Set exact_, flat_;
  std::size_t longest_ = 0, longest_flat_ = 0;
};

std::string tag(const std::string& type) { return "[" + type + "]"; }

}  // namespace

const std::unordered_set<std::string>& detail::keep_for(std::string_view type) {
  static const std::unordered_set<std::string> kKeep = keep_words(false);
  static const std::unordered_set<std::string> kKeepNet = keep_words(true);
  return in(kNetTypes, type) ? kKeepNet : kKeep;
}

std::vector<std::string> carried_pii(std::string_view value, std::string_view fake,
                                     const std::unordered_set<std::string>& keep, bool codes_ok) {
  const std::u32string v = platform::to_u32(value);
  const std::u32string f = platform::to_u32(fake);
  std::vector<std::string> pieces;
  for (const platform::Match& m : digits_re().find_all(v))
    if (f.find(m.str(v)) != std::u32string::npos) pieces.push_back(platform::to_utf8(m.str(v)));
  const std::u32string low_fake = platform::lower(f);
  for (const platform::Match& m : word_re().find_all(v)) {
    if (m.end() - m.start() < 2) continue;
    const std::u32string low = platform::lower(m.str(v));
    if (keep.count(platform::to_utf8(low))) continue;
    if (codes_ok && glued_code(v, m.start(), m.end())) continue;
    if (occurs_as_run(low_fake, low)) pieces.push_back(platform::to_utf8(m.str(v)));
  }
  return pieces;
}

// ---------------------------------------------------------------------------
// Replacer

struct Replacer::State {
  using Draw = std::function<std::optional<std::string>()>;
  using Accept = std::function<bool(const std::string&)>;

  explicit State(Options o)
      : mode(std::move(o.mode)),
        similar(o.similar),
        llm(std::move(o.llm)),
        seed(o.seed),
        rng(o.seed, 0) {
    std::unordered_set<std::string> seen;
    for (const std::string& v : o.avoid) {
      const std::u32string t(platform::trim(std::u32string_view(platform::to_u32(v))));
      if (t.size() < 2) continue;
      std::u32string low = reading(t);
      if (low.size() < 2 || !seen.insert(platform::to_utf8(low)).second) continue;
      avoid.push_back(platform::to_utf8(low));
      avoid_u32.push_back(std::move(low));
      // As the surviving-value check reads the value, and as it reads it
      // without accents.
      avoid_norm.add(t);
      if (std::u32string folded = platform::fold_accents(t); folded != t) avoid_norm.add(folded);
    }
    const auto& keep = detail::keep_for("PERSON");
    for (const std::string& name : o.names) {
      // Runs of letters, so that 'Anne-Marie' also forbids 'Anne'.
      const std::u32string n = reading(std::u32string_view(platform::to_u32(name)));
      for (const platform::Match& m : word_re().find_all(n)) {
        std::u32string t(m.str(n));
        if (t.size() >= 2 && !keep.count(platform::to_utf8(t))) name_tokens.insert(std::move(t));
      }
    }
    // Views into avoid_u32, which no longer changes.
    for (const std::u32string& a : avoid_u32) {
      avoid_index.insert(a);
      avoid_heads.insert(head(a[0], a[1]));
      if (std::find(avoid_lengths.begin(), avoid_lengths.end(), a.size()) == avoid_lengths.end())
        avoid_lengths.push_back(a.size());
    }
    std::sort(avoid_lengths.begin(), avoid_lengths.end());
    if (mode == "pseudo") fake.emplace("en_AU", seed, o.today.value_or(platform::today_utc()));
  }

  std::string mode;
  bool similar;
  LookAlike llm;
  std::uint64_t seed;
  platform::Rng rng;
  std::optional<platform::FakeData> fake;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> cache;
  std::unordered_map<std::string, std::string> tok;
  std::unordered_set<std::string> used;
  std::vector<std::string> avoid;  // trimmed, in reading form, at least 2 characters
  std::vector<std::u32string> avoid_u32;  // the same entries
  std::unordered_set<std::u32string_view> avoid_index;
  std::unordered_set<std::uint64_t> avoid_heads;  // first two characters of each entry
  std::vector<std::size_t> avoid_lengths;         // distinct entry lengths, ascending
  NormalisedSet avoid_norm;                       // the entries as the survivor check reads them
  std::unordered_set<std::u32string> name_tokens; // tokens of the document's names, in reading form

  static std::uint64_t head(char32_t a, char32_t b) { return (std::uint64_t{a} << 32) | b; }

  // -- guards ---------------------------------------------------------------

  // Some avoid entry stands inside the fake as it will be spliced: literally
  // (substring in reading form), or as the surviving-value check would find it
  // (normalised, on token boundaries: 'Pty. Ltd.' in 'White Holdings Pty
  // Ltd'), with and without accents; or a name token of the document stands
  // as a word of it ('Oscar' for a surname where another person is 'Óscar
  // Ruiz'). With many entries it is cheaper to look up each substring of the
  // short fake than to scan them.
  bool dirty(const std::string& candidate) const {
    if (avoid.empty() && name_tokens.empty()) return false;
    const std::string spliced = replace_breaks(candidate);
    const std::u32string read = reading(std::u32string_view(platform::to_u32(spliced)));
    if (!name_tokens.empty())
      for (const platform::Match& m : word_re().find_all(read))
        if (name_tokens.count(std::u32string(m.str(read)))) return true;
    if (avoid.empty()) return false;
    if (dirty_literally(read)) return true;
    const std::u32string u = platform::to_u32(spliced);
    if (avoid_norm.found_in(u)) return true;
    const std::u32string folded = platform::fold_accents(u);
    return folded != u && avoid_norm.found_in(folded);
  }

  // `read` is the spliced fake in reading form.
  bool dirty_literally(const std::u32string& read) const {
    if (avoid.size() <= 64) {
      for (const std::u32string& a : avoid_u32)
        if (read.find(a) != std::u32string::npos) return true;
      return false;
    }
    const std::u32string_view uv(read);
    for (std::size_t i = 0; i + 1 < uv.size(); ++i) {
      if (!avoid_heads.count(head(uv[i], uv[i + 1]))) continue;
      for (std::size_t n : avoid_lengths) {
        if (i + n > uv.size()) break;
        if (avoid_index.count(uv.substr(i, n))) return true;
      }
    }
    return false;
  }

  // Judged on the spliced form, and by the survivor check's matching as well
  // as literally, so a fake accepted here is never flagged in the copy.
  bool safe(const std::string& candidate, const std::string& value, const std::string& type) const {
    if (candidate.empty()) return false;
    const std::string spliced = replace_breaks(candidate);
    if (reading(std::string_view(spliced)).find(reading(std::string_view(value))) != std::string::npos) return false;
    const std::u32string v = platform::to_u32(value), f = platform::to_u32(spliced);
    const std::u32string fv = platform::fold_accents(v), ff = platform::fold_accents(f);
    // Folding changes nothing in most values and fakes (ASCII): then each
    // test runs once.
    const bool accents = fv != v || ff != f;
    NormalisedSet real;
    real.add(v);
    if (fv != v) real.add(fv);
    if (real.found_in(f) || (ff != f && real.found_in(ff))) return false;
    if (dirty(spliced)) return false;
    if (type == "IP_ADDRESS") return true;
    const auto& keep = detail::keep_for(type);
    const bool codes_ok = in(NUMERIC_TYPES, type);
    if (!carried_pii(value, spliced, keep, codes_ok).empty()) return false;
    return !accents || carried_pii(platform::to_utf8(fv), platform::to_utf8(ff), keep, codes_ok).empty();
  }

  // Generator and number draws count only when safe for the value, as birth
  // dates do. Otherwise a draw that merely shares a harmless piece with the
  // value (the state of an NSW address, "gmail" of an address there, one
  // group of a phone number) would be handed out, fail the final check and
  // leave a scramble or a tag in its place: more than a quarter of NSW street
  // addresses came out as gibberish.
  Accept safe_for(const std::string& value, const std::string& type) const {
    return [this, &value, &type](const std::string& c) { return safe(c, value, type); };
  }

  // Up to `tries` draws; the first that is not empty, not dirty, not handed
  // out before and accepted is handed out, in its spliced form.
  std::optional<std::string> fresh(const Draw& draw, int tries = 24, const Accept& accept = nullptr) {
    for (int i = 0; i < tries; ++i) {
      std::optional<std::string> c = draw();
      if (c) c = replace_breaks(std::move(*c));
      if (!c || c->empty() || dirty(*c)) continue;
      std::string low = platform::lower(std::string_view(*c));
      if (used.count(low)) continue;
      if (accept && !accept(*c)) continue;
      used.insert(std::move(low));
      return c;
    }
    return std::nullopt;
  }

  // -- scrambles ------------------------------------------------------------

  std::u32string scramble_one(std::u32string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (char32_t c : s) {
      if (platform::is_digit(c)) out += static_cast<char32_t>(U'0' + rng.below(10));
      else if (platform::is_letter(c) && platform::is_upper(c)) out += kUpper[rng.below(26)];
      else if (platform::is_letter(c)) out += kLower[rng.below(26)];  // lower case, or a script without case
      else if (c == U'\r' || c == U'\n' || c == U'|') out += U' ';
      else if (c == U'[') out += U'(';  // so a scramble never looks like a tag
      else if (c == U']') out += U')';
      else out += c;
    }
    return out;
  }

  std::string scramble(const std::string& value) {
    const auto key = std::make_pair(std::string("SCRAMBLE"), value);
    if (auto it = cache.find(key); it != cache.end()) return it->second.value_or("");
    const std::u32string v = platform::to_u32(value);
    auto out = fresh([&] { return std::optional(platform::to_utf8(scramble_one(v))); });
    if (!out)
      out = fresh([&] {
        std::u32string s = scramble_one(v);
        for (int i = 0; i < 5; ++i) s += kLower[rng.below(26)];
        return std::optional(platform::to_utf8(s));
      });
    cache[key] = out.value_or("");
    return out.value_or("");
  }

  // -- numbers and dates ----------------------------------------------------

  // Every digit redrawn; letter runs scrambled unless they are labels or glued
  // codes. Separators, spaces and case stay, so the layout is unchanged.
  std::u32string numeric_draw(std::u32string_view v) {
    std::u32string r(v);
    for (char32_t& c : r)
      if (platform::is_digit(c)) c = static_cast<char32_t>(U'0' + rng.below(10));
    return word_re().replace_all(r, [&](const platform::Match& m) {
      const std::u32string_view run = m.str(r);
      if (in(kLabels, platform::to_utf8(platform::lower(run))) || glued_code(r, m.start(), m.end()))
        return std::u32string(run);
      return scramble_one(run);
    });
  }

  std::optional<std::string> numeric(const std::string& value, const Accept& accept = nullptr) {
    const std::u32string v = platform::to_u32(value);
    return fresh([&] { return std::optional(platform::to_utf8(numeric_draw(v))); }, 24, accept);
  }

  std::optional<std::string> cached_numeric(const std::string& value, const Accept& accept = nullptr) {
    const auto key = std::make_pair(std::string("NUM"), value);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    return cache[key] = numeric(value, accept);
  }

  std::optional<std::string> date(const std::string& value) {
    if (const auto format = date_format(platform::to_u32(value))) {
      auto out = fresh([&] { return std::optional(format_date(fake->date_of_birth(18, 90), *format)); }, 24,
                       [&](const std::string& c) { return safe(c, value, "DATE_OF_BIRTH"); });
      if (out) return out;
    }
    return numeric(value);
  }

  // -- look-alikes ----------------------------------------------------------

  std::optional<std::string> llm_similar(const std::string& value, std::string_view kind, bool single_word) {
    const std::string k(kind);
    const std::string prompt = "Make ONE fake " + k + " that resembles \"" + value +
                               "\": similar length and sound, only a few letters changed, but clearly different. "
                               "Do NOT repeat any word of \"" + value + "\". Reply with ONLY the new " + k +
                               " \u2014 no quotes, no arrow, no explanation.";
    std::string reply;
    try {
      reply = llm(prompt);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    std::u32string r = platform::to_u32(reply);
    r = r.substr(0, r.find_first_of(U"\r\n"));
    auto strippable = [](char32_t c) {
      return platform::is_space(c) || c == U'"' || c == U'\u201C' || c == U'\u201D' || c == U'\u00AB' ||
             c == U'\u00BB';
    };
    while (!r.empty() && strippable(r.back())) r.pop_back();
    std::size_t lead = 0;
    while (lead < r.size() && strippable(r[lead])) ++lead;
    r.erase(0, lead);
    std::u32string collapsed;
    for (char32_t c : r) {
      if (platform::is_space(c)) {
        if (!collapsed.empty() && collapsed.back() != U' ') collapsed += U' ';
      } else {
        collapsed += c;
      }
    }
    r = std::u32string(platform::trim(std::u32string_view(collapsed)));
    if (r.empty() || r.find(U"\u2192") != std::u32string::npos || r.find(U"->") != std::u32string::npos)
      return std::nullopt;
    if (single_word) r = r.substr(0, r.find(U' '));
    if (r.empty()) return std::nullopt;
    const std::u32string low = platform::lower(std::u32string_view(r));
    const std::u32string v = platform::to_u32(value);
    if (low.find(platform::lower(std::u32string_view(v))) != std::u32string::npos) return std::nullopt;
    static const Regex kAsciiRun("[A-Za-z]{3,}");
    for (const platform::Match& m : kAsciiRun.find_all(v)) {
      const std::u32string run = platform::lower(m.str(v));
      if (in(GENERIC, platform::to_utf8(run))) continue;
      if (low.find(run) != std::u32string::npos) return std::nullopt;
    }
    return platform::to_utf8(r.substr(0, v.size() + 15));
  }

  bool look_alikes() const { return similar && static_cast<bool>(llm); }

  // -- names and words ------------------------------------------------------

  std::string name_token(const std::u32string& token) {
    const std::string low = platform::to_utf8(platform::lower(std::u32string_view(token)));
    if (auto it = tok.find(low); it != tok.end()) return it->second;
    const std::string t = platform::to_utf8(token);
    std::optional<std::string> out;
    if (look_alikes()) out = fresh([&] { return llm_similar(t, "person's name", true); }, 3);
    // A first name that spells the token itself ('Oscar' for 'ÓSCAR') is
    // redrawn here, not caught later where only a scramble would be left.
    if (!out)
      out = fresh([&] { return std::optional(fake->first_name()); }, 24,
                  [&](const std::string& c) { return safe(c, t, "PERSON"); });
    if (!out) out = scramble(t);
    return tok[low] = *out;
  }

  std::string person(const std::string& value) {
    const std::u32string v = platform::to_u32(value);
    const std::u32string named = name_token_re().replace_all(v, [&](const platform::Match& m) {
      const std::u32string token(m.str(v));
      if (in(kTitles, platform::to_utf8(platform::lower(std::u32string_view(token))))) return token;
      std::u32string f = platform::to_u32(name_token(token));
      return all_upper(token) ? platform::upper(std::u32string_view(f)) : f;
    });
    const std::u32string out = digit_run_re().replace_all(named, [&](const platform::Match& m) {
      const std::u32string run(m.str(named));
      const std::string digits = platform::to_utf8(run);
      if (auto n = cached_numeric(digits)) return platform::to_u32(*n);
      // No number could be drawn: the scramble-one form, drawn once per run,
      // else the same name would read differently at each mention.
      auto& fallback = cache[{"DIGITS", digits}];
      if (!fallback) fallback = platform::to_utf8(scramble_one(run));
      return platform::to_u32(*fallback);
    });
    return platform::to_utf8(out);
  }

  std::optional<std::string> generator_word(const std::string& type) {
    if (type == "ORGANIZATION") return fake->company_name();
    if (type == "STREET_ADDRESS") {
      std::string s = fake->street_address();
      std::replace(s.begin(), s.end(), '\n', ' ');
      return s;
    }
    if (type == "STATE") return fake->state_abbr();
    if (type == "COUNTRY") return fake->country();
    return fake->city();  // CITY and LOCATION
  }

  std::optional<std::string> word(const std::string& value, const std::string& type, std::string_view kind) {
    std::optional<std::string> out;
    if (look_alikes() && in(SIMILAR_TYPES, type)) out = fresh([&] { return llm_similar(value, kind, false); }, 3);
    if (!out) out = fresh([&] { return generator_word(type); }, 24, safe_for(value, type));
    return out;
  }

  // -- dispatch -------------------------------------------------------------

  std::optional<std::string> generate(const std::string& value, const std::string& type) {
    if (type == "PERSON") return person(value);
    const std::string low = platform::lower(std::string_view(value));
    std::pair<std::string, std::string> key;
    std::function<std::optional<std::string>()> make;
    // E-mail, user name, URL and IP: a fresh generator value, else the scramble.
    auto net_kind = [&](std::function<std::string()> gen) {
      return [this, gen = std::move(gen), &value, &type]() -> std::optional<std::string> {
        if (auto f = fresh([&] { return std::optional(gen()); }, 24, safe_for(value, type))) return f;
        return scramble(value);
      };
    };
    if (in(NUMERIC_TYPES, type)) {
      return cached_numeric(value, safe_for(value, type));
    } else if (type == "DATE_OF_BIRTH") {
      key = {"DOB", value};
      make = [&] { return date(value); };
    } else if (type == "EMAIL") {
      key = {"EMAIL", low};
      make = net_kind([this] { return fake->ascii_email(); });
    } else if (type == "USERNAME" || type == "DIGITAL") {
      key = {"USERNAME", low};
      make = net_kind([this] { return fake->user_name(); });
    } else if (type == "URL" || type == "DOMAIN_NAME") {
      key = {"URL", low};
      make = net_kind([this] { return fake->url(); });
    } else if (type == "IP_ADDRESS") {
      key = {"IP", low};
      const bool v6 = value.find(':') != std::string::npos;
      make = net_kind([this, v6] { return v6 ? fake->ipv6() : fake->ipv4(); });
    } else if (auto k = std::find_if(KIND.begin(), KIND.end(), [&](const auto& e) { return e.first == type; });
               k != KIND.end()) {
      key = {type, low};
      make = [&, kind = k->second] { return word(value, type, kind); };
    } else {
      return scramble(value);
    }
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    return cache[key] = make();
  }

  std::string call(const std::string& raw_value, const std::string& type) {
    if (mode != "pseudo") return tag(type);
    const std::string value(platform::trim(std::string_view(raw_value)));
    if (value.empty()) return tag(type);
    std::optional<std::string> out = generate(value, type);
    if (out) out = replace_breaks(std::move(*out));
    if (!out || !safe(*out, value, type)) {
      out = replace_breaks(scramble(value));
      if (!safe(*out, value, type)) return tag(type);
    }
    return std::move(*out);
  }
};

Replacer::Replacer(Options options) : s_(std::make_unique<State>(std::move(options))) {}
Replacer::Replacer(Replacer&&) noexcept = default;
Replacer& Replacer::operator=(Replacer&&) noexcept = default;
Replacer::~Replacer() = default;

std::string Replacer::operator()(const std::string& value, const std::string& type) { return s_->call(value, type); }

// ---------------------------------------------------------------------------
// RecordingReplacer

RecordingReplacer::RecordingReplacer(Replacer inner) : inner_(as_replacer(std::make_shared<Replacer>(std::move(inner)))) {}

RecordingReplacer::RecordingReplacer(engine::Replacer inner) : inner_(std::move(inner)) {}

void RecordingReplacer::record(const std::string& fake, const std::string& real, const std::string& type) {
  if (auto it = index_.find(fake); it != index_.end()) {
    pairs_[it->second].second = real;
    types_[it->second].second = type;
    return;
  }
  index_.emplace(fake, pairs_.size());
  pairs_.emplace_back(fake, real);
  types_.emplace_back(fake, type);
}

std::string RecordingReplacer::operator()(const std::string& value, const std::string& type) {
  std::string out = inner_(value, type);
  const std::string real(platform::trim(std::string_view(value)));
  const bool is_tag = !out.empty() && out.front() == '[' && out.back() == ']';
  if (out.empty() || real.empty() || out == real || is_tag) return out;
  record(out, real, type);
  if (type != "PERSON") return out;
  // Also each name token, so that a later single-name mention of the person
  // still finds its fake in the review list.
  auto split = [](const std::string& s) {
    std::vector<std::u32string> words;
    std::u32string cur;
    for (char32_t c : platform::to_u32(s)) {
      if (platform::is_space(c)) {
        if (!cur.empty()) words.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
  };
  const auto reals = split(real);
  const auto fakes = split(out);
  if (reals.size() != fakes.size()) return out;
  for (std::size_t i = 0; i < reals.size(); ++i) {
    const std::u32string& r = reals[i];
    const std::u32string& f = fakes[i];
    if (std::any_of(r.begin(), r.end(), platform::is_digit) || f == r || f.size() < 2) continue;
    const std::string fu = platform::to_utf8(f), ru = platform::to_utf8(r);
    if (auto it = index_.find(fu); it != index_.end() && pairs_[it->second].second != ru) continue;
    record(fu, ru, "PERSON");
  }
  return out;
}

std::shared_ptr<RecordingReplacer> document_replacer(const PerValue& per_value) {
  Replacer::Options options;
  options.mode = "pseudo";
  for (const auto& [value, record] : per_value) {
    options.avoid.push_back(value);
    if (record.type == "PERSON") options.names.push_back(value);
  }
  return std::make_shared<RecordingReplacer>(Replacer(std::move(options)));
}

}  // namespace engine::pseudonym
