#include "engine/spans.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/org_gazetteer.h"
#include "engine/span_search.h"
#include "engine/value_judge.h"
#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {

namespace {

using platform::is_digit;
using platform::is_letter;
using platform::is_space;
using platform::to_u32;
using platform::to_utf8;

// ---- Type sets.

constexpr std::array<std::string_view, 1> SKIP_TYPES = {"COUNTRY"};
constexpr std::array<std::string_view, 4> ORG_TYPES = {"ORG", "ORG_PUBLIC", "ORG_PRIVATE",
                                                       "ORGANIZATION"};
constexpr std::array<std::string_view, 8> GEO_TYPES = {
    "GEO", "CITY", "STATE", "SUBURB", "ADDRESS", "LOCATION", "POSTCODE", "STREET_ADDRESS"};
constexpr std::array<std::string_view, 13> NUMERIC_TYPES = {
    "POSTCODE",        "VEHICLE_ID",      "CREDIT_CARD",     "NATIONAL_ID",
    "BANK_ACCOUNT",    "PHONE_NUMBER",    "IBAN_OR_SWIFT",   "COMPANY_NUMBER",
    "BUSINESS_NUMBER", "MEDICARE_NUMBER", "PASSPORT_NUMBER", "TAX_FILE_NUMBER",
    "REFERENCE_NUMBER"};
constexpr std::array<std::string_view, 1> SOFT_ID_TYPES = {"USERNAME"};
// The labels of identifiers on forms: the tagger sometimes takes the label of
// a value for a username ('TFN: ...'), and every occurrence of the label
// would go.
constexpr std::array<std::string_view, 24> SOFT_ID_LABELS = {
    "abn", "acn",  "arbn",  "bic",     "bsb",      "crn",  "dob",      "hin",
    "iban", "id",  "ip",    "login",   "nino",     "password", "pin",  "sin",
    "srn", "ssn",  "swift", "tfn",     "tin",      "user", "username", "usi"};
// NUMERIC_TYPES and SOFT_ID_TYPES, plus AGE and the dates and licences: a
// money composite of such a type keeps only runs of 5 or more digits.
constexpr std::array<std::string_view, 18> ID_LIKE_TYPES = {
    "POSTCODE",        "VEHICLE_ID",      "CREDIT_CARD",     "NATIONAL_ID",
    "BANK_ACCOUNT",    "PHONE_NUMBER",    "IBAN_OR_SWIFT",   "COMPANY_NUMBER",
    "BUSINESS_NUMBER", "MEDICARE_NUMBER", "PASSPORT_NUMBER", "TAX_FILE_NUMBER",
    "REFERENCE_NUMBER", "USERNAME",       "AGE",             "DATE",
    "DATE_OF_BIRTH",   "DRIVERS_LICENSE"};

// ---- Word sets, lower case, tested on lower-cased text.

// Filler answers.
constexpr std::array<std::string_view, 9> STOP = {"n/a", "na",   "no",   "or",      "and",
                                                  "the", "yes", "none", "provided"};
// Public institutions, exact match only.
constexpr std::array<std::string_view, 17> PUBLIC_ORGS_ALLOW = {
    "commonwealth bank", "australian taxation office", "commonwealth bank of australia",
    "asx",    "ato",     "cba",       "asic",   "msci",      "mygov",      "nasdaq",
    "vaneck", "ishares", "nabtrade",  "vanguard", "blackrock", "betashares", "centrelink"};
// States, territories and the country, exact match only.
constexpr std::array<std::string_view, 17> PUBLIC_GEO_ALLOW = {
    "new south wales", "south australia", "western australia", "northern territory",
    "australian capital territory", "nt", "sa", "wa", "act", "nsw", "qld", "tas", "vic",
    "tasmania", "victoria", "australia", "queensland"};
// Words that may stand lower-case inside a name.
constexpr std::array<std::string_view, 21> LEGAL_FORM = {
    "co",  "da",  "de",  "di",  "du",  "la",  "le",  "of",    "and",   "der",    "inc",
    "llc", "ltd", "plc", "pty", "the", "van", "von", "group", "trust", "limited"};
// Never taken as a single name token.
constexpr std::array<std::string_view, 107> NAME_TOKEN_STOP = {
    "al", "am", "an", "as", "at", "be", "by", "co", "cr", "do", "dr", "el", "ex", "he", "hi",
    "id", "if", "ii", "in", "is", "it", "iv", "ix", "jr", "md", "me", "mr", "ms", "mt", "my",
    "no", "of", "ok", "on", "or", "pg", "po", "re", "so", "sr", "st", "to", "up", "us", "vi",
    "we", "xi", "iii", "vii", "mrs", "and", "for", "her", "his", "may", "our", "the", "you",
    "your", "their", "fax", "date", "full", "info", "last", "mail", "name", "email", "first",
    "given", "phone", "title", "client", "detail", "holder", "middle", "mobile", "number",
    "account", "address", "company", "contact", "details", "surname", "customer", "applicant",
    "emergency", "beneficiary", "information", "january", "february", "march", "april", "june",
    "july", "august", "september", "october", "november", "december", "monday", "tuesday",
    "wednesday", "thursday", "friday", "saturday", "sunday"};
// Words of financial forms and statements that never make a run identifier-like.
constexpr std::array<std::string_view, 157> FORM_LABELS = {
    "actual", "after", "allowance", "allowances", "amount", "amounts", "and", "annual", "annum",
    "any", "assessable", "asset", "assets", "at", "average", "balance", "before", "brought",
    "budget", "by", "capital", "carried", "cash", "charge", "charges", "closing", "contribution",
    "contributions", "cost", "costs", "cr", "credit", "credits", "daily", "date", "debit",
    "debits", "deduction", "deductions", "deposit", "deposits", "description", "discount",
    "distribution", "distributions", "dividend", "dividends", "dr", "due", "estimate",
    "estimated", "expense", "expenses", "fee", "fees", "for", "foreign", "fortnightly", "forward",
    "franked", "franking", "from", "gain", "gains", "gross", "gst", "in", "income", "interest",
    "invoice", "is", "item", "items", "less", "levy", "liabilities", "liability", "loss",
    "losses", "maximum", "minimum", "month", "monthly", "net", "no", "number", "of", "offset",
    "offsets", "on", "opening", "or", "other", "our", "page", "paid", "payable", "payment",
    "payments", "per", "period", "plus", "price", "prices", "profit", "qty", "quantity",
    "quarter", "quarterly", "rate", "rates", "receipt", "receipts", "receivable", "received",
    "reference", "refund", "refundable", "rent", "rental", "revenue", "salary", "source",
    "statement", "sub", "subtotal", "summary", "super", "superannuation", "tax", "taxable",
    "taxes", "their", "this", "to", "total", "totals", "transfer", "transfers", "unfranked",
    "unit", "units", "unpaid", "value", "values", "variance", "wages", "weekly", "with",
    "withdrawal", "withdrawals", "withheld", "withholding", "year", "yearly", "your", "ytd"};

constexpr std::u32string_view MONEY_SYMBOLS = U"$€£";
constexpr std::size_t BR_WINDOW = 40;
constexpr std::u32string_view BR = U"<br>";

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

std::string lower8(std::u32string_view s) { return to_utf8(platform::lower(s)); }

std::size_t count_digits(std::u32string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_digit));
}
bool has_letter(std::u32string_view s) { return std::any_of(s.begin(), s.end(), is_letter); }

