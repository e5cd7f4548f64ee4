#include "engine/regex_nets.h"

#include <unicode/uchar.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {
namespace {

using Validator = bool (*)(std::u32string_view);

struct NetPattern {
  platform::Regex re;
  const char* type;
  Validator validator;  // nullptr: the shape alone decides
};

// The order is part of the output: items come pattern by pattern.
const std::vector<NetPattern>& PATTERNS() {
  static const std::vector<NetPattern> patterns = {
      {platform::Regex(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"), "EMAIL", nullptr},
      {platform::Regex(
           R"(\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b)"),
       "IP_ADDRESS", nullptr},
      // Also takes clock times with seconds and hardware addresses; the
      // compressed IPv6 form ('::') is deliberately not matched whole.
      {platform::Regex(R"(\b(?:[0-9A-Fa-f]{1,4}:){2,7}[0-9A-Fa-f]{1,4}\b)"), "IP_ADDRESS",
       nullptr},
      {platform::Regex(R"(\b(?:\d[ -]?){12,18}\d\b)"), "CREDIT_CARD", &luhn_ok},
      {platform::Regex(R"(\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){10,30}\b)"), "IBAN_OR_SWIFT", &iban_ok},
      {platform::Regex(R"(\b\d{3}-\d{2}-\d{4}\b)"), "NATIONAL_ID", nullptr},
      {platform::Regex(R"(\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z]\d{6}[A-D]\b)"), "NATIONAL_ID",
       nullptr},
      {platform::Regex(R"(\b\d{3}[- ]\d{3}[- ]\d{3}\b)"), "NATIONAL_ID", &luhn_ok},
      {platform::Regex(R"(\b[A-Z]{1,2}\d[A-Z\d]? ?\d[A-Z]{2}\b)"), "POSTCODE", nullptr},
      {platform::Regex(R"(\b[A-Z]\d[A-Z] ?\d[A-Z]\d\b)"), "POSTCODE", nullptr},
      {platform::Regex(R"(\b\d{5}-\d{4}\b)"), "POSTCODE", nullptr},
      // A sentence end ('... 1234. Next') stops the match; spaced digit
      // groups are absorbed greedily and trimmed back afterwards.
      {platform::Regex(
           R"(\+\d(?:[\d()]|-(?:[ ](?=[\d(]))?|[ ](?:-[ ]?)?(?=[\d(])|\.(?=\d)){7,}\d(?!\d|[.,]\d))"),
       "PHONE_NUMBER", &intl_phone_ok},
      {platform::Regex(R"((?<!\d)\(?\d{3}\)?[ \-.]\d{3}[ \-.]\d{4}(?!\d))"), "PHONE_NUMBER",
       nullptr},
      {platform::Regex(R"((?<!\d)\(?0\d{1,3}\)?[ \-.]?\d{3,4}[ \-.]?\d{3,4}(?!\d))"),
       "PHONE_NUMBER", nullptr},
  };
  return patterns;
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

std::vector<ProposalItem> net_items(std::u32string_view text) {
  std::vector<ProposalItem> out;
  std::set<std::pair<std::u32string, std::string>> seen;
  auto emit = [&](std::u32string cand, const std::string& type) {
    if (seen.emplace(cand, type).second) out.push_back({platform::to_utf8(cand), type});
  };

  for (const NetPattern& p : PATTERNS()) {
    const std::string type = p.type;
    for (const platform::Match& m : p.re.find_all(text)) {
      std::u32string cand(platform::trim(m.str(text)));
      if (type == "PHONE_NUMBER") cand = trim_phone(std::move(cand));
      if (p.validator != nullptr && !p.validator(cand)) continue;
      emit(std::move(cand), type);
    }
  }
  for (const platform::Match& m : TFN().find_all(text)) {
    std::u32string cand(platform::trim(m.str(text)));
    if (tfn_ok(cand)) emit(std::move(cand), "NATIONAL_ID");
  }
  return out;
}

}  // namespace engine
