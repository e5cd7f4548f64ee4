#include "engine/value_judge.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <unordered_set>

#include "engine/matcher.h"
#include "engine/org_gazetteer.h"
#include "engine/value_words.h"
#include "platform/unicode.h"

namespace engine {

namespace {

using platform::is_digit;
using platform::is_letter;
using platform::is_lower;
using platform::is_upper;
using words::WordSet;

WordSet make_set(std::initializer_list<std::u32string_view> list) {
  WordSet s;
  for (auto w : list) s.emplace(w);
  return s;
}

struct Tok {
  std::size_t s, e;
};

bool word_char(char32_t c) { return is_letter(c) || is_digit(c) || c == U'\'' || c == U'\u2019'; }

// Runs of letters, digits and inner apostrophes in text[s, e).
std::vector<Tok> tokens_in(std::u32string_view text, std::size_t s, std::size_t e) {
  std::vector<Tok> out;
  for (std::size_t i = s; i < e;) {
    if (!is_letter(text[i]) && !is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < e && word_char(text[j])) ++j;
    std::size_t k = j;
    while (k > i && !is_letter(text[k - 1]) && !is_digit(text[k - 1])) --k;
    out.push_back({i, k});
    i = j;
  }
  return out;
}

std::u32string lower_of(std::u32string_view text, Tok t) {
  return platform::lower(text.substr(t.s, t.e - t.s));
}

bool in_set(const WordSet& set, std::u32string_view text, Tok t) {
  return set.count(lower_of(text, t)) != 0;
}

bool has_digit(std::u32string_view v) { return std::any_of(v.begin(), v.end(), is_digit); }

std::size_t digit_count(std::u32string_view v) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), is_digit));
}

bool has_upper(std::u32string_view text, Tok t) {
  for (std::size_t i = t.s; i < t.e; ++i)
    if (is_upper(text[i])) return true;
  return false;
}

bool is_name_type(std::string_view type) { return type == "PERSON"; }
bool is_org_type(std::string_view type) {
  return type == "ORGANIZATION" || type == "ORG" || type == "ORG_PRIVATE";
}
bool is_address_type(std::string_view type) { return type == "STREET_ADDRESS" || type == "ADDRESS"; }
bool is_date_type(std::string_view type) { return type == "DATE_OF_BIRTH" || type == "DATE"; }

bool all_caps(std::u32string_view w) {
  return std::any_of(w.begin(), w.end(), is_upper) && !std::any_of(w.begin(), w.end(), is_lower);
}

// '5th', '21st', '2nd', '3rd'.
bool ordinal(std::u32string_view w) {
  if (w.size() < 3 || !is_digit(w[0])) return false;
  const std::u32string suf = platform::lower(w.substr(w.size() - 2));
  return (suf == U"st" || suf == U"nd" || suf == U"rd" || suf == U"th") &&
         std::all_of(w.begin(), w.end() - 2, is_digit);
}

// Runs of digits in a value ('07.01.02' has three).
std::size_t numeric_groups(std::u32string_view v) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (is_digit(v[i]) && (i == 0 || !is_digit(v[i - 1]))) ++n;
  return n;
}

// '5mg', '40 mg' written glued, '2.5ml', '10%': a dose or a measure.
bool measure(std::u32string_view w) {
  std::size_t i = 0;
  while (i < w.size() && (is_digit(w[i]) || w[i] == U'.')) ++i;
  if (i == 0 || i == w.size() || i > 5) return false;  // '232172596H' is an identifier
  static const WordSet units = make_set({U"mg", U"mcg", U"ug", U"g", U"kg", U"ml", U"l", U"mmol",
                                         U"iu", U"units", U"cm", U"mm", U"m", U"km", U"kb", U"mb",
                                         U"gb", U"tb", U"ms", U"s", U"h", U"hrs", U"min", U"mins",
                                         U"pm", U"am", U"kw", U"kwh", U"x"});
  return units.count(platform::lower(w.substr(i))) != 0;
}

// Generic drug names by their stems ('Perindopril', 'Atorvastatin').
bool drug_name(std::u32string_view w) {
  if (w.size() < 7) return false;
  const std::u32string low = platform::lower(w);
  for (std::u32string_view stem :
       {U"pril", U"statin", U"olol", U"formin", U"cillin", U"mycin", U"azole", U"sartan",
        U"prazole", U"oxetine", U"triptan", U"gliptin", U"flozin", U"tinib", U"parin",
        U"floxacin", U"cycline", U"semide", U"thiazide", U"azepam", U"dronate", U"lukast",
        U"ximab", U"zumab", U"mumab", U"dipine", U"profen", U"codone", U"morphine", U"tidine",
        U"triptyline", U"olone", U"asone", U"amide", U"azine", U"vudine", U"navir"})
    if (low.size() > stem.size() + 2 && low.ends_with(stem)) return true;
  return false;
}

// The endings of English abstract nouns and adjectives, which names lack
// ('Sublicensing' aside): 'Modifications', 'Enforceability', 'Merchantable'.
bool word_shape(std::u32string_view w) {
  if (w.size() < 8) return false;
  const std::u32string low = platform::lower(w);
  if (low.size() >= 9 && low.ends_with(U"ing")) return true;  // 'Sublicensing', 'RELICENSING'
  for (std::u32string_view end : {U"tion", U"tions", U"ment", U"ments", U"ness", U"ity", U"ities",
                                  U"able", U"ible", U"ism", U"ically", U"ization", U"isation",
                                  U"ances", U"ences", U"ship", U"ships"})
    if (low.ends_with(end)) return true;
  return false;
}

int this_year() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

