#include "engine/regex_nets.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {
namespace {

using Validator = bool (*)(std::u32string_view);
// A look at the text around a match; false drops the match.
using ContextCheck = bool (*)(std::u32string_view text, const platform::Match& m);

struct NetPattern {
  platform::Regex re;
  const char* type;
  Validator validator;             // nullptr: the shape alone decides
  ContextCheck context = nullptr;  // nullptr: no look around
};

// Words after which a dotted quad is a version or a section number, not an
// address ('version 1.4.1.17', 'clause 2.1.3.4').
const platform::Regex& NUMBERING_WORD() {
  static const platform::Regex re(
      R"((?i:\b(?:v|ver|version|versions|release|rel|build|rev|revision|firmware|fw|update|patch|sections?|clauses?|paras?|paragraphs?|items?|rules?|regulations?|reg|ss?|cl|articles?|art|parts?|chapters?|schedules?|notes?|figures?|fig|tables?|steps?|appendix)\.?\s*(?:no\.?\s*)?$))");
  return re;
}

// A dotted quad standing for an address: not a version or section number,
// and not in the 0.x.x.x block that version numbers start with.
bool ipv4_context(std::u32string_view text, const platform::Match& m) {
  if (text[m.start()] == U'0' && text[m.start() + 1] == U'.') return false;
  // The 32 characters before it on its line.
  std::size_t back = m.start() > 32 ? m.start() - 32 : 0;
  const std::size_t nl = text.substr(back, m.start() - back).rfind(U'\n');
  if (nl != std::u32string_view::npos) back += nl + 1;
  return !NUMBERING_WORD().contains(text.substr(back, m.start() - back));
}

// The order is part of the output: items come pattern by pattern.
const std::vector<NetPattern>& PATTERNS() {
  static const std::vector<NetPattern> patterns = {
      // Letters of any script on both sides ('tuğçe528@bigpond.com',
      // 'info@bücher.de'), underscores and apostrophes before the '@'
      // ('amara_al-hassan13@', "o'brien@"). A match starts only where a run of address
      // characters starts, so a long run without an '@' is read once, not
      // once per character.
      {platform::Regex(
           R"((?<![\p{L}\p{M}\p{N}._%+'\-])[\p{L}\p{M}\p{N}._%+'\-]+@[\p{L}\p{M}\p{N}.\-]+\.[\p{L}\p{M}]{2,})"),
       "EMAIL", nullptr},
      // A quad inside a longer dotted number ('1.2.3.4.5') is no address.
      {platform::Regex(
           R"(\b(?<!\d\.)(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b(?!\.\d))"),
       "IP_ADDRESS", nullptr, &ipv4_context},
      // Real address shapes only: eight groups, a compressed form with '::',
      // or a hardware address of six two-digit groups. Clock times
      // ('16:21:42') have none of these shapes.
      {platform::Regex(
           R"((?<![\w:])(?:(?:[0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4}|(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?|(?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}|(?:[0-9A-Fa-f]{2}-){5}[0-9A-Fa-f]{2})(?![\w:]))"),
       "IP_ADDRESS", &ipv6_ok},
      {platform::Regex(R"(\b(?:\d[ -]?){12,18}\d\b)"), "CREDIT_CARD", &luhn_ok},
      // Maestro also issues 12-digit cards.
      {platform::Regex(R"(\b(?:5[06-9]|6\d)\d{2}(?:[ -]?\d{4}){2}\b)"), "CREDIT_CARD", &luhn_ok},
      {platform::Regex(R"(\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){10,30}\b)"), "IBAN_OR_SWIFT", &iban_ok},
      {platform::Regex(R"(\b\d{3}-\d{2}-\d{4}\b)"), "NATIONAL_ID", nullptr},
      // Social security numbers spaced or unspaced, where the number can be
      // one (no area 000, 666 or 9xx, no group 00, no serial 0000).
      {platform::Regex(R"(\b\d{3}([ ]?)\d{2}\1\d{4}\b)"), "NATIONAL_ID", &ssn_ok},
      // National insurance numbers in either case, spaced or not.
      {platform::Regex(
           R"(\b(?i:[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z])[ ]?\d{2}[ ]?\d{2}[ ]?\d{2}[ ]?(?i:[A-D])\b)"),
       "NATIONAL_ID", nullptr},
      {platform::Regex(R"(\b\d{3}[- ]?\d{3}[- ]?\d{3}\b)"), "NATIONAL_ID", &luhn_ok},
      {platform::Regex(R"(\b[A-Z]{1,2}\d[A-Z\d]? ?\d[A-Z]{2}\b)"), "POSTCODE", nullptr},
      {platform::Regex(R"(\b[A-Z]\d[A-Z] ?\d[A-Z]\d\b)"), "POSTCODE", nullptr},
      {platform::Regex(R"(\b\d{5}-\d{4}\b)"), "POSTCODE", nullptr},
      // A sentence end ('... 1234. Next') stops the match; spaced digit
      // groups are absorbed greedily and trimmed back afterwards.
      {platform::Regex(
           R"(\+\d(?:[\d()]|-(?:[ ](?=[\d(]))?|[ ](?:-[ ]?)?(?=[\d(])|\.(?=\d)){7,}\d(?!\d|[.,]\d))"),
       "PHONE_NUMBER", &intl_phone_ok},
      // North American, with a leading '1' or '001' and a glued '(555)123'.
      {platform::Regex(
           R"((?<![\d+])(?:(?:001|1)[ \-.]?)?(?:\(\d{3}\)[ \-.]?|\(?\d{3}\)?[ \-.])\d{3}[ \-.]\d{4}(?!\d))"),
       "PHONE_NUMBER", nullptr},
      {platform::Regex(R"((?<!\d)\(?0\d{1,3}\)?[ \-.]?\d{3,4}[ \-.]?\d{3,4}(?!\d))"),
       "PHONE_NUMBER", nullptr},
      // UK numbers with a five-digit prefix: '07700 900779', '07700 900 297'.
      {platform::Regex(R"((?<![\d+])0\d{4}[ \-]?\d{3}[ \-]?\d{3}(?![ \-]?\d))"), "PHONE_NUMBER",
       nullptr},
      // French pairs: '01 23 45 67 89'.
      {platform::Regex(R"((?<![\d+])0[1-9](?:[ .\-]?\d{2}){4}(?![ .\-]?\d))"), "PHONE_NUMBER",
       nullptr},
      // German area code and subscriber number: '030 12345678', '089/1234567'.
      {platform::Regex(R"((?<![\d+])\(?0\d{2,4}\)?[ /\-]?\d{4,8}(?![ \-]?\d))"), "PHONE_NUMBER",
       nullptr},
      // Australian local numbers without their area code: '9876 5432'. Two
      // years ('2019-2020') are not one.
      {platform::Regex(
           R"((?<![\d)])(?<![\d)][ \-.])(?!(?:19|20)\d\d[ \-](?:19|20)\d\d)[2-9]\d{3}[ \-]\d{4}(?![ \-]?\d))"),
       "PHONE_NUMBER", nullptr},
  };
  return patterns;
}

// An extension after a phone number: ' x339', ' ext. 12', ', extension 4'.
const platform::Regex& EXTENSION() {
  static const platform::Regex re(R"([ ,]*(?i:x|ext\.?|extn\.?|extension)[ .:#]*\d{1,5}\b)");
  return re;
}

const platform::Regex& TFN() {
  static const platform::Regex re(R"(\b\d{3} ?\d{3} ?\d{2,3}\b)");
  return re;
}

// A money amount glued to the end of a phone match.
const platform::Regex& TRAILING_AMOUNT() {
  static const platform::Regex re(R"(\s+\d{1,3}(?:,\d{3})*\.\d{2}$)");
  return re;
}
// A last, space-separated group of 1 to 4 digits.
const platform::Regex& TRAILING_GROUP() {
  static const platform::Regex re(R"(\s+\d{1,4}$)");
  return re;
}
// A trunk prefix written in brackets, not counted against the digit limit.
const platform::Regex& TRUNK() {
  static const platform::Regex re(R"(\(0\))");
  return re;
}

constexpr std::size_t E164_MAX = 15;

// Country calling code -> most digits of the national significant number.
const std::map<std::u32string, std::size_t>& NSN_MAX() {
  static const std::map<std::u32string, std::size_t> table = {
      {U"1", 10},   {U"7", 10},   {U"20", 10},  {U"27", 9},   {U"30", 10},  {U"31", 9},
      {U"32", 9},   {U"33", 9},   {U"34", 9},   {U"36", 9},   {U"39", 11},  {U"40", 9},
      {U"41", 9},   {U"43", 13},  {U"44", 10},  {U"45", 8},   {U"46", 9},   {U"47", 8},
      {U"48", 9},   {U"49", 11},  {U"52", 10},  {U"54", 10},  {U"55", 11},  {U"56", 9},
      {U"60", 10},  {U"61", 9},   {U"62", 12},  {U"63", 10},  {U"64", 10},  {U"65", 8},
      {U"66", 9},   {U"81", 10},  {U"82", 10},  {U"84", 9},   {U"86", 11},  {U"90", 10},
      {U"91", 10},  {U"92", 10},  {U"94", 9},   {U"351", 9},  {U"352", 9},  {U"353", 9},
      {U"358", 12}, {U"372", 8},  {U"380", 9},  {U"420", 9},  {U"421", 9},  {U"852", 8},
      {U"853", 8},  {U"886", 9},  {U"966", 9},  {U"971", 9},  {U"972", 9},  {U"974", 8},
  };
  return table;
}

// The decimal digits of `s` (any script), as ASCII '0'..'9'.
std::u32string digits_of(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s) {
    if (!platform::is_digit(c)) continue;
    int v = u_charDigitValue(static_cast<UChar32>(c));
    if (v >= 0 && v <= 9) out.push_back(U'0' + static_cast<char32_t>(v));
  }
  return out;
}