// Whole-token patterns of money composites and soft identifiers.
const platform::Regex& DECIMAL_TOK() {
  static const platform::Regex re(R"(\d+\.\d+)");
  return re;
}
// A dose or a measure ('5mg', '2.5 ml'): no username.
const platform::Regex& MEASURE_TOK() {
  static const platform::Regex re(R"((?i:\d+(?:\.\d+)?\s?(?:mg|mcg|µg|ml|mm|cm|km|kg|g|l|m)))");
  return re;
}
const platform::Regex& SHORT_NUM_TOK() {
  static const platform::Regex re(R"(\d{1,4})");
  return re;
}

std::u32string_view strip_chars(std::u32string_view s, std::u32string_view chars, bool left) {
  std::size_t b = 0, e = s.size();
  while (left && b < e && chars.find(s[b]) != std::u32string_view::npos) ++b;
  while (e > b && chars.find(s[e - 1]) != std::u32string_view::npos) --e;
  return s.substr(b, e - b);
}

// A token of a money composite that ends the current run.
bool figure_token(std::u32string_view tok) {
  std::u32string_view core = strip_chars(strip_chars(tok, U"()[]", true), U",;:", false);
  return core.empty() || is_money(core) || DECIMAL_TOK().full_match(core) ||
         SHORT_NUM_TOK().full_match(core);
}