// The four-digit years of a value (1900-2099).
std::vector<int> years_in(std::u32string_view v) {
  std::vector<int> out;
  for (std::size_t i = 0; i < v.size();) {
    if (!is_digit(v[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < v.size() && is_digit(v[j])) ++j;
    if (j - i == 4) {
      int y = 0;
      for (std::size_t k = i; k < j; ++k) y = y * 10 + static_cast<int>(v[k] - U'0');
      if (y >= 1900 && y <= 2099) out.push_back(y);
    }
    i = j;
  }
  return out;
}

// 'Social Security Act 1991', 'Privacy Act', 'the Corporations Act 2001 (Cth)'.
bool statute(std::u32string_view text, const std::vector<Tok>& toks) {
  for (std::size_t i = 1; i < toks.size(); ++i) {
    const std::u32string w = lower_of(text, toks[i]);
    if ((w == U"act" || w == U"regulation" || w == U"regulations" || w == U"code" ||
         w == U"ordinance" || w == U"rules") &&
        has_upper(text, toks[i]) && has_upper(text, toks[i - 1]))
      return true;
  }
  return false;
}

// A git object name: 7 to 40 hexadecimal digits with a letter and a digit.
bool commit_hash(std::u32string_view v) {
  if (v.size() < 7 || v.size() > 64) return false;
  bool letter = false, digit = false;
  for (char32_t c : v) {
    if (is_digit(c)) digit = true;
    else if (c >= U'a' && c <= U'f') letter = true;
    else return false;
  }
  return letter && digit;
}

// 'Mozilla/5.0', 'AppleWebKit/537.36', 'curl/8.1.2': a product and version.
bool product_version(std::u32string_view v) {
  const std::size_t slash = v.find(U'/');
  if (slash == std::u32string_view::npos || slash == 0 || slash + 1 >= v.size()) return false;
  if (!is_digit(v[slash + 1])) return false;
  return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(slash) + 1, v.end(),
                     [](char32_t c) { return is_digit(c) || c == U'.'; });
}

bool secret_cue(std::u32string_view text, std::size_t s);

// The checks that need no context. `toks` are the value's words.
bool shape_ok(std::u32string_view text, std::size_t s, std::size_t e,
              const std::vector<Tok>& toks, std::string_view type) {
  const std::u32string_view v = text.substr(s, e - s);
  if ((is_name_type(type) || is_org_type(type) || is_address_type(type)) && statute(text, toks))
    return false;
  if (is_address_type(type)) {
    // A number alone is no address ('3' of 'Monday, 3 March'); nor are words
    // without a number or a street word ('United Kingdom').
    const bool street = std::any_of(toks.begin(), toks.end(), [&](Tok t) { return in_set(words::street_words(), text, t); });
    // '1 April 1989' is a date.
    const bool letter_tokens = std::any_of(toks.begin(), toks.end(), [&](Tok t) { return is_letter(text[t.s]); });
    if (letter_tokens && std::all_of(toks.begin(), toks.end(), [&](Tok t) {
          return !is_letter(text[t.s]) || in_set(words::months(), text, t);
        }))
      return false;
    // 'WEST V-' / 'ANESAHAVEN NT 0830': a word hyphenated at the line's end.
    if (e + 1 < text.size() && text[e] == U'-' && text[e + 1] == U'\n') return true;
    const bool letters = std::any_of(v.begin(), v.end(), is_letter);
    // The words of an address name a place: '1 SALARY OR WAGES', 'Item Qty
    // Unit Price' are a form's labels, 'Dr' alone a title.
    const bool named = std::any_of(toks.begin(), toks.end(), [&](Tok t) {
      const std::u32string_view w = text.substr(t.s, t.e - t.s);
      return std::any_of(w.begin(), w.end(), is_letter) && !has_digit(w) && !common_word(w) &&
             !in_set(words::street_words(), text, t);
    });
    const bool numbered = has_digit(v) && letters;
    // 'CRP 38 mg/L': a result, not an address.
    for (std::size_t i = 0; i + 1 < toks.size(); ++i)
      if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(toks[i].s), text.begin() + static_cast<std::ptrdiff_t>(toks[i].e), is_digit) &&
          measure(std::u32string(text.substr(toks[i].s, toks[i].e - toks[i].s)) +
                  std::u32string(text.substr(toks[i + 1].s, toks[i + 1].e - toks[i + 1].s))))
        return false;
    return (street && (named || has_digit(v))) || (numbered && (named || street)) || digit_count(v) >= 5;
  }
  if (type == "BANK_ACCOUNT" || type == "NATIONAL_ID" || type == "TAX_FILE_NUMBER" ||
      type == "MEDICARE_NUMBER" || type == "CREDIT_CARD") {
    // '09', 'X11', a port '5432' are none; a masked account ('*****0560') or
    // a code with letters ('EMP-9143') is one from four digits.
    const auto mask = [](char32_t c) { return c == U'*' || c == U'\u2022' || c == U'x' || c == U'X'; };
    std::size_t before = s;
    while (before > 0 && text[before - 1] == U' ') --before;
    const bool masked = std::any_of(v.begin(), v.end(), mask) || (before > 0 && mask(text[before - 1])) ||
                        secret_cue(text, s);
    const bool letters = std::any_of(v.begin(), v.end(), is_letter);
    return digit_count(v) >= ((masked || letters) ? 4 : 5);
  }
  if (is_date_type(type)) {
    if (!has_digit(v)) return false;
    // '$780 per week', '12.5%': money and figures, not dates.
    if (s > 0 && (text[s - 1] == U'$' || text[s - 1] == U'\u20AC' || text[s - 1] == U'\u00A3')) return false;
    if (e < text.size() && text[e] == U'%') return false;
    const bool separated = std::any_of(v.begin(), v.end(), [](char32_t c) {
      return c == U'/' || c == U'-' || c == U'.' || c == U' ' || is_letter(c);
    });
    if (!separated && digit_count(v) < 6) return false;
    return true;
  }
  if (type == "PHONE_NUMBER") {
    // '1300 552 019', '13 22 66', '1-800-829-0922', '0800 ...': numbers that
    // only organisations have.
    std::u32string d;
    for (char32_t c : v)
      if (is_digit(c)) d += c;
    const bool shared = (d.size() == 10 && (d.starts_with(U"1300") || d.starts_with(U"1800"))) ||
                        (d.size() == 6 && d.starts_with(U"13")) ||
                        (d.size() == 11 && (d.starts_with(U"1800") || d.starts_with(U"1888") || d.starts_with(U"1877") ||
                                            d.starts_with(U"1866") || d.starts_with(U"1855"))) ||
                        (d.size() >= 9 && d.size() <= 11 && d.starts_with(U"0800"));
    return digit_count(v) >= 6 && !shared;
  }
  if (type == "USERNAME") {
    if (commit_hash(v) || product_version(v)) return false;
    if (std::all_of(toks.begin(), toks.end(), [&](Tok t) { return common_word(text.substr(t.s, t.e - t.s)); }))
      return false;  // 'x86_64', 'Linux'
    // 'localhost:8080', 'port 443': a port, not an account.
    const bool digits_only = std::all_of(v.begin(), v.end(), is_digit);
    if (digits_only && s > 0 && text[s - 1] == U':') return false;
  }
  return true;
}

// 'pin is 2589', 'passcode: 7781': a short secret number.
bool secret_cue(std::u32string_view text, std::size_t s) {
  const std::size_t from = s > 16 ? s - 16 : 0;
  const std::u32string before = platform::lower(text.substr(from, s - from));
  for (std::u32string_view cue : {U"pin", U"passcode", U"password", U"code"})
    if (before.find(cue) != std::u32string::npos) return true;
  return false;
}

// 'born', 'birth', 'DOB', 'D.O.B.' within the 40 characters before `s`.
bool birth_cue(std::u32string_view text, std::size_t s) {
  const std::size_t from = s > 40 ? s - 40 : 0;
  const std::u32string before = platform::lower(text.substr(from, s - from));
  for (std::u32string_view cue : {U"born", U"birth", U"dob", U"d.o.b", U"b."})
    if (before.find(cue) != std::u32string::npos) return true;
  return false;
}