std::u32string without_trunk(std::u32string_view s) { return TRUNK().replace_all(s, U""); }

// The most digits the number may hold: the calling code's digits plus its
// national maximum, or the E.164 maximum when no code is known.
std::size_t phone_limit(std::u32string_view cand) {
  const std::u32string d = digits_of(without_trunk(cand));
  for (std::size_t n = 3; n >= 1; --n) {
    if (d.size() < n) continue;
    auto it = NSN_MAX().find(d.substr(0, n));
    if (it != NSN_MAX().end()) return n + it->second;
  }
  return E164_MAX;
}

// The greedy international pattern can absorb a following number: drop
// trailing groups while the number holds more digits than its code allows.
std::u32string trim_group(std::u32string cand) {
  const std::size_t limit = phone_limit(cand);
  while (digits_of(without_trunk(cand)).size() > limit) {
    auto m = TRAILING_GROUP().search(cand);
    if (!m) break;
    cand.resize(m->start());
  }
  return cand;
}

std::u32string trim_phone(std::u32string cand) {
  if (auto m = TRAILING_AMOUNT().search(cand)) cand.resize(m->start());
  return trim_group(std::move(cand));
}

// The number trimmed from a phone match, with an extension written right
// after it ('555-123-4567 x339') taken along.
std::u32string with_extension(std::u32string_view text, const platform::Match& m,
                              std::u32string cand) {
  const std::size_t at = text.find(cand, m.start());
  if (at == std::u32string_view::npos || cand.empty()) return cand;
  if (auto ext = EXTENSION().match_at(text, at + cand.size()))
    cand = std::u32string(text.substr(at, ext->end() - at));
  return cand;
}

