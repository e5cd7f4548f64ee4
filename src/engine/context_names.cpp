#include "engine/context_names.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "engine/matcher.h"
#include "engine/org_gazetteer.h"
#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {
namespace {

// One capitalised word, with inner apostrophes and hyphens ('O'Brien',
// 'Mary-Jane'); up to four of them on one line, checked word by word below.
#define NAME_WORD R"(\p{Lu}[\p{L}\p{M}]*(?:['’\-]\p{L}[\p{L}\p{M}]*)*)"
#define NAME_WORDS "(" NAME_WORD "(?:[ \\t]" NAME_WORD "){0,3})"

// A relative or carer, then (after an optional comma or colon, and at most
// one line break, as in a wrapped paragraph) the name.
const platform::Regex& RELATION() {
  static const platform::Regex re(
      R"((?<![\p{L}\p{M}\p{N}])(?i:husband|wife|partner|spouse|fianc[eé]e?|son|daughter|child|)"
      R"(step(?:son|daughter|mother|father)|mother|father|mum|mom|dad|brother|sister|sibling|)"
      R"(grand(?:mother|father|son|daughter|child)|aunt|uncle|niece|nephew|cousin|)"
      R"(boyfriend|girlfriend|carer|caregiver|guardian)(?![\p{L}\p{M}]))"
      R"((?:[ \t]*[,:])?[ \t]*(?:\n[ \t]*)?)" NAME_WORDS);
  return re;
}

// A request to get in touch, the name, then 'on' or 'at' and what looks like
// a phone number or an e-mail address.
const platform::Regex& CONTACT() {
  static const platform::Regex re(
      R"((?<![\p{L}\p{M}\p{N}])(?i:call|contact|ask(?:[ \t]+for)?|e-?mail|phone|ring|text|message|)"
      R"(tell|speak[ \t]+(?:to|with)|talk[ \t]+to|write[ \t]+to|reach)[ \t]+)" NAME_WORDS
      R"([ \t]+(?i:on|at)[ \t]+(?=[+(]?\d|[\p{L}\p{M}\p{N}._%+'\-]{1,64}@))");
  return re;
}

// A form's label for a person's name, then the name on the same line
// ('SURNAME OR FAMILY NAME AMATO', 'First given name: Irma').
const platform::Regex& LABELLED() {
  static const platform::Regex re(
      R"((?<![\p{L}\p{M}\p{N}])(?i:surname|family[ \t]+name|given[ \t]+names?|first[ \t]+name|last[ \t]+name|)"
      R"(middle[ \t]+names?|full[ \t]+name|maiden[ \t]+name|preferred[ \t]+name|account[ \t]+name|)"
      R"((?:spouse|partner|child|applicant|taxpayer)(?:'s|’s)?[ \t]+name)(?![\p{L}\p{M}]))"
      R"((?:[ \t]*[:\-])?[ \t]*)" NAME_WORDS);
  return re;
}

// A title, then the name: initials, particles and one to three words
// ('Dr K. MENDOZA', 'Mrs A. van der Eklund', 'Kind regards, Dr P. Cid').
const platform::Regex& TITLED() {
  static const platform::Regex re(
      R"((?<![\p{L}\p{M}\p{N}])(?:Dr|DR|Mr|MR|Mrs|MRS|Ms|MS|Miss|MISS|Mx|MX|Prof|PROF|Sir|SIR|Dame|DAME)\.?[ \t]+)"
      R"(((?:\p{Lu}\.?[ \t]+){0,2}(?:(?:van|von|de|der|den|da|di|du|la|le|del|della|bin|al|el)[ \t]+){0,2})"
      NAME_WORD "(?:[ \t]" NAME_WORD "){0,2})");
  return re;
}

// A transfer to or from a person on a bank statement ('TRANSFER TO SVEN
// NAIR', 'Transfer from Lala Amat').
const platform::Regex& TRANSFER() {
  static const platform::Regex re(
      R"((?<![\p{L}\p{M}\p{N}])(?i:transfer[ \t]+(?:to|from))[ \t]+)" NAME_WORDS);
  return re;
}

#undef NAME_WORDS
#undef NAME_WORD

// Titles before a name are passed over.
const std::unordered_set<std::u32string>& TITLES() {
  static const std::unordered_set<std::u32string> s = {U"mr", U"mrs", U"ms", U"miss", U"mx",
                                                        U"dr", U"prof", U"sir", U"dame"};
  return s;
}

// Capitalised words that are no name: function words, verbs that start a
// clause after a relation word, form labels, help desks, places, months, and
// the benefits named after relatives ('Carer Payment', 'Child Care Subsidy').
const std::unordered_set<std::u32string>& NOT_NAMES() {
  static const std::unordered_set<std::u32string> s = {
      U"a", U"an", U"the", U"and", U"or", U"but", U"nor", U"so", U"yet", U"if", U"then", U"than",
      U"that", U"this", U"these", U"those", U"there", U"here", U"who", U"whom", U"whose", U"which",
      U"what", U"when", U"where", U"why", U"how", U"i", U"me", U"my", U"mine", U"we", U"us", U"our",
      U"you", U"your", U"he", U"him", U"his", U"she", U"her", U"hers", U"it", U"its", U"they",
      U"them", U"their", U"is", U"are", U"was", U"were", U"be", U"been", U"being", U"am", U"has",
      U"have", U"had", U"do", U"does", U"did", U"will", U"would", U"can", U"could", U"shall",
      U"should", U"may", U"might", U"must", U"not", U"no", U"yes", U"also", U"too", U"just",
      U"only", U"still", U"now", U"never", U"always", U"often", U"soon", U"please", U"thanks",
      U"thank", U"all", U"both", U"each", U"every", U"any", U"some", U"in", U"on", U"at", U"of",
      U"to", U"for", U"with", U"from", U"by", U"as", U"about", U"after", U"before", U"since",
      U"until", U"during", U"via", U"per", U"into", U"over", U"under", U"hi", U"hello", U"dear",
      U"re", U"cc", U"attn", U"today", U"tomorrow", U"tonight", U"urgently", U"immediately",
      U"works", U"worked", U"working", U"lives", U"lived", U"living", U"died", U"passed",
      U"said", U"says", U"called", U"calls", U"helps", U"helped", U"cares", U"manages",
      U"owns", U"runs", U"pays", U"paid", U"earns", U"earned", U"receives", U"received",
      U"gets", U"got", U"went", U"goes", U"came", U"comes", U"left", U"leaves", U"moved",
      U"joined", U"started", U"retired", U"name", U"names", U"full", U"first", U"given",
      U"last", U"surname", U"family", U"title", U"details", U"detail", U"phone", U"mobile",
      U"email", U"address", U"contact", U"number", U"dob", U"date", U"birth", U"occupation",
      U"relationship", U"age", U"customer", U"client", U"service", U"services", U"support",
      U"team", U"reception", U"office", U"help", U"helpdesk", U"desk", U"enquiries", U"sales",
      U"account", U"accounts", U"accounting", U"business", U"cheque", U"savings", U"joint", U"billing", U"payroll", U"admin", U"manager", U"department", U"centre",
      U"center", U"hospital", U"clinic", U"bank", U"insurance", U"fund", U"company", U"group",
      U"ltd", U"pty", U"inc", U"limited", U"trust", U"australia", U"australian", U"nsw", U"vic",
      U"qld", U"sa", U"wa", U"tas", U"nt", U"act", U"ato", U"asic", U"january", U"february",
      U"march", U"april", U"june", U"july", U"august", U"september", U"october", U"november",
      U"december", U"monday", U"tuesday", U"wednesday", U"thursday", U"friday", U"saturday",
      U"sunday", U"care", U"payment", U"payments", U"allowance", U"allowances", U"subsidy",
      U"benefit", U"benefits", U"pension", U"visa", U"tax", U"offset", U"rebate", U"leave",
      U"program", U"programme", U"agency", U"income", U"contribution", U"contributions",
      U"super", U"superannuation", U"maintenance", U"custody", U"day", U"word", U"excel",
      U"teams", U"outlook", U"windows", U"access", U"project", U"paint", U"edge", U"dos",
      U"netbank", U"online", U"internet", U"mobile", U"card", U"credit", U"debit", U"loan",
      U"offset", U"term", U"deposit", U"investment", U"external", U"internal", U"other", U"own"};
  return s;
}

// The name inside a captured run of capitalised words: titles passed over,
// cut at the first word that is no name, at most three words, a possessive
// "'s" left out. Empty when nothing is left.
std::u32string_view name_in(std::u32string_view run) {
  std::size_t start = std::u32string_view::npos, end = 0;
  int words = 0;
  for (std::size_t i = 0; i < run.size() && words < 3;) {
    std::size_t j = i;
    while (j < run.size() && run[j] != U' ' && run[j] != U'\t') ++j;
    std::u32string_view w = run.substr(i, j - i);
    if (w.size() > 2 && (w.ends_with(U"'s") || w.ends_with(U"’s"))) w.remove_suffix(2);
    const std::u32string low = platform::lower(w);
    // An initial ('K.', 'T') belongs to the name only before a word.
    const bool initial = platform::is_upper(w[0]) && (w.size() == 1 || (w.size() == 2 && w[1] == U'.'));
    if (start == std::u32string_view::npos && TITLES().count(low)) {
      // A title: the name starts after it.
    } else if (initial) {
      if (start == std::u32string_view::npos) start = i;
    } else if (NOT_NAMES().count(low) || w.size() < 2) {
      break;
    } else {
      if (start == std::u32string_view::npos) start = i;
      end = i + w.size();
      ++words;
    }
    i = j;
    while (i < run.size() && (run[i] == U' ' || run[i] == U'\t')) ++i;
  }
  if (words == 0) return {};
  return run.substr(start, end - start);
}

// 'Dr' after a capitalised word is the street type Drive ('18 Nelson Dr
// Frankston'), unless that word is a greeting or sign-off ('Dear Dr Cid').
bool street_abbreviation(std::u32string_view text, std::size_t title) {
  if (title + 1 >= text.size() || text[title + 1] != U'r' && text[title + 1] != U'R') return false;
  std::size_t e = title;
  while (e > 0 && (text[e - 1] == U' ' || text[e - 1] == U'\t')) --e;
  std::size_t s = e;
  while (s > 0 && (platform::is_letter(text[s - 1]) || text[s - 1] == U'\'')) --s;
  if (s == e || !platform::is_upper(text[s])) return false;
  static const std::unordered_set<std::u32string> kLead = {
      U"dear", U"signed", U"attention", U"attn", U"regards", U"sincerely", U"thanks", U"from",
      U"by", U"to", U"cc", U"re", U"referring", U"referred", U"doctor", U"patient", U"hi", U"hello"};
  return !kLead.count(platform::lower(text.substr(s, e - s)));
}

// A name followed by a word of an organisation's name is the organisation's
// ('transfer to Commonwealth Bank', 'Contact Tollan Group on ...').
bool org_follows(std::u32string_view run, std::u32string_view name) {
  static const std::unordered_set<std::u32string> kOrg = {
      U"bank", U"banking", U"group", U"ltd", U"pty", U"limited", U"inc", U"trust", U"fund",
      U"super", U"insurance", U"company", U"co", U"corporation", U"partners", U"legal",
      U"lawyers", U"accountants", U"services", U"holdings", U"credit", U"union", U"society"};
  std::size_t i = static_cast<std::size_t>(name.data() - run.data()) + name.size();
  while (i < run.size() && (run[i] == U' ' || run[i] == U'\t' || run[i] == U'\'' || run[i] == U's')) {
    if (run[i] == U's' && (i == 0 || run[i - 1] != U'\'')) break;
    ++i;
  }
  std::size_t j = i;
  while (j < run.size() && run[j] != U' ' && run[j] != U'\t') ++j;
  return j > i && kOrg.count(platform::lower(run.substr(i, j - i)));
}

}  // namespace

std::vector<ProposalItem> context_name_items(std::u32string_view text) {
  std::vector<ProposalItem> out;
  std::set<std::u32string> seen;
  for (const platform::Regex* re : {&RELATION(), &CONTACT(), &LABELLED(), &TITLED(), &TRANSFER()}) {
    // A run that holds no name may hold the next label ('SURNAME OR FAMILY
    // NAME AMATO'), so the search goes on from the run's start.
    for (std::size_t pos = 0; pos < text.size();) {
      const std::optional<platform::Match> m = re->search(text, pos);
      if (!m) break;
      const std::u32string_view run = m->str(text, 1);
      const std::u32string_view name = name_in(run);
      pos = name.empty() ? m->groups[1]->first : m->end();
      if (re == &TITLED() && street_abbreviation(text, m->start())) continue;
      if (name.empty() || org_follows(run, name) || !seen.emplace(name).second) continue;
      if (is_public_org(normalized_value(name), name)) continue;
      out.push_back({platform::to_utf8(name), std::string("PERSON")});
    }
  }
  return out;
}

}  // namespace engine
