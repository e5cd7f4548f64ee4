#include "engine/org_detect.h"

#include <string>
#include <unordered_set>

#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {
namespace {

using WordSet = std::unordered_set<std::string>;

// Horizontal whitespace: an organisation never spans a line break.
constexpr std::string_view H = R"([^\S\r\n]+)";

// Hard legal forms, matched in any letter case; the longer forms come first.
const std::string& FORM_HARD() {
  static const std::string forms =
      "Proprietary" + std::string(H) + R"(Limited|Pty\.?)" + std::string(H) + R"(Ltd\.?|Pty\.?)" +
      std::string(H) +
      R"(Limited|Pty\.?|Limited|Ltd\.?|Incorporated|Inc\.?|Corporation|Corp\.?|L\.?L\.?C\.?|LLP|P\.?L\.?C\.?|GmbH)";
  return forms;
}
// Short foreign forms, only as written: in other case they are ordinary words
// or units ('kg', 'ag', 'sa').
constexpr std::string_view FORM_CASED =
    R"(AG|KGaA|KG|OHG|NL|LP|Oyj|Oy|ApS|SARL|Bhd|S\.A\.?|S\.p\.A\.?|S\.r\.l\.?|B\.V\.?|BV|N\.V\.?)";
// A partnership tail after a form, taken whole: 'GmbH & Co. KG'.
constexpr std::string_view FORM_TAIL = R"((?:[^\S\r\n]+&[^\S\r\n]+(?i:Co\.?(?:[^\S\r\n]+(?:KGaA|KG|OHG))?))?)";
// Soft legal forms count only capitalised or wholly upper case: a lower-case
// 'trust' or 'fund' is ordinary prose.
constexpr std::string_view FORM_SOFT = "Trustee|Trust|Foundation|Fund";
constexpr std::string_view FORM_SOFT_UPPER = "TRUSTEE|TRUST|FOUNDATION|FUND";
// A name word starts with a capital of any script ('Østergaard', 'Élan').
constexpr std::string_view NAME_WORD = R"([\p{Lu}\p{Lt}][\w'’&.\-]*)";
// Lower-case particles of family names: 'van Luin', 'Da Costa de Souza'.
constexpr std::string_view PARTICLE = "(?:van|von|de|der|den|da|di|du|del|della|dos|das|la|le|ter|ten)";

// An optional particle, a name word, up to three further names, connectors
// or particles, then a legal form (with a partnership tail).
const platform::Regex& ENTITY_RE() {
  static const platform::Regex re = [] {
    const std::string h(H), name(NAME_WORD), particle(PARTICLE);
    // Connectors and particles ride along and do not count toward the three
    // further names ('Mei & Hamid Singh Family Trust').
    const std::string joiner = "(?:" + h + "(?:&|of|and|the|" + particle + "))*";
    return platform::Regex(R"(\b((?:)" + particle + h + ")?" + name + "(?:" + joiner + h + name +
                           "){0,3}" + joiner + h + "(?:(?:(?i:" + FORM_HARD() + ")|" +
                           std::string(FORM_CASED) + ")" + std::string(FORM_TAIL) + "|" +
                           std::string(FORM_SOFT) + "|" + std::string(FORM_SOFT_UPPER) +
                           R"(|&[^\S\r\n]+(?i:Co)\b\.?(?!\.?[^\S\r\n]*(?i:KG|OHG))))\b)");
  }();
  return re;
}

const WordSet& ENTITY_ANCHORS() {
  static const WordSet s = {"inc",     "llc",        "llp",         "ltd",        "plc",
                            "pty",     "corp",       "fund",        "gmbh",       "trust",
                            "limited", "trustee",    "foundation",  "corporation", "proprietary",
                            "incorporated", "ag",    "kg",          "kgaa",       "ohg",
                            "nl",      "lp",         "oy",          "oyj",        "aps",
                            "sarl",    "bhd",        "bv",          "nv",         "sa",
                            "spa",     "srl"};
  return s;
}

const WordSet& ORG_STOP() {
  static const WordSet s = {"a",       "an",       "at",      "by",       "co",       "in",
                            "of",      "on",       "or",      "to",       "and",      "for",
                            "the",     "fund",     "funds",   "group",    "trust",    "company",
                            "holding", "trustee",  "holdings", "partners", "partnership"};
  return s;
}

// Words that start a sentence or a heading and never a name: the grammar of
// sentences ('Does', 'The', 'Our') and the captions of documents ('Annual
// Financial Report Of', 'Tax Invoice From'). Only these are trimmed off the
// front of a candidate; the other boilerplate words are also real names
// ('Bond', 'Capital Partners', 'Net Zero', 'New Hope').
const WordSet& TRIMMED() {
  static const WordSet s = {
      "is", "are", "was", "were", "be", "been", "being", "this", "that", "these", "those", "it",
      "its", "their", "his", "her", "our", "your", "my", "we", "you", "they", "he", "she", "not",
      "no", "all", "any", "each", "per", "via", "into", "over", "under", "than", "then", "also",
      "such", "does", "do", "did", "am", "has", "have", "had", "will", "would", "shall", "should",
      "can", "could", "may", "might", "must", "who", "whom", "whose", "what", "which", "when",
      "where", "why", "how", "if", "but", "or", "nor", "yet", "because", "although", "though",
      "while", "whereas", "unless", "until", "since", "done", "having", "a", "an", "at", "by",
      "in", "of", "on", "to", "and", "for", "the", "from", "with", "between", "dear", "attn",
      "attention", "re", "regarding", "subject", "pay", "paid", "payee", "payer", "invoice",
      "invoices", "receipt", "statement", "statements", "report", "reports", "annual",
      "financial", "note", "notes", "schedule", "schedules", "page", "summary", "detail",
      "details", "information", "client", "customer", "supplier", "vendor", "bill", "quote",
      "quotation", "tax", "balance", "sheet", "account", "accounts"};
  return s;
}

// Words that before a soft form (Trust, Fund, Foundation) name a kind of
// trust or fund, or a heading, rather than its owner: 'Family Trust',
// 'Managed Fund', 'Super Fund'. Other boilerplate words are owners' names
// there too ('Bond Family Trust', 'Capital Foundation').
const WordSet& SOFT_GENERIC() {
  static const WordSet s = {
      "family", "managed", "super", "superannuation", "discretionary", "testamentary", "hybrid",
      "unit", "units", "bare", "cash", "income", "investment", "investments", "retirement",
      "pension", "savings", "self", "deposit", "deposits", "equity", "property", "growth",
      "balanced", "index", "fixed", "opening", "closing", "total", "net", "gross", "current",
      "prior", "previous", "next", "new", "other", "same", "such", "each", "all", "any", "public",
      "private", "general", "special", "purpose", "charitable", "ancillary", "mutual", "member",
      "members", "beneficiary", "beneficiaries", "director", "directors", "deed", "deeds",
      "entity", "entities", "trading", "business", "management", "services", "accounts",
      "account"};
  return s;
}

// Words of grammar: one of these right before a legal form makes the form a
// word of a sentence ('INCLUDING BUT NOT LIMITED', 'is Limited'), and they
// alone never make a name distinctive.
bool grammar_word(const std::string& low) {
  static const WordSet s = {"is",   "are",  "was",   "were", "be",  "been", "being", "not",
                            "no",   "and",  "or",    "nor",  "but", "to",   "of",    "as",
                            "so",   "very", "do",    "does", "did", "this", "that",  "these",
                            "those", "it",  "its",   "we",   "you", "they", "he",    "she",
                            "his",  "her",  "our",   "your", "my",  "their", "a",    "an",
                            "the",  "if",   "than",  "then"};
  return s.count(low) != 0;
}

std::string lower8(std::u32string_view token) { return platform::to_utf8(platform::lower(token)); }

std::u32string join(const std::vector<std::u32string_view>& tokens, std::size_t from) {
  std::u32string out;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (!out.empty()) out.push_back(U' ');
    out += tokens[i];
  }
  return out;
}