// The longest valid IBAN the candidate starts with, cut at its spaces: the
// pattern runs on into a following word ('... 00 BIC COBADEFF'), which no
// IBAN holds.
std::optional<std::u32string> iban_prefix(std::u32string cand) {
  for (;;) {
    if (iban_ok(cand)) return cand;
    const std::size_t sp = cand.rfind(U' ');
    if (sp == std::u32string::npos) return std::nullopt;
    cand.resize(sp);
  }
}

// Digit groups joined by single spaces or hyphens ('51 824 753 556'): the
// [start, end) range of each group in the text.
struct GroupRun {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
};

std::vector<GroupRun> digit_group_runs(std::u32string_view text) {
  std::vector<GroupRun> runs;
  GroupRun cur;
  auto flush = [&] {
    if (!cur.groups.empty()) runs.push_back(std::move(cur));
    cur = GroupRun{};
  };
  for (std::size_t i = 0; i < text.size();) {
    if (!platform::is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < text.size() && platform::is_digit(text[e])) ++e;
    const bool joined = !cur.groups.empty() && cur.groups.back().second + 1 == i &&
                        (text[i - 1] == U' ' || text[i - 1] == U'-');
    if (!joined) flush();
    cur.groups.emplace_back(i, e);
    i = e;
  }
  flush();
  return runs;
}