bool identifier_like(const std::vector<std::u32string_view>& run, std::u32string_view joined,
                     std::string_view type) {
  if (count_digits(joined) >= 5) return true;
  if (in(ID_LIKE_TYPES, type) || run.size() > 5) return false;
  bool any_letter = false, distinctive = false;
  for (std::u32string_view tok : run) {
    const bool letters = has_letter(tok);
    any_letter = any_letter || letters;
    const std::string low = lower8(tok);
    if (!platform::is_upper(tok[0]) && !is_digit(tok[0]) && !in(LEGAL_FORM, low)) return false;
    if (letters && tok.size() >= 3 && !in(STOP, low) && !in(NAME_TOKEN_STOP, low) &&
        !in(FORM_LABELS, lower8(strip_chars(tok, U".,:;", true))))
      distinctive = true;
  }
  return any_letter && distinctive;
}

// The item's value as every step sees it: trimmed, link scheme removed.
std::u32string item_value(const ProposalItem& item) {
  return strip_link_prefix(platform::trim(std::u32string_view(to_u32(item.text))));
}

void append_hex(std::string& out, char prefix, char32_t c, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, width, static_cast<unsigned>(c));
  out += buf;
}

bool printable(char32_t c) {
  if (c == U' ') return true;
  std::string_view cat = platform::general_category(c);
  return !(cat == "Cc" || cat == "Cf" || cat == "Cs" || cat == "Co" || cat == "Cn" ||
           cat == "Zs" || cat == "Zl" || cat == "Zp");
}

// Step 7's tokens: maximal runs of at least two letters of any script, with
// the accents written after them. Runs of ASCII letters alone split 'Pérez'
// into 'P' and 'rez', so an accented surname standing alone elsewhere in the
// document was never taken.
std::vector<std::u32string> name_tokens_of(std::u32string_view v) {
  std::vector<std::u32string> out;
  auto mark = [](char32_t c) { return platform::general_category(c).starts_with('M'); };
  for (std::size_t i = 0; i < v.size();) {
    if (!platform::is_letter(v[i])) {
      ++i;
      continue;
    }
    std::size_t b = i, letters = 0;
    for (; i < v.size() && (platform::is_letter(v[i]) || mark(v[i])); ++i)
      if (platform::is_letter(v[i])) ++letters;
    if (letters >= 2) out.emplace_back(v.substr(b, i - b));
  }
  return out;
}

// Two lists of one value's occurrences as one: unchanged `a` when `b` adds
// nothing, else every span of either, overlapping ones joined, in order.
std::vector<RawSpan> span_union(std::vector<RawSpan> a, const std::vector<RawSpan>& b) {
  if (b.empty() || a == b) return a;
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  std::vector<RawSpan> out;
  for (const RawSpan& r : a)
    if (!out.empty() && r.first < out.back().second)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  return out;
}