// True when text[s] opens a sentence: nothing but blanks, quotes or brackets
// after a full stop, a question or exclamation mark, a colon, a line break
// or the start.
bool sentence_start(std::u32string_view text, std::size_t s) {
  std::size_t p = s;
  while (p > 0 && (text[p - 1] == U' ' || text[p - 1] == U'\t' || text[p - 1] == U'"' || text[p - 1] == U'(' ||
                   text[p - 1] == U'\u201C' || text[p - 1] == U'\''))
    --p;
  return p == 0 || text[p - 1] == U'.' || text[p - 1] == U'!' || text[p - 1] == U'?' || text[p - 1] == U':' ||
         text[p - 1] == U'\n' || text[p - 1] == U'-' || text[p - 1] == U'|';
}

// True when a surname follows text[.., e) on its line, perhaps after a
// nickname: ' Baxter', ' "Ro" Baxter', ' (AMAKA) EZE'. A surname here is a
// capitalised word no list knows.
bool surname_follows(std::u32string_view text, std::size_t e) {
  std::size_t p = e;
  if (p + 2 < text.size() && text[p] == U' ' && (text[p + 1] == U'"' || text[p + 1] == U'(' || text[p + 1] == U'\u201C')) {
    const char32_t close = text[p + 1] == U'(' ? U')' : text[p + 1] == U'\u201C' ? U'\u201D' : U'"';
    std::size_t q = p + 2;
    while (q < text.size() && q < p + 24 && (is_letter(text[q]) || text[q] == U' ' || text[q] == U'-')) ++q;
    if (q >= text.size() || text[q] != close) return false;
    p = q + 1;
  }
  if (p + 1 >= text.size() || text[p] != U' ' || !is_upper(text[p + 1])) return false;
  std::size_t q = p + 1;
  while (q < text.size() && (is_letter(text[q]) || text[q] == U'\'' || text[q] == U'-')) ++q;
  const std::u32string_view w = text.substr(p + 1, q - p - 1);
  return w.size() >= 2 && !common_word(w) && !never_name_word(w) && !place_name(w);
}

// True when the words before `s` on its line show that what follows is a
// name: a title, a greeting, a label or a relation word as the last word, or
// a closing line right above a line that holds only the value.
bool name_context(std::u32string_view text, std::size_t s, std::size_t e) {
  std::size_t ls = s;
  while (ls > 0 && text[ls - 1] != U'\n') --ls;
  const std::vector<Tok> before = tokens_in(text, ls, s);
  // A speaker in a chat export: '[10:54 pm] Till: I'm at ...'.
  if (e < text.size() && text[e] == U':' && s > ls && text[s - 1] == U' ' && s >= 2 && text[s - 2] == U']') {
    const std::size_t open = text.substr(ls, s - ls).find(U'[');
    if (open != std::u32string_view::npos && open == 0) return true;
  }
  // A header line of people: 'To: Sunny Ha <...>', 'Cc: ...', 'Attendees: ...'.
  if (!before.empty()) {
    const std::u32string head = lower_of(text, before.front());
    std::size_t colon = before.front().e;
    while (colon < s && text[colon] == U' ') ++colon;
    if (colon < s && text[colon] == U':' &&
        (head == U"to" || head == U"from" || head == U"cc" || head == U"bcc" || head == U"attendees" ||
         head == U"present" || head == U"apologies" || head == U"chair" || head == U"author" ||
         head == U"reviewer" || head == U"me" || head == U"signed" || head == U"witness"))
      return true;
  }
  if (!before.empty()) {
    const Tok last = before.back();
    // Only blanks or light punctuation between the cue and the value.
    bool near = true;
    for (std::size_t i = last.e; i < s; ++i)
      if (!(text[i] == U' ' || text[i] == U'\t' || text[i] == U'.' || text[i] == U',' ||
            text[i] == U':' || text[i] == U'-'))
        near = false;
    if (!near) return false;
    if (in_set(words::titles(), text, last) || in_set(words::roles(), text, last) ||
        in_set(words::name_cues(), text, last))
      return true;
    // 'e-Transfer to JUNE PARK', 'payment from ...'.
    if (before.size() >= 2 && (lower_of(text, last) == U"to" || lower_of(text, last) == U"from")) {
      const std::u32string w = lower_of(text, before[before.size() - 2]);
      if (w == U"transfer" || w == U"payment" || w == U"paid" || w == U"transferred" || w == U"sent" ||
          w == U"deposit" || w == U"osko" || w == U"bpay")
        return true;
    }
    // 'daughter of Hemi', 'care of'.
    if (before.size() >= 2 && lower_of(text, last) == U"of") {
      const std::u32string w = lower_of(text, before[before.size() - 2]);
      return w == U"care" || (w != U"name" && words::name_cues().count(w) && !in_set(words::titles(), text, before[before.size() - 2]));
    }
    return false;
  }
  // The rest of a name hyphenated at the end of the line above ('MEL-' /
  // 'ITTA').
  if (ls >= 2 && text[ls - 2] == U'-' && is_letter(text[ls > 2 ? ls - 3 : 0])) return true;
  // The value opens its line: a sign-off when the line holds nothing else of
  // substance and the line above is a closing ('Kind regards,').
  std::size_t le = e;
  while (le < text.size() && text[le] != U'\n') ++le;
  if (!tokens_in(text, e, le).empty()) return false;
  if (ls == 0) return false;
  std::size_t pe = ls - 1, ps = pe;
  while (ps > 0 && text[ps - 1] != U'\n') --ps;
  const std::vector<Tok> above = tokens_in(text, ps, pe);
  // The line above is a closing and nothing else ('Kind regards,', 'Thank
  // you', 'Yours sincerely').
  return !above.empty() && above.size() <= 4 && in_set(words::closings(), text, above.back()) &&
         std::all_of(above.begin(), above.end(), [&](Tok t) {
           return in_set(words::closings(), text, t) || in_set(words::never_name(), text, t);
         }) &&
         std::any_of(above.begin(), above.end(), [&](Tok t) {
           const std::u32string w = lower_of(text, t);
           return w != U"you" && w != U"yours" && in_set(words::closings(), text, t);
         });
}

}  // namespace

bool common_word(std::u32string_view word) {
  std::u32string w = platform::lower(word);
  if (words::common().count(w)) return true;
  // "Payer's", "Contributor’s": the word without its possessive.
  if (w.size() > 2 && w[w.size() - 1] == U's' && (w[w.size() - 2] == U'\'' || w[w.size() - 2] == U'\u2019'))
    return words::common().count(w.substr(0, w.size() - 2)) != 0;
  return false;
}

bool never_name_word(std::u32string_view word) { return words::never_name().count(platform::lower(word)) != 0; }

bool place_name(std::u32string_view word) { return words::places().count(platform::lower(word)) != 0; }

void load_word_lists() {
  (void)judge_span(U"Dear Mrs Summer Hope,", 10, 21, "PERSON");
  (void)place_name(U"");
}