using Grouping = std::vector<std::size_t>;

// Calls fn with the text of every run of consecutive whole groups that stands
// on word boundaries, is not part of an international number, and is grouped
// as one of `layouts` ('51 824 753 556' as {2, 3, 3, 3}; 'N51824753556' is no
// business number). Only the groupings people write are taken, so a phone
// number's groups do not pass for an identifier by chance.
template <class Fn>
void for_each_window(std::u32string_view text, const GroupRun& run,
                     std::initializer_list<Grouping> layouts, Fn fn) {
  const auto& g = run.groups;
  for (std::size_t a = 0; a < g.size(); ++a) {
    const std::size_t s = g[a].first;
    if (s > 0 && (platform::is_word_char(text[s - 1]) || text[s - 1] == U'+')) continue;
    Grouping sizes;
    for (std::size_t b = a; b < g.size() && sizes.size() < 4; ++b) {
      sizes.push_back(g[b].second - g[b].first);
      if (std::find(layouts.begin(), layouts.end(), sizes) == layouts.end()) continue;
      const std::size_t end = g[b].second;
      if (end < text.size() && platform::is_word_char(text[end])) continue;
      fn(text.substr(s, end - s));
    }
  }
}

// ---- Labelled nets: a label, then its value within a short distance on the
// ---- same line or on the next line that holds text (a table's next row,
// ---- a form's value under its caption).

struct LabelledNet {
  platform::Regex label;
  platform::Regex value;
  const char* type;
};

constexpr std::size_t kLabelReach = 48;    // label end to value start, same line
constexpr std::size_t kValueMax = 40;      // longer than any labelled value
constexpr std::size_t kChainGap = 3;       // between values written one after the other
constexpr std::size_t kNextLineMax = 400;  // how much of the line below is read