// The spans of one collection, kept free of overlaps. A claim that overlaps
// claimed spans widens them to the union, under the type and value of the
// earliest of them: two values proposed over one stretch ("Anna Lee" and
// "Lee Ames" over "Anna Lee Ames") must both go whole, so no remainder of the
// one that came second stays readable.
class SpanUnion {
 public:
  // Claims [s, e). False when it is wholly covered already (nothing changes).
  bool claim(std::size_t s, std::size_t e, const std::string& type, const std::string& value) {
    // The claimed spans that overlap [s, e) are consecutive by start: those
    // starting before e, back to the first that ends after s.
    auto hi = by_start_.lower_bound(e);
    auto lo = hi;
    while (lo != by_start_.begin() && spans_[std::prev(lo)->second].end > s) --lo;
    if (lo == hi) {
      by_start_.emplace(s, spans_.size());
      spans_.push_back(Span{s, e, type, value});
      live_.push_back(true);
      return true;
    }
    const Span& first = spans_[lo->second];
    const Span& last = spans_[std::prev(hi)->second];
    const std::size_t us = std::min(s, first.start), ue = std::max(e, last.end);
    if (std::next(lo) == hi && us == first.start && ue == first.end) return false;
    std::size_t winner = lo->second;
    for (auto it = lo; it != hi; ++it) winner = std::min(winner, it->second);
    for (auto it = lo; it != hi; ++it)
      if (it->second != winner) live_[it->second] = false;
    by_start_.erase(lo, hi);
    spans_[winner].start = us;
    spans_[winner].end = ue;
    by_start_.emplace(us, winner);
    return true;
  }
  // The spans in the order first claimed.
  std::vector<Span> spans() const {
    std::vector<Span> out;
    for (std::size_t i = 0; i < spans_.size(); ++i)
      if (live_[i]) out.push_back(spans_[i]);
    return out;
  }

 private:
  std::vector<Span> spans_;
  std::vector<bool> live_;
  std::map<std::size_t, std::size_t> by_start_;  // start -> index of a live span
};

}  // namespace

std::string quoted_form(std::string_view value) {
  const std::u32string v = to_u32(value);
  const bool dq = v.find(U'\'') != std::u32string::npos && v.find(U'"') == std::u32string::npos;
  const char q = dq ? '"' : '\'';
  std::string out(1, q);
  for (char32_t c : v) {
    if (c == U'\\') out += "\\\\";
    else if (c == static_cast<char32_t>(q)) (out += '\\') += q;
    else if (c == U'\n') out += "\\n";
    else if (c == U'\r') out += "\\r";
    else if (c == U'\t') out += "\\t";
    else if (printable(c)) out += to_utf8(c);
    else if (c < 0x100) append_hex(out, 'x', c, 2);
    else if (c < 0x10000) append_hex(out, 'u', c, 4);
    else append_hex(out, 'U', c, 8);
  }
  out += q;
  return out;
}

bool keep(std::string_view value) {
  const std::u32string u = to_u32(value);
  const std::u32string_view v = platform::trim(std::u32string_view(u));
  if (v.size() < 2) return false;
  if (in(STOP, lower8(v))) return false;
  if (v.find_first_not_of(U"|-:= \t") == std::u32string_view::npos) return false;
  return !is_money(v);
}

bool valid_type(std::string_view value, std::string_view type) {
  const std::u32string u = to_u32(value);
  const std::u32string_view v = platform::trim(std::u32string_view(u));
  const bool bare_year = v.size() == 4 && (v.starts_with(U"19") || v.starts_with(U"20")) &&
                         is_digit(v[2]) && is_digit(v[3]);
  if (type == "DATE_OF_BIRTH") return !bare_year;
  const std::size_t digits = count_digits(u);
  if (type == "POSTCODE" && has_letter(u)) return digits >= 2;
  if (in(NUMERIC_TYPES, type)) return digits >= 3;
  // A PIN is four digits or more. A bare year is no PIN worth the damage:
  // every occurrence of the year in the document would go with it.
  if (in(SOFT_ID_TYPES, type) && !has_letter(u))
    return !DECIMAL_TOK().full_match(v) && digits >= 4 && !bare_year;
  if (in(SOFT_ID_TYPES, type))
    return !in(SOFT_ID_LABELS, lower8(v)) && !MEASURE_TOK().full_match(v);
  return true;
}