// Words of a candidate for the distinctiveness test: runs of letters and
// digits of any script, lower-cased.
std::vector<std::string> words_of(std::u32string_view cand) {
  std::vector<std::string> out;
  std::u32string cur;
  for (char32_t c : platform::lower(cand)) {
    if (platform::is_word_char(c)) {
      cur.push_back(c);
      continue;
    }
    if (!cur.empty()) out.push_back(platform::to_utf8(cur));
    cur.clear();
  }
  if (!cur.empty()) out.push_back(platform::to_utf8(cur));
  return out;
}

// A candidate is distinctive when some word of it is neither a legal form, a
// generic organisation word, a grammar word nor a bare number, and, before a
// soft form (Trust, Fund, Foundation), also no caption word and no kind of
// trust or fund:
// 'Smith Family Trust' but not 'Family Trust' or 'Managed Fund'. Other
// boilerplate words are names ('Bond Pty Ltd', 'Capital Partners Pty Ltd',
// 'Bond Family Trust').
bool distinctive(std::u32string_view cand, bool soft) {
  for (const std::string& w : words_of(cand)) {
    if (w.find_first_not_of("0123456789") == std::string::npos) continue;
    if (ENTITY_ANCHORS().count(w) || ORG_STOP().count(w)) continue;
    if (grammar_word(w) || (soft && (TRIMMED().count(w) || SOFT_GENERIC().count(w)))) continue;
    return true;
  }
  return false;
}