const std::vector<LabelledNet>& LABELLED() {
  static const std::string month =
      "(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|"
      "sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)";
  static const std::vector<LabelledNet> nets = {
      {platform::Regex(R"((?i:\bBSB\b(?:\s*(?:no\b\.?|number\b|#))?))"),
       platform::Regex(R"((?<!\d)\d{3}[ \-]?\d{3}(?!\d))"), "BANK_ACCOUNT"},
      {platform::Regex(
           R"((?i:\b(?:(?:bank\s+)?(?:accounts?|acct|acc)\b|a/c)(?:\s*(?:no\b\.?|number\b|num\b|#))?|\b(?:member(?:ship)?|customer|client)\b(?:\s*(?:no\b\.?|number\b|#|id\b))?|\b(?:HIN|SRN|CRN)\b|\b(?:holder\s+identification|(?:security|securityholder|customer)\s+reference)\s+number\b))"),
       // Not a financial year ('2024-25', '2023-2024') or an ISO date.
       platform::Regex(
           R"((?<![\w$.,])(?!(?:19|20)\d\d-(?:\d\d|(?:19|20)\d\d)(?![\d\-])|\d{4}-\d\d-\d\d(?![\d\-]))(?:[A-Z]{1,3}[ \-]?)?\d(?:[ \-]?\d){4,11}[A-Z]?(?!\d|[.,]\d))"),
       "BANK_ACCOUNT"},
      {platform::Regex(
           R"((?i:\b(?:d\.?o\.?b\b\.?|date\s+of\s+birth\b|birth\s*date\b|born\b)))"),
       platform::Regex(
           "(?i:(?<![\\d/.\\-])(?:\\d{1,2}[/.\\-]\\d{1,2}[/.\\-](?:\\d{4}|\\d{2})|\\d{4}-\\d{1,2}-\\d{1,2}|"
           "\\d{1,2}(?:st|nd|rd|th)?[ \\-]?(?:of[ ])?" + month + "\\.?,?[ \\-]?(?:\\d{4}|'?\\d{2})|" +
           month + "\\.?[ ]\\d{1,2}(?:st|nd|rd|th)?,?[ ]\\d{4}|\\b" + month +
           "\\.?,?[ ]\\d{4})(?!\\d))"),
       "DATE_OF_BIRTH"},
      // The checked numbers again under their labels, without the check: a
      // mistyped or misread digit still leaves a tax file, Medicare, business
      // or card number that must go.
      {platform::Regex(R"((?i:\bTFN\b|\btax\s+file\s+(?:number\b|no\b\.?)))"),
       platform::Regex(R"((?<!\d)\d{3}[ \-]?\d{3}[ \-]?\d{2,3}(?!\d))"), "NATIONAL_ID"},
      {platform::Regex(R"((?i:\bmedicare\b(?:\s*card)?(?:\s*(?:no\b\.?|number\b|#))?))"),
       platform::Regex(R"((?<!\d)\d{4}[ \-]?\d{5}[ \-]?\d(?:[ \-/]?\d)?(?!\d))"),
       "MEDICARE_NUMBER"},
      {platform::Regex(R"((?i:\bA\.?B\.?N\b\.?|\baustralian\s+business\s+number\b))"),
       platform::Regex(R"((?<!\d)\d{2}[ \-]?\d{3}[ \-]?\d{3}[ \-]?\d{3}(?!\d))"), "BUSINESS_NUMBER"},
      {platform::Regex(R"((?i:\bA\.?C\.?N\b\.?|\bARBN\b|\baustralian\s+company\s+number\b))"),
       platform::Regex(R"((?<!\d)\d{3}[ \-]?\d{3}[ \-]?\d{3}(?!\d))"), "COMPANY_NUMBER"},
      {platform::Regex(R"((?i:\b(?:credit\s+|debit\s+)?card\b(?:\s*(?:no\b\.?|number\b|#))?))"),
       platform::Regex(R"((?<![\d$.,])\d(?:[ \-]?\d){11,18}(?!\d|[.,]\d))"), "CREDIT_CARD"},
      {platform::Regex(R"((?i:\bpassport\b(?:\s*(?:no\b\.?|number\b|#))?))"),
       platform::Regex(R"((?<!\w)(?:[A-Za-z]{1,2}\d{7}|\d{9})(?!\w))"), "PASSPORT_NUMBER"},
      // 'DL' only in capitals: lower case it is a unit.
      {platform::Regex(
           R"((?i:\b(?:driver'?s?\s+)?licen[cs]e\b(?:\s*(?:no\b\.?|number\b|#))?)|\bDL\b)"),
       platform::Regex(
           R"((?<!\w)(?:[A-Za-z]{1,2}\d{4,9}|\d{5,10}|\d{3}[ ]\d{3}[ ]\d{3}|\d{4}[ ]\d{4})(?!\w))"),
       "DRIVERS_LICENSE"},
  };
  return nets;
}

// ---- Australian localities: a suburb, a state and the postcode that the
// ---- state's range allows ('PADDINGTON NSW 2021', 'Mount Gambier, SA 5290').