bool keep_typed(std::string_view value, std::string_view type) {
  if (in(SKIP_TYPES, type)) return false;
  const std::u32string nv = normalized_value(to_u32(value));
  if (in(ORG_TYPES, type)) {
    const std::string nv8 = to_utf8(nv);
    if (is_public_org(nv8, value)) return false;
    std::string squeezed = nv8;
    std::erase(squeezed, ' ');
    if (in(PUBLIC_ORGS_ALLOW, nv8) || in(PUBLIC_ORGS_ALLOW, squeezed)) return false;
  } else if (in(GEO_TYPES, type)) {
    if (in(PUBLIC_GEO_ALLOW, to_utf8(nv))) return false;
  }
  return valid_type(value, type);
}

std::vector<std::string> money_composite_parts(std::string_view value, std::string_view type) {
  std::vector<std::string> parts;
  const std::u32string v = to_u32(value);
  if (v.find_first_of(MONEY_SYMBOLS) == std::u32string::npos) return parts;
  std::vector<std::u32string_view> tokens = platform::split_on_space(v);
  if (tokens.size() < 2) return parts;
  tokens.emplace_back();  // a figure that ends the last run
  std::vector<std::u32string_view> run;
  for (std::u32string_view tok : tokens) {
    if (!figure_token(tok)) {
      run.push_back(tok);
      continue;
    }
    if (run.empty()) continue;
    std::u32string joined;
    for (std::u32string_view t : run) {
      if (!joined.empty()) joined += U' ';
      joined += t;
    }
    std::string joined8 = to_utf8(joined);
    if (keep(joined8) && identifier_like(run, joined, type)) parts.push_back(std::move(joined8));
    run.clear();
  }
  return parts;
}

std::vector<ProposalItem> expand_money_composites(const std::vector<ProposalItem>& items) {
  std::vector<ProposalItem> out;
  out.reserve(items.size());
  for (const ProposalItem& item : items) {
    const std::string v = to_utf8(item_value(item));
    std::vector<std::string> parts;
    if (!v.empty() && !keep(v)) parts = money_composite_parts(v, item.type.value_or("PII"));
    if (parts.empty()) {
      out.push_back(item);
      continue;
    }
    for (std::string& p : parts) {
      ProposalItem copy = item;
      copy.text = std::move(p);
      out.push_back(std::move(copy));
    }
  }
  return out;
}

DigitIndex digit_index(std::u32string_view text) {
  DigitIndex out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_digit(text[i])) continue;
    out.digits += text[i];
    out.dmap.push_back(i);
  }
  return out;
}

std::optional<RawSpan> numeric_digit_span(std::string_view value, std::u32string_view text,
                                          std::u32string_view digits,
                                          const std::vector<std::size_t>& dmap,
                                          std::size_t min_digits) {
  std::u32string want;
  for (char32_t c : to_u32(value))
    if (is_digit(c)) want += c;
  if (want.empty() || want.size() < min_digits) return std::nullopt;
  const std::size_t at = digits.find(want);
  if (at == std::u32string_view::npos) return std::nullopt;
  const std::size_t s = dmap[at], e = dmap[at + want.size() - 1] + 1;
  if (s > 0 && is_digit(text[s - 1])) return std::nullopt;
  if (e < text.size() && is_digit(text[e])) return std::nullopt;
  return RawSpan{s, e};
}

std::optional<std::string> numeric_source_form(std::string_view value, std::u32string_view text,
                                               std::u32string_view digits,
                                               const std::vector<std::size_t>& dmap,
                                               std::size_t min_digits) {
  const std::optional<RawSpan> span = numeric_digit_span(value, text, digits, dmap, min_digits);
  if (!span) return std::nullopt;
  auto [s, e] = *span;
  const std::u32string_view run = text.substr(s, e - s);
  for (char32_t c : run)
    if (!is_digit(c) && !is_space(c) && std::u32string_view(U".,()/-").find(c) == std::u32string_view::npos)
      return std::nullopt;  // the digit string stitched separate numbers together
  if (is_money(run) || cuts_figure(text, s, e)) return std::nullopt;
  while (s > 0 && platform::is_word_char(text[s - 1])) --s;
  while (e < text.size() && platform::is_word_char(text[e])) ++e;
  return to_utf8(text.substr(s, e - s));
}

