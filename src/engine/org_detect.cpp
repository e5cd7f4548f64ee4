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
// Soft legal forms count only capitalised or wholly upper case: a lower-case
// 'trust' or 'fund' is ordinary prose.
constexpr std::string_view FORM_SOFT = "Trustee|Trust|Foundation|Fund";
constexpr std::string_view FORM_SOFT_UPPER = "TRUSTEE|TRUST|FOUNDATION|FUND";
constexpr std::string_view NAME_WORD = R"([A-Z][\w'’&.\-]*)";

// A name word, up to three further names or connectors, then a legal form.
const platform::Regex& ENTITY_RE() {
  static const platform::Regex re = [] {
    const std::string h(H), name(NAME_WORD);
    return platform::Regex(R"(\b()" + name + "(?:" + h + "(?:" + name + "|&|of|and|the)){0,3}" +
                           h + "(?:(?i:" + FORM_HARD() + ")|" + std::string(FORM_SOFT) + "|" +
                           std::string(FORM_SOFT_UPPER) + R"())\b)");
  }();
  return re;
}

const WordSet& ENTITY_ANCHORS() {
  static const WordSet s = {"inc",     "llc",        "llp",         "ltd",        "plc",
                            "pty",     "corp",       "fund",        "gmbh",       "trust",
                            "limited", "trustee",    "foundation",  "corporation", "proprietary",
                            "incorporated"};
  return s;
}

const WordSet& ORG_STOP() {
  static const WordSet s = {"a",       "an",       "at",      "by",       "co",       "in",
                            "of",      "on",       "or",      "to",       "and",      "for",
                            "the",     "fund",     "funds",   "group",    "trust",    "company",
                            "holding", "trustee",  "holdings", "partners", "partnership"};
  return s;
}

// Words of headings, statements and sentences that are never a distinctive
// name.
const WordSet& BOILERPLATE() {
  static const WordSet s = {
      "is", "are", "was", "were", "be", "been", "being", "this", "that", "these", "those", "it",
      "its", "their", "his", "her", "our", "your", "my", "we", "you", "they", "he", "she", "not",
      "no", "all", "any", "each", "per", "via", "into", "over", "under", "more", "less", "than",
      "then", "also", "such", "other", "same", "new", "current", "total", "net", "gross", "sub",
      "non", "prior", "next", "previous", "cash", "equivalent", "equivalents", "deposit",
      "deposits", "demand", "short", "long", "term", "medium", "investment", "investments",
      "asset", "assets", "liability", "liabilities", "equity", "capital", "corpus",
      "contribution", "contributions", "income", "revenue", "revenues", "expense", "expenses",
      "profit", "loss", "losses", "balance", "sheet", "statement", "statements", "financial",
      "report", "reports", "account", "accounts", "receivable", "receivables", "payable",
      "payables", "trade", "creditor", "creditors", "debtor", "debtors", "interest", "dividend",
      "dividends", "distribution", "distributions", "fee", "fees", "tax", "taxes", "gst", "vat",
      "depreciation", "amortisation", "amortization", "provision", "provisions", "reserve",
      "reserves", "retained", "earnings", "unit", "units", "holder", "holders", "share", "shares",
      "security", "securities", "bond", "bonds", "stock", "stocks", "yield", "fixed", "high",
      "low", "value", "values", "fair", "market", "cost", "costs", "amount", "amounts", "opening",
      "closing", "year", "period", "date", "note", "notes", "notice", "page", "payment",
      "payments", "position", "transaction", "transactions", "transfer", "transfers", "deed",
      "deeds", "entity", "entities", "firm", "business", "businesses", "services", "service",
      "accountant", "accountants", "advisor", "advisors", "adviser", "advisers", "chartered",
      "certified", "public", "private", "general", "special", "purpose", "bank", "banking",
      "mutual", "mortgage", "loan", "loans", "credit", "debit", "savings", "super",
      "superannuation", "retirement", "pension", "audit", "audited", "unaudited", "management",
      "managed", "director", "directors", "member", "members", "beneficiary", "beneficiaries",
      "individual", "individuals", "number", "subtotal", "item", "items", "category",
      "categories", "type", "types", "name", "names", "detail", "details", "information",
      "schedule", "schedules", "operating", "ordinary", "annual", "monthly", "quarterly", "daily",
      "weekly", "half", "does", "do", "did", "am", "has", "have", "had", "will", "would", "shall",
      "should", "can", "could", "may", "might", "must", "who", "whom", "whose", "what", "which",
      "when", "where", "why", "how", "if", "but", "or", "nor", "yet", "because", "although",
      "though", "while", "whereas", "unless", "until", "since", "done", "having", "family",
      "discretionary", "testamentary", "hybrid", "self", "bare", "trading"};
  return s;
}

std::u32string join(const std::vector<std::u32string_view>& tokens, std::size_t from) {
  std::u32string out;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (!out.empty()) out.push_back(U' ');
    out += tokens[i];
  }
  return out;
}

// Drops leading heading and function words; the legal form (the last token)
// always stays. The pattern takes a whole heading, 'Financial Report Smith
// Family Trust'; this leaves 'Smith Family Trust'.
std::u32string trim(std::u32string_view cand) {
  const std::vector<std::u32string_view> tokens = platform::split_on_space(cand);
  std::size_t first = 0;
  while (tokens.size() - first > 1) {
    const std::string low = platform::to_utf8(platform::lower(tokens[first]));
    if (BOILERPLATE().count(low) == 0 && ORG_STOP().count(low) == 0) break;
    ++first;
  }
  return join(tokens, first);
}

// A candidate is distinctive when some ASCII word of it is neither a legal
// form, a generic organisation word, boilerplate nor a bare number: this
// separates 'Smith Family Trust' from 'Family Trust' or 'Managed Fund'.
bool ok(std::u32string_view cand) {
  const std::u32string s = join(platform::split_on_space(cand), 0);
  if (s.size() < 3) return false;
  bool letter = false;
  for (char32_t c : s) letter = letter || platform::is_letter(c);
  if (!letter) return false;
  const std::u32string low = platform::lower(s);
  std::string tok;
  auto distinctive = [&tok]() {
    if (tok.empty()) return false;
    if (tok.find_first_not_of("0123456789") == std::string::npos) return false;
    return ENTITY_ANCHORS().count(tok) == 0 && ORG_STOP().count(tok) == 0 &&
           BOILERPLATE().count(tok) == 0;
  };
  for (char32_t c : low) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      tok.push_back(static_cast<char>(c));
      continue;
    }
    if (distinctive()) return true;
    tok.clear();
  }
  return distinctive();
}

}  // namespace

std::vector<ProposalItem> org_items(std::u32string_view text) {
  std::vector<ProposalItem> out;
  std::unordered_set<std::u32string> emitted;  // lower-cased texts
  for (const platform::Match& m : ENTITY_RE().find_all(text)) {
    std::u32string cand = trim(m.str(text));
    std::u32string low = platform::lower(cand);
    if (emitted.count(low) != 0) continue;
    if (!ok(cand)) continue;
    emitted.insert(std::move(low));
    out.push_back({platform::to_utf8(cand), std::string("ORGANIZATION")});
  }
  return out;
}

}  // namespace engine