const platform::Regex& LOCALITY() {
  static const platform::Regex re(
      R"((?<![\p{L}\p{M}\p{N}])((?:\p{Lu}[\p{L}\p{M}'’\-]*[ \t]){0,2}\p{Lu}[\p{L}\p{M}'’\-]+)\.?,?[ \t]+)"
      R"((NSW|VIC|QLD|SA|WA|TAS|NT|ACT|Vic|Qld|Tas)\.?,?[ \t]+(\d{4})(?![\d.,]\d|\d))");
  return re;
}

bool postcode_of_state(std::u32string_view state, std::u32string_view code) {
  int n = 0;
  for (char32_t c : code) n = n * 10 + static_cast<int>(c - U'0');
  const std::u32string st = platform::upper(state);
  if (st == U"NSW") return n >= 1000 && n <= 2999;
  if (st == U"ACT") return (n >= 200 && n <= 299) || (n >= 2600 && n <= 2639) || (n >= 2900 && n <= 2920);
  if (st == U"VIC") return (n >= 3000 && n <= 3999) || (n >= 8000 && n <= 8999);
  if (st == U"QLD") return (n >= 4000 && n <= 4999) || (n >= 9000 && n <= 9999);
  if (st == U"SA") return n >= 5000 && n <= 5999;
  if (st == U"WA") return n >= 6000 && n <= 6999;
  if (st == U"TAS") return n >= 7000 && n <= 7999;
  return n >= 800 && n <= 999;  // NT
}

// Words that start a phrase before a state, not a suburb ('The NSW 2023
// budget', 'Total SA 5000').
bool locality_word(std::u32string_view w) {
  static const std::set<std::u32string> kNot = {
      U"the", U"a", U"an", U"in", U"of", U"for", U"to", U"and", U"at", U"on", U"by", U"from",
      U"with", U"per", U"our", U"your", U"their", U"total", U"budget", U"election", U"state",
      U"government", U"financial", U"year", U"fy", U"act", U"section", U"schedule", U"form"};
  return !kNot.count(platform::lower(w));
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> locality_ranges(std::u32string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const platform::Match& m : LOCALITY().find_all(text)) {
    if (!postcode_of_state(m.str(text, 2), m.str(text, 3))) continue;
    // The suburb starts at its first word that can be part of a name.
    std::size_t s = m.groups[1]->first;
    const std::size_t suburb_end = m.groups[1]->second;
    while (s < suburb_end) {
      std::size_t e = s;
      while (e < suburb_end && text[e] != U' ' && text[e] != U'\t') ++e;
      if (locality_word(text.substr(s, e - s))) break;
      s = e;
      while (s < suburb_end && (text[s] == U' ' || text[s] == U'\t')) ++s;
    }
    if (s >= suburb_end) continue;
    out.push_back({s, m.end()});
  }
  return out;
}