bool soft_form(std::u32string_view last_token) {
  const std::string low = lower8(last_token);
  return low == "trust" || low == "trustee" || low == "fund" || low == "foundation";
}

// Drops leading caption and sentence words of a candidate that opens a line
// or a sentence, as long as what is left is still distinctive: 'Financial Report Smith Family Trust' gives 'Smith Family
// Trust', while 'May Pty Ltd' keeps its name. The legal form (the last
// token) always stays.
std::u32string trim(std::u32string_view cand) {
  const std::vector<std::u32string_view> tokens = platform::split_on_space(cand);
  const bool soft = soft_form(tokens.back());
  std::size_t first = 0;
  while (tokens.size() - first > 1) {
    if (TRIMMED().count(lower8(tokens[first])) == 0) break;
    if (!distinctive(join(tokens, first + 1), soft)) break;
    ++first;
  }
  return join(tokens, first);
}

// Whether the candidate is proposed: at least 3 characters with a letter,
// distinctive, and its legal form not the predicate of a sentence.
bool ok(std::u32string_view cand) {
  const std::vector<std::u32string_view> tokens = platform::split_on_space(cand);
  if (tokens.empty()) return false;
  const std::u32string s = join(tokens, 0);
  if (s.size() < 3) return false;
  bool letter = false;
  for (char32_t c : s) letter = letter || platform::is_letter(c);
  if (!letter) return false;
  const bool soft = soft_form(tokens.back());
  // The word before the form and its tail ('NOT' in 'BUT NOT LIMITED').
  std::size_t i = tokens.size();
  for (; i > 0; --i) {
    std::string w = lower8(tokens[i - 1]);
    std::erase(w, '.');
    if (!ENTITY_ANCHORS().count(w) && w != "&" && w != "co") break;
  }
  if (i > 0 && grammar_word(lower8(tokens[i - 1]))) return false;
  return distinctive(s, soft);
}

// Whether a candidate at `pos`, with the capitalised words right before it,
// begins a line, a cell or a sentence: only
// there do caption and sentence words lead into a name ('Tax Invoice From
// Acme Pty Ltd', 'The Smith Family Trust'); inside a sentence every word of
// the match is kept.
bool opens_line_or_sentence(std::u32string_view text, std::size_t pos) {
  auto blank = [&](std::size_t i) { return platform::is_space(text[i]) && text[i] != U'\n'; };
  for (int words = 0; words < 8; ++words) {  // a heading, not a page of capitals
    while (pos > 0 && blank(pos - 1)) --pos;
    // A capitalised word before the match belongs to the same heading
    // ('Annual Financial Report Of The ...' matches from 'Of').
    std::size_t w = pos;
    while (w > 0 && pos - w < 40 && !platform::is_space(text[w - 1])) --w;
    if (w == pos || !platform::is_upper(text[w])) break;
    pos = w;
  }
  if (pos == 0) return true;
  return std::u32string_view(U"\n.!?:;|\u2022*-\u2013\u2014(\"'\u201C").find(text[pos - 1]) !=
         std::u32string_view::npos;
}

}  // namespace

std::vector<ProposalItem> org_items(std::u32string_view text) {
  std::vector<ProposalItem> out;
  std::unordered_set<std::u32string> emitted;  // lower-cased texts
  for (const platform::Match& m : ENTITY_RE().find_all(text)) {
    std::u32string cand = opens_line_or_sentence(text, m.start())
                              ? trim(m.str(text))
                              : join(platform::split_on_space(m.str(text)), 0);
    std::u32string low = platform::lower(cand);
    if (emitted.count(low) != 0) continue;
    if (!ok(cand)) continue;
    emitted.insert(std::move(low));
    out.push_back({platform::to_utf8(cand), std::string("ORGANIZATION")});
  }
  return out;
}

}  // namespace engine