namespace {

// A verdict on text[s, e) as `type`, the words `toks` of it. Shared by the
// located and the text-only judgement; `located` says whether the text around
// the value is the document's (so context counts) or the value alone.
std::optional<SpanVerdict> judge(std::u32string_view text, std::size_t s, std::size_t e,
                                 std::string type, bool located) {
  if (s >= e || e > text.size()) return std::nullopt;
  std::vector<Tok> toks = tokens_in(text, s, e);
  if (toks.empty()) return std::nullopt;
  const auto word_of = [&](Tok t) { return text.substr(t.s, t.e - t.s); };
  const auto narrow = [&](std::size_t a, std::size_t b) {
    // Keep what stood around the words (a bracket, an initial's full stop)
    // at an end where nothing was cut.
    if (a > 0) s = toks[a].s;
    if (b < toks.size()) e = toks[b - 1].e;
    toks = std::vector<Tok>(toks.begin() + static_cast<std::ptrdiff_t>(a),
                            toks.begin() + static_cast<std::ptrdiff_t>(b));
  };
  const std::u32string_view whole = text.substr(s, e - s);
  if (located) {
    // '83' + 'CASTILLO CCT', '132' + 'AALTONEN DR', 'LOCKED BAG' + '47': a
    // house number or a postal word the tagger cut from its street.
    const std::u32string_view t = platform::trim(whole);
    const bool number = !t.empty() && t.size() <= 6 && is_digit(t[0]) &&
                        std::all_of(t.begin(), t.end(), [](char32_t c) { return is_digit(c) || is_letter(c) || c == U'/'; }) &&
                        digit_count(t) <= 5;
    const bool postal = toks.size() == 2 && ((lower_of(text, toks[0]) == U"locked" && lower_of(text, toks[1]) == U"bag") ||
                                             (lower_of(text, toks[0]) == U"po" && lower_of(text, toks[1]) == U"box") ||
                                             (lower_of(text, toks[0]) == U"gpo" && lower_of(text, toks[1]) == U"box") ||
                                             (lower_of(text, toks[0]) == U"private" && lower_of(text, toks[1]) == U"bag"));
    if (postal) {
      std::size_t q = e;
      while (q < text.size() && text[q] == U' ') ++q;
      std::size_t r = q;
      while (r < text.size() && is_digit(text[r])) ++r;
      if (r > q && r - q <= 6) return SpanVerdict{s, r, "STREET_ADDRESS"};
    }
    if (number && (type == "NATIONAL_ID" || type == "STREET_ADDRESS" || type == "BANK_ACCOUNT" || type == "PHONE_NUMBER" ||
                   type == "PERSON" || type == "DATE_OF_BIRTH" || type == "PII")) {
      std::size_t p = e;
      for (int words = 0; words < 4 && p + 1 < text.size() && text[p] == U' ' && is_letter(text[p + 1]); ++words) {
        std::size_t q = p + 1;
        while (q < text.size() && (is_letter(text[q]) || text[q] == U'\'' || text[q] == U'-')) ++q;
        const Tok w{p + 1, q};
        if (in_set(words::street_words(), text, w) && !in_set(words::states(), text, w) && words > 0)
          return SpanVerdict{s, q, "STREET_ADDRESS"};
        if (in_set(words::never_name(), text, w)) break;
        p = q;
      }
    }
  }
  // Versions, hashes and mail without an '@' are no value of any kind.
  if (product_version(platform::trim(whole)) || commit_hash(platform::trim(whole))) return std::nullopt;
  if (measure(platform::trim(whole))) return std::nullopt;
  if (type == "EMAIL" && whole.find(U'@') == std::u32string_view::npos) {
    // 'www.teuvoekman.com.au': a web address, typed as one.
    const std::u32string_view t = platform::trim(whole);
    const std::size_t dot = t.find(U'.');
    const std::size_t last = t.rfind(U'.');
    std::size_t letters_after = 0;
    for (std::size_t i = last + 1; i < t.size() && is_letter(t[i]); ++i) ++letters_after;
    // 'C.F.R' is an abbreviation: a domain has a label of three letters and a
    // top level of two.
    if (dot != std::u32string_view::npos && dot >= 3 && letters_after >= 2 &&
        t.find(U' ') == std::u32string_view::npos) {
      // A public body's, a university's or a project's site names no one.
      std::u32string host = platform::lower(t.substr(0, std::min(t.find(U'/'), t.size())));
      for (std::u32string_view pub : {U".gov", U".gov.au", U".gov.uk", U".govt.nz", U".gc.ca", U".edu", U".edu.au",
                                      U".ac.uk", U".ac.nz", U".org", U".int"})
        if (host.ends_with(pub)) return std::nullopt;
      return SpanVerdict{s, e, "URL"};
    }
    return std::nullopt;
  }
  if (is_address_type(type) && !std::any_of(whole.begin(), whole.end(), is_letter) &&
      digit_count(whole) >= 5)
    return SpanVerdict{s, e, "REFERENCE_NUMBER"};  // '303-58289' is no address
  if (is_address_type(type) && toks.size() == 1 && has_digit(whole) && digit_count(whole) >= 2 &&
      std::any_of(whole.begin(), whole.end(), is_letter) && !(located && e < text.size() && text[e] == U' '))
    return SpanVerdict{s, e, "PII"};  // 'KAJ582', '4CC0FE': a code, not an address

  if (is_org_type(type)) {
    // An organisation's name stands on one line: over several, the line with
    // the legal form is the name ('Claims Officer' / 'Harbourside Pty Ltd').
    if (whole.find(U'\n') != std::u32string_view::npos) {
      std::size_t a = toks.size();
      for (std::size_t i = 0; i < toks.size(); ++i)
        if (in_set(words::legal_forms(), text, toks[i])) a = i;
      if (a == toks.size()) return std::nullopt;
      std::size_t b = a;
      while (b + 1 < toks.size() && text.substr(toks[b].e, toks[b + 1].s - toks[b].e).find(U'\n') ==
                                        std::u32string_view::npos)
        ++b;
      while (a > 0 && text.substr(toks[a - 1].e, toks[a].s - toks[a - 1].e).find(U'\n') ==
                          std::u32string_view::npos)
        --a;
      narrow(a, b + 1);
    }
    // 'SYDNEY (Reuters': a dateline before an opened bracket is no part of it.
    const std::u32string_view v = text.substr(s, e - s);
    const std::size_t open = v.rfind(U'(');
    if (open != std::u32string_view::npos && v.find(U')', open) == std::u32string_view::npos) {
      std::size_t a = 0;
      while (a < toks.size() && toks[a].s < s + open) ++a;
      if (a == toks.size()) return std::nullopt;
      narrow(a, toks.size());
      s = toks[0].s;
    }
  }

  const bool wordy = is_name_type(type) || is_org_type(type) || is_address_type(type);
  if (wordy) {
    // Words that never name anyone go off both ends ('Thanks Priya', 'your',
    // 'Kind regards').
    // An initial before a capitalised word ('A Torrent', 'I. Ouwerkerk') is
    // no article or pronoun.
    const auto initial = [&](std::size_t i) {
      if (toks[i].e - toks[i].s != 1 || !is_upper(text[toks[i].s]) || i + 1 >= toks.size()) return false;
      return text[toks[i].e] == U'.' || is_upper(text[toks[i + 1].s]) || in_set(words::particles(), text, toks[i + 1]);
    };
    std::size_t a = 0, b = toks.size();
    while (a < b && in_set(words::never_name(), text, toks[a]) && !initial(a)) ++a;
    while (b > a && in_set(words::never_name(), text, toks[b - 1])) --b;
    if (a == b) return std::nullopt;
    if (a > 0 || b < toks.size()) narrow(a, b);
  }
  if (!shape_ok(text, s, e, toks, type)) {
    // Capitalised words the tagger took for an address ('Adebayo-Whitmore
    // B. Chatterjee', 'Tollan') are judged as the name they more likely are.
    if (is_address_type(type) && !has_digit(text.substr(s, e - s)) &&
        std::all_of(toks.begin(), toks.end(), [&](Tok t) { return is_upper(text[t.s]); }))
      return judge(text, s, e, "PERSON", located);
    return std::nullopt;
  }

  if (is_date_type(type)) {
    const std::u32string_view v = text.substr(s, e - s);
    const bool month = std::any_of(toks.begin(), toks.end(), [&](Tok t) { return in_set(words::months(), text, t); });
    const bool other_letters = std::any_of(toks.begin(), toks.end(), [&](Tok t) {
      const std::u32string_view w = word_of(t);
      return std::any_of(w.begin(), w.end(), is_letter) && !in_set(words::months(), text, t) &&
             !in_set(words::date_words(), text, t) && !ordinal(w);
    });
    // 'HX-4471902': an identifier the tagger took for a date.
    const bool wordy_letters = std::any_of(toks.begin(), toks.end(), [&](Tok t) {
      const std::u32string_view w = word_of(t);
      return w.size() >= 3 && !has_digit(w) && common_word(w) && !in_set(words::months(), text, t) &&
             !in_set(words::date_words(), text, t);
    });
    if (other_letters && !month && wordy_letters) return std::nullopt;  // '41.902Z WARN'
    if (toks.size() == 1 && digit_count(v) == 1 && std::count_if(v.begin(), v.end(), is_letter) >= 4 && is_upper(v[0]))
      return judge(text, s, e, "PERSON", located);  // 'GIACINT0': a name misread
    if (other_letters && !month) {
      if (digit_count(v) >= 3) return SpanVerdict{s, e, "REFERENCE_NUMBER"};
      if (digit_count(v) == 2) return SpanVerdict{s, e, "PII"};
      return std::nullopt;
    }
    const std::vector<int> ys = years_in(v);
    const bool cue = located && birth_cue(text, s);
    // A birth date has a year: '2 November' alone is the date of something.
    // Figures that are no date at all ('1351 9844', the tagger's halves of a
    // phone number typed apart) are still a number of someone's.
    if (ys.empty() && numeric_groups(v) < 3 && !cue) {
      if (month || digit_count(v) < 6) return std::nullopt;
      return SpanVerdict{s, e, digit_count(v) >= 8 && digit_count(v) <= 12 ? "PHONE_NUMBER" : "REFERENCE_NUMBER"};
    }
    // 'on 2 November 2026': a date this recent, with nothing about a birth
    // before it, is the date of a letter or an event.
    if (located && !ys.empty() && !cue && *std::min_element(ys.begin(), ys.end()) >= this_year() - 1)
      return std::nullopt;
  }

  if (is_name_type(type) && whole.find(U'\n') != std::u32string_view::npos) {
    // A name wrapped over lines is one name only when every line could be
    // one: 'Priya Raman' / 'Claims Officer' is a name and a role, and the
    // lines are judged on their own.
    std::size_t from = 0;
    for (std::size_t i = 1; i <= toks.size(); ++i) {
      const bool line_end = i == toks.size() ||
                            text.substr(toks[i - 1].e, toks[i].s - toks[i - 1].e).find(U'\n') != std::u32string_view::npos;
      if (!line_end) continue;
      const bool plain = std::all_of(toks.begin() + static_cast<std::ptrdiff_t>(from),
                                     toks.begin() + static_cast<std::ptrdiff_t>(i), [&](Tok t) {
                                       const std::u32string_view w = word_of(t);
                                       return common_word(w) || never_name_word(w) || in_set(words::titles(), text, t);
                                     });
      // One ordinary word on a line may be the rest of a hyphenated name
      // ('Mccarty, E-' / 'man'); two are a role or a heading.
      std::size_t back = toks[from].s;
      while (back > s && platform::is_space(text[back - 1])) --back;
      const bool hyphenated = from > 0 && back > s && text[back - 1] == U'-';
      std::size_t line_stop = toks[i - 1].e;
      while (line_stop < text.size() && text[line_stop] != U'\n') ++line_stop;
      const bool line_goes_on = !tokens_in(text, toks[i - 1].e, line_stop).empty();
      const bool role = i - from >= 2 || (!hyphenated && (line_goes_on || in_set(words::never_name(), text, toks[from])));
      if (plain && role) return std::nullopt;
      from = i;
    }
  }
  if (is_name_type(type) && located && toks.size() >= 2 && in_set(words::thoroughfares(), text, toks.back())) {
    // '18 BAYÓN CIRCUIT' taken as a name: a number before a street's name
    // and its kind is an address.
    std::size_t p = s;
    while (p > 0 && (text[p - 1] == U' ' || text[p - 1] == U'\t')) --p;
    std::size_t q = p;
    while (q > 0 && (is_digit(text[q - 1]) || is_letter(text[q - 1]) || text[q - 1] == U'/')) --q;
    if (q < p && is_digit(text[q]) && (q == 0 || !is_letter(text[q - 1])))
      return SpanVerdict{q, e, "STREET_ADDRESS"};
  }
  if (is_name_type(type)) {
    // A name never runs over a blank line ('VIC' / '' / 'SECTION B').
    if (text.substr(s, e - s).find(U"\n\n") != std::u32string_view::npos) return std::nullopt;
    // Nor over a table's column gap: 'Mira Tollan     Child' is a name and a
    // cell of its own, 'Drug     Qty     Prescriber' a table's head.
    for (std::size_t i = 1; i < toks.size(); ++i) {
      const std::u32string_view gap = text.substr(toks[i - 1].e, toks[i].s - toks[i - 1].e);
      if (gap.find(U'\t') != std::u32string_view::npos || gap.find(U"   ") != std::u32string_view::npos) {
        e = toks[i - 1].e;
        toks.resize(i);
        break;
      }
    }
    // Lower-case ordinary words at the ends are the sentence around a name
    // ('along Micklegate', 'Wandoan solar'); particles belong to it.
    std::size_t a = 0, b = toks.size();
    const auto plain = [&](std::size_t i) {
      std::size_t p = toks[i].s;
      while (p > 0 && (text[p - 1] == U' ' || text[p - 1] == U'\n')) --p;
      const bool continued = p > 0 && text[p - 1] == U'-' && p < toks[i].s;  // 'E-' / 'man'
      return is_lower(text[toks[i].s]) && common_word(word_of(toks[i])) && !in_set(words::particles(), text, toks[i]) &&
             !continued;
    };
    while (a < b && plain(a)) ++a;
    while (b > a && plain(b - 1)) --b;
    if (a == b) {
      if (std::all_of(toks.begin(), toks.end(), [&](Tok t) { return is_lower(text[t.s]); }) && located &&
          name_context(text, s, e))
        a = 0, b = toks.size();  // 'thanks grace': a name written small where one stands
      else
        return std::nullopt;
    }
    if (a > 0 || b < toks.size()) {
      s = toks[a].s;
      e = toks[b - 1].e;
      toks = std::vector<Tok>(toks.begin() + static_cast<std::ptrdiff_t>(a),
                              toks.begin() + static_cast<std::ptrdiff_t>(b));
    }
  }
  if (is_name_type(type) && located) {
    // 'Autumn Redcloud, Procurement Officer': the name, then its holder's role.
    for (std::size_t i = 1; i < toks.size(); ++i) {
      const std::u32string_view gap = text.substr(toks[i - 1].e, toks[i].s - toks[i - 1].e);
      if (gap.find(U',') == std::u32string_view::npos) continue;
      const bool role = std::all_of(toks.begin() + static_cast<std::ptrdiff_t>(i), toks.end(), [&](Tok t) {
        return common_word(word_of(t)) || never_name_word(word_of(t));
      });
      // 'Mendizábal, Floor' is a surname and a given name.
      if (role && (i >= 2 || toks.size() - i >= 2)) {
        e = toks[i - 1].e;
        toks.resize(i);
      }
      break;
    }
  }
  if (is_name_type(type)) {
    // 'Slim by Richard Kadrey': a word that never stands inside a name ends
    // what came before; the name is what follows it.
    for (std::size_t i = toks.size() - 1; i-- > 1;)
      if (in_set(words::never_name(), text, toks[i]) && !in_set(words::particles(), text, toks[i]) && is_lower(text[toks[i].s]) &&
          lower_of(text, toks[i]) != U"and" && lower_of(text, toks[i]) != U"of") {
        s = toks[i + 1].s;
        toks.erase(toks.begin(), toks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        break;
      }
    // 'Program.  Ancillary', 'Tuesday. Sunny', 'Len Pryor. Grant': a name
    // does not run over the end of a sentence (a full stop after a word, not
    // after an initial or a title). The name is what comes before it when
    // that holds a word no list knows, else what follows.
    for (std::size_t i = toks.size(); i-- > 1;) {
      const std::u32string_view gap = text.substr(toks[i - 1].e, toks[i].s - toks[i - 1].e);
      if (gap.find(U'.') == std::u32string_view::npos || toks[i - 1].e - toks[i - 1].s < 2 ||
          in_set(words::titles(), text, toks[i - 1]))
        continue;
      const bool named_before = std::any_of(toks.begin(), toks.begin() + static_cast<std::ptrdiff_t>(i), [&](Tok t) {
        return is_upper(text[t.s]) && !common_word(text.substr(t.s, t.e - t.s)) &&
               !never_name_word(text.substr(t.s, t.e - t.s));
      });
      if (named_before) {
        toks.resize(i);
        e = toks.back().e;
      } else {
        s = toks[i].s;
        toks.erase(toks.begin(), toks.begin() + static_cast<std::ptrdiff_t>(i));
      }
      break;
    }
    // 'Mereana Parata (General Medicine': what a bracket opens after a name is
    // its department or role, unless it is a name too ('CHIAMAKA (AMAKA) EZE').
    for (std::size_t i = 1; i < toks.size(); ++i) {
      if (text.substr(toks[i - 1].e, toks[i].s - toks[i - 1].e).find(U'(') == std::u32string_view::npos) continue;
      if (std::all_of(toks.begin() + static_cast<std::ptrdiff_t>(i), toks.end(),
                      [&](Tok t) { return common_word(text.substr(t.s, t.e - t.s)); })) {
        toks.resize(i);
        e = toks.back().e;
      }
      break;
    }
    // 'Cardel Jones 3-0': figures after or before a name are not part of it.
    const auto figures = [&](Tok t) {  // '3-0', '1742'; not 'WALLI5', a name misread
      const std::u32string_view w = text.substr(t.s, t.e - t.s);
      return digit_count(w) > static_cast<std::size_t>(std::count_if(w.begin(), w.end(), is_letter));
    };
    while (toks.size() > 1 && figures(toks.back())) {
      toks.pop_back();
      e = toks.back().e;
    }
    while (toks.size() > 1 && has_digit(text.substr(toks.front().s, toks.front().e - toks.front().s)) &&
           !std::any_of(text.begin() + static_cast<std::ptrdiff_t>(toks.front().s),
                        text.begin() + static_cast<std::ptrdiff_t>(toks.front().e), is_letter)) {
      toks.erase(toks.begin());
      s = toks.front().s;
    }
    // A role before a name is a cue, not part of it: the value starts after it.
    while (toks.size() > 1 && in_set(words::roles(), text, toks.front()) && is_upper(text[toks[1].s])) {
      toks.erase(toks.begin());
      s = toks.front().s;
    }
    std::vector<Tok> words;
    for (Tok t : toks)
      if (!in_set(words::titles(), text, t) && !in_set(words::roles(), text, t)) words.push_back(t);
    if (words.empty()) return std::nullopt;
    // A dose or a drug is no name ('Perindopril 5mg', 'Metformin').
    if (std::any_of(words.begin(), words.end(), [&](Tok t) { return measure(word_of(t)) || drug_name(word_of(t)); }))
      return std::nullopt;
    if (words.size() == 1 && word_shape(word_of(words[0]))) return std::nullopt;
    // A short word in capitals alone is an acronym or a ticker ('GPL', 'BHP',
    // 'TLS'), unless it stands as a name ('Dear Mr LEE').
    const bool acronym = std::all_of(words.begin(), words.end(), [&](Tok t) {
      const std::u32string_view w = word_of(t);
      return w.size() >= 2 && w.size() <= 4 && all_caps(w) && !std::any_of(w.begin(), w.end(), is_digit);
    });
    // Without a vowel it is no name ('GPL', 'TLS'); with one only a listed
    // ticker is taken for one ('QAN', 'WES'): 'RESI', 'LEE' stay names.
    const auto vowelless = [&](Tok t) {
      const std::u32string low = lower_of(text, t);
      return low.find_first_of(U"aeiou") == std::u32string::npos;
    };
    const auto ticker = [&](Tok t) { return is_public_org(lower_of(text, t)); };
    if (acronym && located && word_of(words.back()).size() >= 3 && !name_context(text, s, e) &&
        std::any_of(words.begin(), words.end(), [&](Tok t) { return vowelless(t) || ticker(t); }) &&
        words.size() <= 2)
      return std::nullopt;
    // A name has no figures: 'http-nio-8080-exec-4', '22 INFO'. A single
    // word of letters and digits is an account name ('jsmith2').
    std::size_t digits = 0;
    for (Tok t : words) digits += digit_count(word_of(t));
    if (digits > 0) {
      const std::u32string_view w0 = word_of(words[0]);
      const std::size_t letters0 = static_cast<std::size_t>(std::count_if(w0.begin(), w0.end(), is_letter));
      if (words.size() == 1 && digits <= 4 && std::any_of(w0.begin(), w0.end(), is_lower) && !is_upper(w0[0]))
        return SpanVerdict{s, e, "USERNAME"};
      // 'PHIL0MENA', 'ADAL8ERT': a name read with one figure for a letter.
      const bool misread = digits == 1 && letters0 >= 2 && is_letter(w0[0]) && is_upper(w0[0]);
      if (words.size() == 1 && !misread) {
        // 'KAJ582', '7EG9AG': a code of letters and figures.
        if (letters0 > 0 && digits >= 2) return SpanVerdict{s, e, "PII"};
        return std::nullopt;
      }
      if (digits >= 2) return std::nullopt;
    }
    const bool all_words = std::all_of(words.begin(), words.end(), [&](Tok t) {
      const std::u32string_view w = word_of(t);
      return common_word(w) || never_name_word(w) || words::name_places().count(platform::lower(w)) != 0;
    });
    // An initial with a surname ('R. Tupou', 'S. Warne') is a name's form.
    // 'A PARTICULAR PURPOSE' is none: the word after the letter is ordinary,
    // in capitals, and no full stop marks the letter as an initial.
    // 'D. Preserve', 'A. Use' at the head of a line are the items of a list.
    const bool list_item = words.size() == 2 && words[0].e - words[0].s == 1 && text[words[0].e] == U'.' &&
                           common_word(word_of(words[1])) && !in_set(words::word_names(), text, words[1]) &&
                           (words[0].s == 0 || text[words[0].s - 1] == U'\n' ||
                            (located && sentence_start(text, words[0].s)));
    if (list_item) return std::nullopt;
    const bool initialled = words.size() >= 2 && words[0].e - words[0].s == 1 && is_upper(text[words[0].s]) &&
                            (text[words[0].e] == U'.' || !common_word(word_of(words[1])) ||
                             (words.size() == 2 && !all_caps(word_of(words[1])) &&
                              text.substr(words[0].e, words[1].s - words[0].e).find(U'-') == std::u32string_view::npos &&
                              word_of(words[1]).find(U'-') == std::u32string_view::npos));
    // A name is written with a capital, or at least stands where one would
    // ('thanks priya'); 'noncommercially', 'hereof' stand nowhere of the kind.
    const bool capitalised = std::all_of(words.begin(), words.end(), [&](Tok t) { return is_upper(text[t.s]); });
    const bool lower_only = std::none_of(words.begin(), words.end(), [&](Tok t) { return is_upper(text[t.s]); });
    if (located && lower_only && !name_context(text, s, e)) return std::nullopt;
    // One letter is no name.
    if (words.size() == 1 && word_of(words[0]).size() < 2) return std::nullopt;
    // Two ordinary words or more ('GNU General Public License', 'Covered
    // Software') make a title or a heading, not a name, unless it stands as one.
    // A name ending in a trade or a legal form is an organisation's
    // ('LEVY MEDICAL CENTRE', 'COUSIN ACCOUNTING').
    if (words.size() >= 2 && (in_set(words::org_nouns(), text, words.back()) || in_set(words::legal_forms(), text, words.back())))
      return judge(text, s, e, "ORGANIZATION", located);
    // 'Telstra', 'Services Australia', 'Commonwealth Bank' taken for people.
    if (is_public_org(normalized_value(text.substr(s, e - s)))) return std::nullopt;
    std::size_t ordinary = 0;
    for (Tok t : words)
      ordinary += t.e - t.s >= 2 && common_word(word_of(t)) && !in_set(words::particles(), text, t) &&
                  !in_set(words::word_names(), text, t);
    if (located && !all_words && ordinary >= 2 && 2 * ordinary > words.size() && !name_context(text, s, e))
      return std::nullopt;
    if (all_words && located && !initialled) {
      // A name made of ordinary words or places ('Hope', 'Summer Grant',
      // 'Sydney') is one only where it is written and stands as a name.
      // A given name that is also a word, written with its capital inside a
      // sentence ('I'll ask Grace', 'cheers Will'), stands as a name.
      // Months stay months ('in June'); 'X-ray' is no 'Ray'.
      const bool word_name = std::all_of(words.begin(), words.end(), [&](Tok t) {
                               return in_set(words::word_names(), text, t) && !in_set(words::months(), text, t);
                             }) &&
                             !all_caps(word_of(words[0])) && !sentence_start(text, s) &&
                             text[s - 1] != U'-' && (e >= text.size() || text[e] != U'-');
      if (!capitalised || !(word_name || name_context(text, s, e) || surname_follows(text, e))) return std::nullopt;
    }
    if (located) {
      // '(Frank' + 'Osei-Mensah': a given name that is also a word, right
      // before a surname the detector kept.
      if (s >= 2 && text[s - 1] == U' ' && is_letter(text[s - 2]) && !common_word(word_of(words[0]))) {
        std::size_t q = s - 1;
        while (q > 0 && is_letter(text[q - 1])) --q;
        const Tok prev{q, s - 1};
        if (is_upper(text[q]) && in_set(words::word_names(), text, prev) &&
            all_caps(word_of(prev)) == all_caps(word_of(words[0])))
          s = q;
      }
      // 'T CABO' + 'OTTILIE' before it: a given name before a middle initial.
      if (words[0].e - words[0].s == 1 && words.size() >= 2 && s >= 2 && text[s - 1] == U' ' && is_letter(text[s - 2])) {
        std::size_t q = s - 1;
        while (q > 0 && is_letter(text[q - 1])) --q;
        const Tok prev{q, s - 1};
        if (q + 2 <= s - 1 && is_upper(text[q]) && !in_set(words::never_name(), text, prev) && !in_set(words::titles(), text, prev) &&
            !in_set(words::name_cues(), text, prev) && all_caps(word_of(prev)) == all_caps(word_of(words[1])) &&
            (q == 0 || !is_letter(text[q - 1])))
          s = q;
      }
      // 'J. Adeyemi' read as 'Adeyemi': the initials before it.
      for (;;) {
        std::size_t p = s;
        if (p >= 2 && text[p - 1] == U' ' && text[p - 2] == U'.') p -= 2;
        else if (p >= 1 && text[p - 1] == U' ') p -= 1;
        else break;
        if (p == 0 || !is_upper(text[p - 1]) || (p >= 2 && (is_letter(text[p - 2]) || is_digit(text[p - 2])))) break;
        s = p - 1;
      }
      // 'Ana' + 'de la Cruz': particles and the surname after them.
      for (std::size_t p = e;;) {
        if (p + 1 >= text.size() || text[p] != U' ' || !is_lower(text[p + 1])) break;
        std::size_t q = p + 1;
        while (q < text.size() && is_letter(text[q])) ++q;
        if (!in_set(words::particles(), text, Tok{p + 1, q})) break;
        p = q;
        if (p + 1 < text.size() && text[p] == U' ' && is_upper(text[p + 1])) {
          std::size_t r = p + 1;
          while (r < text.size() && word_char(text[r])) ++r;
          while (r > p + 1 && !is_letter(text[r - 1])) --r;
          e = r;
          break;
        }
      }
      // 'Nikolaos "Nick" Papadopoulos', 'CHIAMAKA (AMAKA) EZE': a nickname in
      // quotes or brackets, then the surname.
      if (e + 2 < text.size() && text[e] == U' ' &&
          (text[e + 1] == U'"' || text[e + 1] == U'(' || text[e + 1] == U'\u201C' || text[e + 1] == U'\'')) {
        const char32_t open = text[e + 1];
        const char32_t close = open == U'(' ? U')' : open == U'\u201C' ? U'\u201D' : open;
        std::size_t q = e + 2;
        while (q < text.size() && q < e + 24 && (is_letter(text[q]) || text[q] == U' ' || text[q] == U'-')) ++q;
        if (q < text.size() && text[q] == close && q > e + 2 && is_upper(text[e + 2]) && q + 2 < text.size() &&
            text[q + 1] == U' ' && is_upper(text[q + 2])) {
          std::size_t r = q + 2;
          while (r < text.size() && word_char(text[r])) ++r;
          while (r > q + 2 && !is_letter(text[r - 1])) --r;
          if (!in_set(words::never_name(), text, Tok{q + 2, r})) e = r;
        }
      }
      // 'David Snow said': a capitalised word right after a given name on the
      // same line is its surname, which the detector left out.
      std::size_t p = e;
      if (p + 1 < text.size() && text[p] == U' ' && is_upper(text[p + 1])) {
        std::size_t q = p + 1;
        while (q < text.size() && word_char(text[q])) ++q;
        while (q > p + 1 && !is_letter(text[q - 1])) --q;
        const Tok next{p + 1, q};
        const std::u32string_view w = word_of(next);
        const bool letters = !w.empty() && std::all_of(w.begin(), w.end(), [](char32_t c) {
          return is_letter(c) || c == U'\'' || c == U'\u2019';
        });
        // The case of the last capitalised word ('Lillemor von' + 'Coutts').
        Tok cap = words.back();
        for (Tok t : words)
          if (is_upper(text[t.s])) cap = t;
        const bool particle = in_set(words::particles(), text, words.back());
        const bool same_case = (is_upper(text[words.back().s]) || particle) &&
                               (all_caps(word_of(cap)) == all_caps(w));
        if (letters && w.size() >= 2 && same_case && !in_set(words::never_name(), text, next) &&
            !in_set(words::street_words(), text, next) && !in_set(words::legal_forms(), text, next) &&
            !in_set(words::months(), text, next) && !in_set(words::org_nouns(), text, next) &&
            !in_set(words::public_nouns(), text, next))
          e = q;
      }
    }
  }
  if (is_org_type(type)) {
    // An organisation is named by more than its legal form ('Pty Ltd') or
    // one ordinary word; a name of ordinary words only ('Claims Officer')
    // needs its legal form.
    const bool legal = std::any_of(toks.begin(), toks.end(), [&](Tok t) { return in_set(words::legal_forms(), text, t); });
    const bool all_legal = std::all_of(toks.begin(), toks.end(), [&](Tok t) { return in_set(words::legal_forms(), text, t); });
    const bool all_common = std::all_of(toks.begin(), toks.end(), [&](Tok t) {
      return common_word(word_of(t)) || never_name_word(word_of(t)) || in_set(words::legal_forms(), text, t);
    });
    // The trade names the organisation last ('Coastal Medical Centre'); alone
    // it is a word ('Legal').
    const bool trade = toks.size() >= 2 && in_set(words::org_nouns(), text, toks.back());
    if (all_legal || (all_common && !legal && !trade)) return std::nullopt;
    // 'Westmead Hospital', 'Cardiology department', 'Brisbane City Council':
    // public institutions stay.
    if (toks.size() >= 2 && in_set(words::public_nouns(), text, toks.back())) return std::nullopt;
    // 'INCLUDING BUT NOT LIMITED': a clause, not a name.
    if (std::any_of(toks.begin(), toks.end(), [&](Tok t) { return in_set(words::clause_words(), text, t); }))
      return std::nullopt;
  }
  if (is_address_type(type) && toks.size() == 1 && place_name(word_of(toks[0]))) return std::nullopt;
  if (is_address_type(type) && located) {
    // '478 COLE' + 'ROAD': the street word the detector left out.
    std::size_t p = e;
    while (p + 1 < text.size() && (text[p] == U' ' || text[p] == U'\n') && is_letter(text[p + 1])) {
      std::size_t q = p + 1;
      while (q < text.size() && is_letter(text[q])) ++q;
      if (!in_set(words::street_words(), text, Tok{p + 1, q}) || in_set(words::states(), text, Tok{p + 1, q})) break;
      // Over a line break only a street word that ends its line ('395 Chung' / 'Way').
      if (text[p] == U'\n' && q < text.size() && text[q] != U'\n') break;
      e = p = q;
    }
  }
  return SpanVerdict{s, e, type};
}

}  // namespace

std::optional<SpanVerdict> judge_span(std::u32string_view text, std::size_t s, std::size_t e,
                                      std::string_view type) {
  return judge(text, s, e, std::string(type), true);
}

std::optional<ValueVerdict> judge_value(std::u32string_view value, std::string_view type) {
  const auto v = judge(value, 0, value.size(), std::string(type), false);
  if (!v) return std::nullopt;
  return ValueVerdict{std::u32string(value.substr(v->s, v->e - v->s)), v->type};
}

std::vector<ProposalItem> judge_items(const std::vector<ProposalItem>& items) {
  std::vector<ProposalItem> out;
  out.reserve(items.size());
  for (const ProposalItem& it : items) {
    const std::string type = it.type.value_or("PII");
    const auto v = judge_value(platform::to_u32(it.text), type);
    if (!v) continue;
    std::optional<std::string> t = it.type;
    if (v->type != type) t = v->type;
    out.push_back({platform::to_utf8(v->value), t});
  }
  return out;
}

}  // namespace engine