namespace {

// A line that carries no value: blank, or a table rule ('|---|---|').
bool rule_line(std::u32string_view line) {
  for (char32_t c : line)
    if (!platform::is_space(c) && c != U'|' && c != U'-' && c != U':' && c != U'+' && c != U'=')
      return false;
  return true;
}

std::vector<ProposalItem> labelled_items(std::u32string_view text) {
  std::vector<ProposalItem> out;
  // Every search stays within a bounded window, so a document of many labels
  // and no values (or no line breaks) is not read once per label.
  auto newline_within = [&](std::size_t from, std::size_t span) -> std::optional<std::size_t> {
    const std::size_t at = text.substr(from, span).find(U'\n');
    if (at == std::u32string_view::npos) return std::nullopt;
    return from + at;
  };
  for (const LabelledNet& net : LABELLED()) {
    for (const platform::Match& label : net.label.find_all(text)) {
      const std::size_t window = std::min(text.size(), label.end() + kLabelReach + kValueMax);
      const std::optional<std::size_t> eol = newline_within(label.end(), window - label.end());
      if (auto v = net.value.search(text.substr(0, eol.value_or(window)), label.end());
          v && v->start() - label.end() <= kLabelReach) {
        out.push_back({platform::to_utf8(v->str(text)), std::string(net.type)});
        // Values written one after the other ('account 508-012 16864383').
        for (std::size_t at = v->end(); at < text.size();) {
          const std::size_t to = std::min(text.size(), at + kChainGap + kValueMax);
          auto next = net.value.search(text.substr(0, newline_within(at, to - at).value_or(to)), at);
          if (!next || next->start() - at > kChainGap) break;
          out.push_back({platform::to_utf8(next->str(text)), std::string(net.type)});
          at = next->end();
        }
        continue;
      }
      // The value under its label: every value on the next line that holds
      // text (blank lines and table rules are passed over).
      std::optional<std::size_t> nl = eol ? eol : newline_within(label.end(), kNextLineMax);
      for (int lines = 0; nl && lines < 3; ++lines) {
        const std::size_t from = *nl + 1;
        const std::optional<std::size_t> next = newline_within(from, kNextLineMax);
        const std::size_t to = next.value_or(std::min(text.size(), from + kNextLineMax));
        if (!rule_line(text.substr(from, to - from))) {
          for (const platform::Match& v : net.value.find_all(text.substr(0, to), from))
            out.push_back({platform::to_utf8(v.str(text)), std::string(net.type)});
          break;
        }
        nl = next;
      }
    }
  }
  return out;
}

}  // namespace

bool luhn_ok(std::u32string_view s) {
  const std::u32string d = digits_of(s);
  if (d.size() < 9) return false;
  int sum = 0;
  bool twice = false;
  for (auto it = d.rbegin(); it != d.rend(); ++it) {
    int v = static_cast<int>(*it - U'0');
    if (twice) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool iban_ok(std::u32string_view s) {
  std::u32string compact;
  for (char32_t c : s)
    if (!platform::is_space(c)) compact.push_back(c);
  compact = platform::upper(compact);
  static const platform::Regex shape(R"([A-Z]{2}\d{2}[A-Z0-9]{10,30})");
  if (!shape.full_match(compact)) return false;
  const std::u32string rotated = compact.substr(4) + compact.substr(0, 4);
  // The base-36 values written in decimal and read as one integer, reduced
  // digit by digit so the number never has to be held whole.
  int rem = 0;
  auto feed = [&rem](int digit) { rem = (rem * 10 + digit) % 97; };
  for (char32_t c : rotated) {
    if (c >= U'A' && c <= U'Z') {
      int v = static_cast<int>(c - U'A') + 10;
      feed(v / 10);
      feed(v % 10);
    } else {
      feed(u_charDigitValue(static_cast<UChar32>(c)));
    }
  }
  return rem == 1;
}

bool tfn_ok(std::u32string_view s) {
  static constexpr int kWeights[] = {1, 4, 3, 7, 5, 8, 6, 9, 10};
  const std::u32string d = digits_of(s);
  if (d.size() != 8 && d.size() != 9) return false;
  int sum = 0;
  for (std::size_t i = 0; i < d.size(); ++i) sum += static_cast<int>(d[i] - U'0') * kWeights[i];
  return sum % 11 == 0;
}

bool intl_phone_ok(std::u32string_view s) {
  const std::size_t n = digits_of(s).size();
  return n >= 8 && n <= 15;
}

bool ipv6_ok(std::u32string_view s) {
  if (s.find(U"::") == std::u32string_view::npos) return true;
  // A compressed address stands for eight groups, so it shows at most seven;
  // one with a single group ('::1') or no digit ('add::') says nothing.
  std::size_t groups = 0;
  bool digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != U':' && (i == 0 || s[i - 1] == U':')) ++groups;
    digit = digit || (s[i] >= U'0' && s[i] <= U'9');
  }
  return groups >= 2 && groups <= 7 && digit;
}