bool overlaps(RawSpan a, RawSpan b) { return a.first < b.second && b.first < a.second; }

bool Occupied::overlaps(std::size_t s, std::size_t e) const {
  // Among the claimed ranges that start before e, the last one ends latest.
  auto it = ranges_.lower_bound(RawSpan{e, 0});
  if (it == ranges_.begin()) return false;
  return std::prev(it)->second > s;
}

bool Occupied::claim(std::size_t s, std::size_t e) {
  if (overlaps(s, e)) return false;
  ranges_.emplace(s, e);
  return true;
}

bool add_span(std::vector<Span>& spans, Occupied& occupied, std::size_t s, std::size_t e,
              const std::string& type, const std::string& value) {
  if (!occupied.claim(s, e)) return false;
  spans.push_back(Span{s, e, type, value});
  return true;
}

namespace {

// Narrows [b, e) to its first and last letter or digit: a name glued to a
// "<br>" is the name alone ('Lin' of 'Lin,<br>'), its punctuation stays.
void trim_punctuation(std::u32string_view text, std::size_t& b, std::size_t& e) {
  const auto word_char = [&](std::size_t i) { return platform::is_letter(text[i]) || platform::is_digit(text[i]); };
  while (b < e && !word_char(b)) ++b;
  while (e > b && !word_char(e - 1)) --e;
}

}  // namespace

std::vector<RawSpan> br_adjacent(std::u32string_view text, std::size_t s, std::size_t e) {
  std::vector<RawSpan> out;
  s = std::min(s, text.size());
  e = std::min(std::max(e, s), text.size());
  // Before: the window ends with "<br>" (blanks around it allowed); the token
  // is the run of non-blanks just before, cut at the window's start.
  {
    const std::size_t w0 = s > BR_WINDOW ? s - BR_WINDOW : 0;
    std::size_t k = s;
    while (k > w0 && is_space(text[k - 1])) --k;
    if (k - w0 >= BR.size() && text.substr(k - BR.size(), BR.size()) == BR) {
      std::size_t m = k - BR.size();
      while (m > w0 && is_space(text[m - 1])) --m;
      std::size_t b = m;
      while (b > w0 && !is_space(text[b - 1])) --b;
      trim_punctuation(text, b, m);
      if (b < m) out.push_back({b, m});
    }
  }
  // After: the window begins with "<br>" (blanks around it allowed).
  {
    const std::size_t w1 = std::min(text.size(), e + BR_WINDOW);
    std::size_t k = e;
    while (k < w1 && is_space(text[k])) ++k;
    if (w1 - k >= BR.size() && text.substr(k, BR.size()) == BR) {
      k += BR.size();
      while (k < w1 && is_space(text[k])) ++k;
      std::size_t end = k;
      while (end < w1 && !is_space(text[end])) ++end;
      trim_punctuation(text, k, end);
      if (end > k) out.push_back({k, end});
    }
  }
  return out;
}