bool ssn_ok(std::u32string_view s) {
  const std::u32string d = digits_of(s);
  if (d.size() != 9) return false;
  const std::u32string_view area = std::u32string_view(d).substr(0, 3);
  if (area == U"000" || area == U"666" || area[0] == U'9') return false;
  return d.substr(3, 2) != U"00" && d.substr(5) != U"0000";
}

bool abn_ok(std::u32string_view s) {
  static constexpr int kWeights[] = {10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
  const std::u32string d = digits_of(s);
  if (d.size() != 11 || d[0] == U'0') return false;
  int sum = 0;
  for (std::size_t i = 0; i < 11; ++i)
    sum += (static_cast<int>(d[i] - U'0') - (i == 0 ? 1 : 0)) * kWeights[i];
  return sum % 89 == 0;
}

bool acn_ok(std::u32string_view s) {
  const std::u32string d = digits_of(s);
  if (d.size() != 9) return false;
  int sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += static_cast<int>(d[i] - U'0') * static_cast<int>(8 - i);
  return (10 - sum % 10) % 10 == static_cast<int>(d[8] - U'0');
}

bool medicare_ok(std::u32string_view s) {
  static constexpr int kWeights[] = {1, 3, 7, 9, 1, 3, 7, 9};
  const std::u32string d = digits_of(s);
  if (d.size() != 10 && d.size() != 11) return false;
  if (d[0] < U'2' || d[0] > U'6') return false;
  int sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += static_cast<int>(d[i] - U'0') * kWeights[i];
  return sum % 10 == static_cast<int>(d[8] - U'0');
}

std::vector<ProposalItem> net_items(std::u32string_view text) {
  std::vector<ProposalItem> out;
  std::set<std::pair<std::u32string, std::string>> seen;
  auto emit = [&](std::u32string cand, const std::string& type) {
    if (seen.emplace(cand, type).second) out.push_back({platform::to_utf8(cand), type});
  };

  for (const NetPattern& p : PATTERNS()) {
    const std::string type = p.type;
    for (const platform::Match& m : p.re.find_all(text)) {
      if (p.context != nullptr && !p.context(text, m)) continue;
      std::u32string cand(platform::trim(m.str(text)));
      if (type == "PHONE_NUMBER") cand = with_extension(text, m, trim_phone(std::move(cand)));
      if (type == "IBAN_OR_SWIFT") {
        if (auto valid = iban_prefix(cand)) emit(std::move(*valid), type);
        continue;
      }
      if (p.validator != nullptr && !p.validator(cand)) continue;
      emit(std::move(cand), type);
    }
  }
  for (const platform::Match& m : TFN().find_all(text)) {
    std::u32string cand(platform::trim(m.str(text)));
    if (tfn_ok(cand)) emit(std::move(cand), "NATIONAL_ID");
  }
  // Australian business, company and Medicare numbers, in whatever grouping
  // they are written: every run of consecutive digit groups of the right
  // length whose check digits hold.
  for (const GroupRun& run : digit_group_runs(text)) {
    for_each_window(text, run, {{11}, {2, 3, 3, 3}, {2, 9}, {3, 3, 3, 2}},
                    [&](std::u32string_view w) {
                      if (abn_ok(w)) emit(std::u32string(w), "BUSINESS_NUMBER");
                    });
    for_each_window(text, run, {{9}, {3, 3, 3}}, [&](std::u32string_view w) {
      if (acn_ok(w)) emit(std::u32string(w), "COMPANY_NUMBER");
    });
    // Ten digits, or eleven with the individual reference number.
    for_each_window(text, run, {{10}, {4, 5, 1}, {4, 6}, {11}, {4, 5, 1, 1}, {4, 5, 2}, {4, 6, 1}},
                    [&](std::u32string_view w) {
                      if (medicare_ok(w)) emit(std::u32string(w), "MEDICARE_NUMBER");
                    });
  }
  for (ProposalItem& it : labelled_items(text))
    if (seen.emplace(platform::to_u32(it.text), *it.type).second) out.push_back(std::move(it));
  return out;
}

}  // namespace engine