Collected collect_spans(const RawProposals& raw, std::u32string_view text,
                        const std::vector<std::size_t>& word_edges) {
  Collected out;
  const Normalized doc = normalize(text);
  // Every search reads the text as it is and, where words are stored in
  // pieces, as those pieces too; a value's occurrences are the union.
  const std::optional<Normalized> pieces = with_word_edges(doc, word_edges);
  auto find_all = [&](const std::vector<std::u32string>& values, std::optional<std::u32string_view> t) {
    std::vector<std::vector<RawSpan>> res = find_spans_many(doc, values, t);
    if (pieces) {
      std::vector<std::vector<RawSpan>> more = find_spans_many(*pieces, values, t);
      for (std::size_t i = 0; i < res.size(); ++i) res[i] = span_union(std::move(res[i]), more[i]);
    }
    return res;
  };
  // Built on first need: most proposals are found as they are.
  std::optional<DigitIndex> di;

  // Every search of one call goes through this memo: the same value is found
  // the same way in step 2 and in step 5.
  std::unordered_map<std::string, std::vector<RawSpan>> found;
  auto search = [&](const std::vector<std::string>& values) {
    std::vector<std::u32string> todo;
    std::vector<std::string> keys;
    std::unordered_set<std::string> queued;
    for (const std::string& v : values)
      if (!found.count(v) && queued.insert(v).second) {
        keys.push_back(v);
        todo.push_back(to_u32(v));
      }
    std::vector<std::vector<RawSpan>> res = find_all(todo, text);
    for (std::size_t i = 0; i < keys.size(); ++i) found.emplace(keys[i], std::move(res[i]));
  };

  // 2. Voting.
  struct Item {
    std::string value, type;
    std::vector<std::string> parts;
  };
  std::vector<Item> items;
  std::vector<std::string> all_parts;
  std::unordered_set<std::string> seen_parts;
  for (const ProposalRecord& rec : raw) {
    if (!rec.items) continue;
    for (const ProposalItem& it : *rec.items) {
      Item item{to_utf8(item_value(it)), it.type.value_or("PII"), {}};
      if (keep(item.value)) item.parts.push_back(item.value);
      else item.parts = money_composite_parts(item.value, item.type);
      for (const std::string& p : item.parts)
        if (seen_parts.insert(p).second) all_parts.push_back(p);
      items.push_back(std::move(item));
    }
  }
  search(all_parts);

  struct Key {
    std::string key;
    std::vector<std::pair<std::string, int>> votes;  // in first-voted order
  };
  std::vector<Key> keys;
  std::unordered_map<std::string, std::size_t> key_index;
  std::unordered_map<std::string, std::optional<std::string>> source_forms;
  for (const Item& item : items) {
    for (const std::string& part : item.parts) {
      std::string key = part;
      if (found[part].empty()) {
        auto sf = source_forms.find(part);
        if (sf == source_forms.end()) {
          if (!di) di = digit_index(text);
          sf = source_forms.emplace(part, numeric_source_form(part, text, di->digits, di->dmap)).first;
        }
        if (!sf->second) continue;
        key = *sf->second;
      }
      auto [at, fresh] = key_index.emplace(key, keys.size());
      if (fresh) keys.push_back({key, {}});
      auto& votes = keys[at->second].votes;
      auto v = std::find_if(votes.begin(), votes.end(),
                            [&](const auto& p) { return p.first == item.type; });
      if (v == votes.end()) votes.emplace_back(item.type, 1);
      else ++v->second;
    }
  }

  // 3. Proposals that did not become a value of their own.
  std::vector<std::string> dropped;
  for (const Item& item : items)
    if (!item.value.empty() && !key_index.count(item.value)) dropped.push_back(item.value);
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());

  // 4. One type per value by vote (ties to the first voted), then the type guards.
  struct Kept {
    std::string key, type;
    std::size_t length;
  };
  std::vector<Kept> kept;
  std::vector<std::string> rejected;
  for (const Key& k : keys) {
    const auto* best = &k.votes.front();
    for (const auto& v : k.votes)
      if (v.second > best->second) best = &v;
    if (keep_typed(k.key, best->first))
      kept.push_back({k.key, best->first, to_u32(k.key).size()});
    else
      rejected.push_back(quoted_form(k.key) + " (" + best->first + ")");
  }
  std::sort(rejected.begin(), rejected.end());
  dropped.insert(dropped.end(), rejected.begin(), rejected.end());
  out.dropped = std::move(dropped);

  // 5. Longest first, so a long value claims its extent before any value inside it.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.length > b.length; });
  {
    std::vector<std::string> need;
    for (const Kept& k : kept) need.push_back(k.key);
    search(need);
  }
  // A value whose occurrence only widens another's span is counted too: it
  // went from the text, and the survivor check must look for it.
  SpanUnion claimed;
  for (const Kept& k : kept) {
    int count = 0;
    // A one-word name that is also an ordinary word ('Summer', 'Hope') is
    // taken only where it is written with its capital, as the survivor check
    // counts a one-word name: 'summer storms' and 'hope for the best' stay.
    const std::u32string key32 = to_u32(k.key);
    const bool word_name = k.type == "PERSON" && k.key.find(' ') == std::string::npos && !key32.empty() &&
                           platform::is_upper(key32[0]) && common_word(key32);
    for (auto [s, e] : found[k.key]) {
      if (word_name && !platform::is_upper(text[s])) continue;
      if (claimed.claim(s, e, k.type, k.key)) ++count;
    }
    out.per_value.upsert(k.key, k.type).count = count;
  }

  // 6. Name parts glued into one table cell with "<br>".
  const std::vector<Span> persons = [&] {
    std::vector<Span> v = claimed.spans();
    std::erase_if(v, [](const Span& sp) { return sp.type != "PERSON"; });
    return v;
  }();
  for (const Span& sp : persons) {
    for (auto [s, e] : br_adjacent(text, sp.start, sp.end)) {
      std::string tok = to_utf8(text.substr(s, e - s));
      if (keep(tok) && claimed.claim(s, e, "PERSON", tok)) ++out.per_value.upsert(tok, "PERSON").count;
    }
  }

  // 7. Single tokens of full names, wherever they stand alone with a capital.
  std::vector<std::string> names;
  {
    std::unordered_set<std::string> seen;
    for (const Span& sp : claimed.spans())
      if (sp.type == "PERSON" && seen.insert(sp.value).second) names.push_back(sp.value);
    // A name that went only inside another value's widened span ('Mira
    // Tollan' in 'Mira Tollan Pty Ltd') still gives its tokens.
    for (const auto& [value, rec] : out.per_value)
      if (rec.type == "PERSON" && rec.count > 0 && seen.insert(value).second) names.push_back(value);
  }
  std::vector<std::vector<std::u32string>> name_tokens;
  std::vector<std::u32string> distinct_tokens;
  std::unordered_map<std::u32string, std::size_t> token_index;
  for (const std::string& name : names) {
    const std::u32string n = to_u32(name);
    std::vector<std::u32string> toks;
    if (count_digits(n) == 0 && n.find(U'\n') == std::u32string::npos &&
        platform::split_on_space(n).size() <= 5) {
      toks = name_tokens_of(n);
      if (toks.size() < 2) toks.clear();
      std::erase_if(toks, [](const std::u32string& t) { return in(NAME_TOKEN_STOP, lower8(t)); });
    }
    for (const std::u32string& t : toks)
      if (token_index.emplace(t, distinct_tokens.size()).second) distinct_tokens.push_back(t);
    name_tokens.push_back(std::move(toks));
  }
  // Without the raw text: neither figure nor money guard applies to a name.
  const std::vector<std::vector<RawSpan>> token_spans = find_all(distinct_tokens, std::nullopt);
  // A token already offered cannot gain a span the second time round: what it
  // was refused is still occupied, and what it took is now occupied too.
  std::vector<bool> offered(distinct_tokens.size(), false);
  for (const std::vector<std::u32string>& toks : name_tokens) {
    for (const std::u32string& tok : toks) {
      const std::size_t ti = token_index.at(tok);
      if (offered[ti]) continue;
      offered[ti] = true;
      const std::string tok8 = to_utf8(tok);
      for (auto [s, e] : token_spans[ti]) {
        // Only with its capital, as the surviving-value check counts a
        // one-word name: 'rose' is not the surname 'Rose', but 'NG' is 'Ng'.
        // (Taking only the exact spelling of a two-letter token left 'NG, JO'
        // in a copy that the check then refused.)
        if (!platform::is_upper(text[s])) continue;
        if (claimed.claim(s, e, "PERSON", tok8)) ++out.per_value.upsert(tok8, "PERSON").count;
      }
    }
  }
  out.spans = claimed.spans();
  return out;
}

}  // namespace engine
