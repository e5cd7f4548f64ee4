/*
 * Exercises the way from proposed values to redacted ranges: guards against noise and unsuitable
 * types, splitting of values that mix names with amounts, recovery of numbers spaced differently
 * in the text, claiming of free ranges, and collect_spans, which brings these together. Helpers
 * are tested one at a time first; the collection tables then compare the combined result as
 * rendered text. Offsets count UTF-32 code points and ranges are half-open. The rows of the main
 * collection table also go through apply_redaction and surviving_values, so collection and the
 * later check must agree on what counts as an occurrence.
 */
#include "engine/spans.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/splice.h"
#include "platform/unicode.h"

namespace engine {
namespace {

using platform::to_u32;
using platform::to_utf8;

std::string join(const std::vector<std::string>& v, const char* sep = " | ") {
  std::string out;
  // The separator depends on out being non-empty, not on the position, so leading empty strings
  // vanish, and a list holding one empty string looks like an empty list.
  for (const std::string& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

// Puts all items into one record. An empty type stands for an absent one, which collect_spans
// reports as PII, as with 'Sam' in the table below.
RawProposals proposals(std::vector<std::pair<std::string, std::string>> items) {
  std::vector<ProposalItem> list;
  // Keeps the given order, because a tie in votes, or between overlapping values of equal length,
  // goes to the first voted. The explicit optional gives both branches of the conditional a common
  // type.
  for (auto& [text, type] : items)
    list.push_back({text, type.empty() ? std::nullopt : std::optional<std::string>(type)});
  return {ProposalRecord{list}};
}

// "TYPE 'text'" per span in collected order; then the per-value record; then
// the dropped list.
struct Rendered {
  std::string spans, per_value, dropped;
};
// text must be the string that c was collected from, since the spans are offsets into it.
Rendered render(const Collected& c, std::u32string_view text) {
  Rendered r;
  std::vector<std::string> v;
  for (const Span& s : c.spans)
    v.push_back(s.type + " " + quoted_form(to_utf8(text.substr(s.start, s.end - s.start))));
  r.spans = join(v);
  // v is reused; without this the spans would appear again in per_value.
  v.clear();
  for (const auto& [value, rec] : c.per_value)
    v.push_back(value + ":" + rec.type + "x" + std::to_string(rec.count));
  r.per_value = join(v);
  r.dropped = join(c.dropped);
  return r;
}

// Single quotes are the default; double quotes are used when the value holds an apostrophe and no
// double quote, and with both present the apostrophe is escaped. Characters that do not print are
// written by code point: two hex digits for U+00A0, four for U+200B, eight for U+E0080. Accented
// letters and the emoji stay as they are.
TEST(Quoted, PythonStyleLiterals) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"Mira Tollan", "'Mira Tollan'"},
      {"O'Brien", "\"O'Brien\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"a\\b", "'a\\\\b'"},
      {"l1\nl2\r\tx", "'l1\\nl2\\r\\tx'"},
      {"nul\x01", "'nul\\x01'"},
      {"del\x7f", "'del\\x7f'"},
      {"nb\u00a0sp", "'nb\\xa0sp'"},
      {"zw\u200bsp", "'zw\\u200bsp'"},
      {"line\u2028sep", "'line\\u2028sep'"},
      {"priv\ue000", "'priv\\ue000'"},
      {"unassigned\U000E0080", "'unassigned\\U000e0080'"},
      {"Zoë Ødegård 😀", "'Zoë Ødegård 😀'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(quoted_form(c.value), c.want);
  }
}

TEST(Guards, KeepDropsNoiseAndMoney) {
  struct Case {
    const char* value;
    bool want;
  } cases[] = {
      {"$1,234.56", false}, {"N/A", false},  {"—", false},   {"|", false},
      {"x", false},         {"Yes", false},  {" yes ", false}, {"12.5%", false},
      {"-- | --", false},   {":=", false},   {"6,400.00", false}, {"53.10", false},
      {"Mira", true},       {"1234", true},  {"12.5", true},  {"Jo", true},
      {"NONE", false},      {"provided", false}, {"not provided", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(keep(c.value), c.want);
  }
}

// The same value can pass under one type and fail under another: NSW is refused as STATE and kept
// as PERSON, and 12 is refused as PHONE_NUMBER and kept as PERSON.
TEST(Guards, TypedGuardsAndFormatChecks) {
  // A bare year fails as a birth date when it starts with 19 or 20, so 1884 stays. Names of known
  // bodies are compared whole and without their points: A.S.X. is refused, and "Vanguard" too, but
  // "Vanguard Family Trust" stays. A username of digits needs four or more and must not read as a
  // year, so 5789 passes and 2024 does not.
  struct Case {
    const char* value;
    const char* type;
    bool want;
  } cases[] = {
      {"1984", "DATE_OF_BIRTH", false},
      {"2001", "DATE_OF_BIRTH", false},
      {"1884", "DATE_OF_BIRTH", true},
      {"12/03/1984", "DATE_OF_BIRTH", true},
      {"12", "PHONE_NUMBER", false},
      {"123", "PHONE_NUMBER", true},
      {"SW1", "POSTCODE", false},
      {"SW1A 1AA", "POSTCODE", true},
      {"20", "POSTCODE", false},
      {"2000", "POSTCODE", true},
      {"0.6655", "USERNAME", false},
      // A PIN of four digits stays; shorter numbers and bare years go.
      {"1234", "USERNAME", true},
      {"5789", "USERNAME", true},
      {"123", "USERNAME", false},
      {"2024", "USERNAME", false},
      {"TFN", "USERNAME", false},
      {"40mg", "USERNAME", false},
      {"Winter2016", "USERNAME", true},
      {"123456", "USERNAME", true},
      {"12345.6", "USERNAME", false},
      {"jdoe", "USERNAME", true},
      {"AB12", "TAX_FILE_NUMBER", false},
      {"12", "PERSON", true},
      {"Australian Taxation Office", "ORGANIZATION", false},
      {"A.S.X.", "ORGANIZATION", false},
      {"Commonwealth Bank", "ORG", false},
      {"Tollan Holdings Pty Ltd", "ORGANIZATION", true},
      {"Vanguard Family Trust", "ORGANIZATION", true},
      {"Vanguard", "ORGANIZATION", false},
      {"NSW", "STATE", false},
      {"New South Wales", "ADDRESS", false},
      {"Parramatta", "CITY", true},
      {"NSW", "PERSON", true},
      {"O'Brien", "COUNTRY", false},
      {"Australia", "COUNTRY", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.type);
    EXPECT_EQ(keep_typed(c.value, c.type), c.want);
  }
}

// The amount cuts the value, and each side is kept only if it still looks like a name or an
// identifier. In the first row 0.6655 and CR are stripped and "170298599 X9876543-001" remains.
// The type matters as well: under BANK_ACCOUNT a company name without digits is no part.
// Lower-case words, the short number 1234 and a run of six capitalised words give nothing.
TEST(MoneyComposites, Parts) {
  struct Case {
    const char* value;
    const char* type;
    const char* want;
  } cases[] = {
      {"170298599 X9876543-001 0.6655 $168.82 CR", "PII", "170298599 X9876543-001"},
      {"170298599 X9876543-001 0.6655 $168.82 CR", "BANK_ACCOUNT", "170298599 X9876543-001"},
      {"Tollan Holdings Pty Ltd $1,200.00", "ORGANIZATION", "Tollan Holdings Pty Ltd"},
      {"Tollan Holdings Pty Ltd $1,200.00", "BANK_ACCOUNT", ""},
      {"Total (AUD) $5.00 Opening Balance $1.00", "PII", ""},
      {"Mira Tollan [12] $5.00 Acct 99887766;", "PII", "Mira Tollan | Acct 99887766;"},
      {"Paid to mira tollan $5.00", "PII", ""},
      {"$5.00", "PII", ""},
      {"12345678 90.00", "PII", ""},
      {"Fee 1234 $5.00", "PII", ""},
      {"Mira Tollan Vale Ann Bo Cy $5.00", "PII", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.type);
    EXPECT_EQ(join(money_composite_parts(c.value, c.type)), c.want);
  }
}

// The parts take the place of their item and inherit its type, here an absent one, so later items
// keep their rank in the vote. An item that yields no parts, such as a lone $168.82, is passed on
// unchanged for the guards to judge. The mailto: prefix is also left alone at this stage.
TEST(MoneyComposites, ExpansionReplacesItemsInPlace) {
  std::vector<ProposalItem> items = {
      {"Mira Tollan", "PERSON"},
      {"  170298599 $168.82 Tollan Holdings Pty Ltd ", std::nullopt},
      {"$168.82", "PII"},
      {"mailto: jo@example.com", "EMAIL"},
  };
  std::vector<ProposalItem> want = {
      {"Mira Tollan", "PERSON"},
      {"170298599", std::nullopt},
      {"Tollan Holdings Pty Ltd", std::nullopt},
      {"$168.82", "PII"},
      {"mailto: jo@example.com", "EMAIL"},
  };
  EXPECT_EQ(expand_money_composites(items), want);
}

// A number is looked up by its digits alone, then returned as the text spells it. Spaces, hyphens
// and brackets between digits are bridged; letters and the decimal point are not, so 45 apples and
// 678 pears do not make 45678. The match must cover whole digit runs: 8572008 is not found in
// 78572008. Letters glued to the front are included, giving N1234567.
TEST(DigitRescue, SpanAndSourceForm) {
  struct Case {
    const char* value;
    const char* text;
    const char* want;  // the source form, or "-" for none
  } cases[] = {
      {"78572008", "Account 78572 008.", "78572 008"},
      {"Ref 78572008", "Account 78572 008.", "78572 008"},
      {"78572008", "Client NT 78572-008 here", "78572-008"},
      {"1234567", "Member N1234567.", "N1234567"},
      {"78572008", "Paid $785,720.08 today", "-"},
      {"1479900", "Total 14,799.00", "-"},
      {"8572008", "Account 78572008", "-"},
      {"7857200", "Account 78572008", "-"},
      {"45678", "45 apples and 678 pears", "-"},
      {"1234", "Account 1234", "-"},
      {"12345", "Codes 123.45", "-"},
      {"99887766", "Account (9988) 7766/", "9988) 7766"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + std::string(" in ") + c.text);
    const std::u32string text = to_u32(c.text);
    // Holds the digits of text in sequence, with dmap leading from each digit back to its place in
    // text; both are needed to turn a match among the digits into a range.
    const DigitIndex di = digit_index(text);
    std::optional<std::string> got = numeric_source_form(c.value, text, di.digits, di.dmap);
    EXPECT_EQ(got.value_or("-"), c.want);
  }
  // The span itself covers the digits only; three digits are enough on request.
  const std::u32string text = U"Ref NT 78572-008.";
  // In this text the first digit is at offset 7 and the last at 15, so the expected range is 7 to
  // 16, with the hyphen at 12 inside it.
  const DigitIndex di = digit_index(text);
  EXPECT_EQ(numeric_digit_span("78572008", text, di.digits, di.dmap), RawSpan(7, 16));
  EXPECT_EQ(numeric_digit_span("008", text, di.digits, di.dmap), std::nullopt);
  // Even with the minimum lowered to 3 this fails: the digits 2008 occur, but their match would
  // start inside the run 78572.
  EXPECT_EQ(numeric_digit_span("2-008", text, di.digits, di.dmap, 3), std::nullopt);
}

// A refused range leaves both the list and the claims as they were, which is why a later range can
// still be accepted beside it. Touching is allowed because the end of a range is not part of it.
TEST(AddSpan, FirstClaimKeepsTheText) {
  std::vector<Span> spans;
  Occupied occ;
  EXPECT_TRUE(add_span(spans, occ, 5, 10, "PERSON", "a"));
  EXPECT_TRUE(add_span(spans, occ, 10, 12, "PERSON", "b"));   // touches
  EXPECT_TRUE(add_span(spans, occ, 0, 5, "PERSON", "c"));     // touches
  EXPECT_FALSE(add_span(spans, occ, 9, 11, "PERSON", "d"));   // straddles two
  EXPECT_FALSE(add_span(spans, occ, 2, 30, "PERSON", "e"));   // covers all
  EXPECT_FALSE(add_span(spans, occ, 7, 7, "PERSON", "f"));    // empty, inside
  EXPECT_TRUE(add_span(spans, occ, 12, 12, "PERSON", "g"));   // empty, at an edge
  EXPECT_TRUE(add_span(spans, occ, 12, 20, "PERSON", "h"));
  EXPECT_FALSE(add_span(spans, occ, 13, 14, "PERSON", "i"));
  // The accepted ones are a, b, c, g and h; the empty g counts as a span too and does not block h,
  // which starts at the same offset.
  EXPECT_EQ(spans.size(), 5u);
  // The two share offset 4; the next pair only meets at 5.
  EXPECT_TRUE(overlaps({0, 5}, {4, 6}));
  EXPECT_FALSE(overlaps({0, 5}, {5, 6}));
}

// Compares add_span with a plain check against each earlier claim. The fixed seed and the fully
// specified mt19937 sequence make a failing round repeatable.
TEST(AddSpan, AgreesWithAPlainScanOfTheClaims) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<Span> spans;
    Occupied occ;
    std::vector<RawSpan> claimed;
    for (int i = 0; i < 60; ++i) {
      // The two declarators are evaluated in order, so s is set before e uses it. Offsets below 80
      // and lengths up to 5 crowd 60 attempts together, which produces plenty of collisions and
      // touching edges.
      const std::size_t s = rng() % 80, e = s + rng() % 6;  // some empty
      bool free = true;
      for (RawSpan c : claimed) free = free && !overlaps(c, {s, e});
      // ASSERT, because after one disagreement the two sets of claims differ and later comparisons
      // would mean nothing.
      ASSERT_EQ(add_span(spans, occ, s, e, "T", "v"), free) << s << "-" << e;
      // Only accepted ranges join the model, matching the rule that a refusal claims nothing.
      if (free) claimed.push_back({s, e});
    }
  }
}

// Looks for text joined to a span by <br>, on both sides. Spaces next to the tag are skipped and
// outer punctuation is trimmed, so "Lin," gives Lin and "(Vos)" gives Vos. The neighbour ends at a
// space, not at a further <br>, hence "Ng<br>Vos". The spellings <BR> and <br/> do not count, nor
// does a tag with another word between it and the span.
TEST(BrAdjacent, GluedTokens) {
  // In the long row 52 letters precede the tag and the last 36 are returned; with the four
  // characters of <br> that makes 40, so the look back is limited and may cut a token.
  struct Case {
    const char* text;
    const char* span;  // the first occurrence of this marks the span
    const char* want;
  } cases[] = {
      {"Vos<br>Lin", "Lin", "Vos"},
      {"Lin<br>Vos, x", "Lin", "Vos"},
      {"Lin,<br>GRESLEY", "GRESLEY", "Lin"},
      {"(Vos)<br>Lin", "Lin", "Vos"},
      {"Lin<br>--", "Lin", ""},
      {"a Vos <br> Lin", "Lin", "Vos"},
      {"Ng<br>Vos<br>Lin", "Lin", "Ng<br>Vos"},
      {"Vos<br>Lin<br>Ng", "Lin", "Vos | Ng"},
      {"Vos<BR>Lin", "Lin", ""},
      {"Vos<br/>Lin", "Lin", ""},
      {"Vos<br>x Lin", "Lin", ""},
      {" <br>Lin", "Lin", ""},
      {"Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz<br>Lin", "Lin",
       "qrstuvwxyzabcdefghijklmnopqrstuvwxyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::u32string text = to_u32(c.text);
    // The marker has to occur in text, or find returns npos and the range is meaningless. Its
    // length is taken after conversion, in code points, to match the offsets.
    const std::size_t s = text.find(to_u32(c.span));
    std::vector<std::string> got;
    for (auto [a, b] : br_adjacent(text, s, s + to_u32(c.span).size()))
      got.push_back(to_utf8(text.substr(a, b - a)));
    EXPECT_EQ(join(got), c.want);
  }
}

// One document with its proposals, given as text and type, and the three strings that render()
// should produce for it.
struct CollectCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> items;
  const char* text;
  const char* spans;
  // A count can be 0: in the respaced row "78572 008" claims both numbers, so 78572008 keeps its
  // entry but has nothing left to claim.
  const char* per_value;
  // A value is listed here when it fails as written, even if its digits or parts are redacted in
  // another form: "Ref 78572008" is listed although 78572 008 is covered. Repeats appear once and
  // a blank value not at all. Rejected types sort by their quoted form, so "O'Brien" in double
  // quotes precedes 'NSW'.
  const char* dropped;
};

// Values are placed longest first. "Tollan Pty Ltd" has 14 characters and claims its range before
// "Mira Tollan" with 11; their partial overlap widens the claim to "Mira Tollan Pty Ltd" and keeps
// the type ORGANIZATION. add_span alone would refuse the second range. The counts still credit
// each value with its own occurrence.
TEST(CollectSpans, Table) {
  // After the full values, single capitalised words of PERSON values are searched too: Tollan and
  // TOLLAN go, tollan stays. Titles and common words such as Mr and Date are passed over, as are
  // words from a name with a digit or from the six-word name. A name glued on by <br> takes the
  // type of the span beside it.
  const CollectCase cases[] = {
      {"longer value claims first",
       {{"Tollan", "PERSON"}, {"Mira Tollan", "PERSON"}},
       "Mira Tollan met Tollan.",
       "PERSON 'Mira Tollan' | PERSON 'Tollan'",
       "Mira Tollan:PERSONx1 | Tollan:PERSONx1",
       ""},
      {"partial overlap: the union goes, under the longer value's type",
       {{"Mira Tollan", "PERSON"}, {"Tollan Pty Ltd", "ORGANIZATION"}},
       "Signed by Mira Tollan Pty Ltd today. Dear Mira,",
       "ORGANIZATION 'Mira Tollan Pty Ltd' | PERSON 'Mira'",
       "Tollan Pty Ltd:ORGANIZATIONx1 | Mira Tollan:PERSONx1 | Mira:PERSONx1",
       ""},
      {"partial overlap, and the name also stands alone",
       {{"Mira Tollan", "PERSON"}, {"Tollan Pty Ltd", "ORGANIZATION"}},
       "Signed by Mira Tollan Pty Ltd today. Mira Tollan.",
       "ORGANIZATION 'Mira Tollan Pty Ltd' | PERSON 'Mira Tollan'",
       "Tollan Pty Ltd:ORGANIZATIONx1 | Mira Tollan:PERSONx2",
       ""},
      {"equal lengths overlapping: the union goes, under the first voted's type",
       {{"Anna Lee", "PERSON"}, {"Lee Ames", "ORGANIZATION"}},
       "Met Anna Lee Ames today.",
       "PERSON 'Anna Lee Ames'",
       "Anna Lee:PERSONx1 | Lee Ames:ORGANIZATIONx1",
       ""},
      {"a shorter value bridging two spans joins them",
       {{"Joanna Vale", "PERSON"}, {"Ida Ngarta", "ORGANIZATION"}, {"Vale Ida", "PII"}},
       "By Joanna Vale Ida Ngarta.",
       "PERSON 'Joanna Vale Ida Ngarta'",
       "Joanna Vale:PERSONx1 | Ida Ngarta:ORGANIZATIONx1 | Vale Ida:PIIx1",
       ""},
      {"vote: most votes win",
       {{"Jo Vale", "PERSON"}, {"Jo Vale", "ORGANIZATION"}, {"Jo Vale", "PERSON"}},
       "Jo Vale",
       "PERSON 'Jo Vale'",
       "Jo Vale:PERSONx1",
       ""},
      {"vote: a tie goes to the first voted",
       {{"Jo Vale", "ORGANIZATION"}, {"Jo Vale", "PERSON"}},
       "Jo Vale",
       "ORGANIZATION 'Jo Vale'",
       "Jo Vale:ORGANIZATIONx1",
       ""},
      {"dropped: unfound and noise sorted, then rejected types sorted",
       {{"Zed", "PERSON"}, {"$5.00", "PII"}, {"O'Brien", "COUNTRY"}, {"Abe", "PERSON"},
        {"Zed", "PERSON"}, {"NSW", "STATE"}, {"  ", "PII"}, {"Sam", ""}},
       "O'Brien lives in NSW; Sam.",
       "PII 'Sam'",
       "Sam:PIIx1",
       "$5.00 | Abe | Zed | \"O'Brien\" (COUNTRY) | 'NSW' (STATE)"},
      {"numbers respaced in the source",
       {{"Ref 78572008", "BANK_ACCOUNT"}, {"78572008", "BANK_ACCOUNT"}},
       "Account 78572 008. Again 78572008.",
       "BANK_ACCOUNT '78572 008' | BANK_ACCOUNT '78572008'",
       "78572 008:BANK_ACCOUNTx2 | 78572008:BANK_ACCOUNTx0",
       "Ref 78572008"},
      {"number glued to letters",
       {{"78572008", "NATIONAL_ID"}},
       "Member N78572008 ok",
       "NATIONAL_ID 'N78572008'",
       "N78572008:NATIONAL_IDx1",
       "78572008"},
      {"number inside an amount",
       {{"78572008", "NATIONAL_ID"}},
       "Paid $785,720.08 today",
       "",
       "",
       "78572008"},
      {"money composite",
       {{"170298599 X9876543-001 0.6655 $168.82 CR", "PII"}},
       "170298599 X9876543-001 0.6655 $168.82 CR",
       "PII '170298599 X9876543-001'",
       "170298599 X9876543-001:PIIx1",
       "170298599 X9876543-001 0.6655 $168.82 CR"},
      {"glued name cell",
       {{"Lin", "PERSON"}},
       "| Vos<br>Lin | 42 |",
       "PERSON 'Lin' | PERSON 'Vos'",
       "Lin:PERSONx1 | Vos:PERSONx1",
       ""},
      {"a name glued across <br> leaves its comma",
       {{"GRESLEY", "PERSON"}},
       "| Lin,<br>GRESLEY | 42 |",
       "PERSON 'GRESLEY' | PERSON 'Lin'",
       "GRESLEY:PERSONx1 | Lin:PERSONx1",
       ""},
      {"name tokens: capitals only, also a two-letter one in other case",
       {{"Mira Tollan", "PERSON"}, {"Jo Ng", "PERSON"}},
       "Mira Tollan, Jo Ng. Dear Tollan / TOLLAN / tollan; Ng NG ng.",
       "PERSON 'Mira Tollan' | PERSON 'Jo Ng' | PERSON 'Tollan' | PERSON 'TOLLAN' | PERSON 'Ng' | "
       "PERSON 'NG'",
       "Mira Tollan:PERSONx1 | Jo Ng:PERSONx1 | Tollan:PERSONx2 | Ng:PERSONx2",
       ""},
      {"two-letter tokens in other case, as the survivor check reads them",
       {{"Jo Ng", "PERSON"}},
       "ACCOUNT HOLDER: NG, JO\nDear Jo Ng, thanks from Ng.",
       "PERSON 'Jo Ng' | PERSON 'JO' | PERSON 'NG' | PERSON 'Ng'",
       "Jo Ng:PERSONx1 | Jo:PERSONx1 | Ng:PERSONx2",
       ""},
      {"name tokens of any script, accents kept",
       {{"Óscar Pérez", "PERSON"}},
       "Óscar Pérez signed. Dear Pérez, Óscar; scar rez.",
       "PERSON 'Óscar Pérez' | PERSON 'Óscar' | PERSON 'Pérez'",
       "Óscar Pérez:PERSONx1 | Óscar:PERSONx1 | Pérez:PERSONx1",
       ""},
      {"name tokens: stop words, digits and long values",
       {{"Mr Rose Date", "PERSON"}, {"Mira Tollan 2", "PERSON"},
        {"Ana Bo Cy Di Ed Fa", "PERSON"}},
       "Mr Rose Date. Mira Tollan 2. Ana Bo Cy Di Ed Fa. Rose, Mr, Date, Ana, Mira.",
       "PERSON 'Ana Bo Cy Di Ed Fa' | PERSON 'Mira Tollan 2' | PERSON 'Mr Rose Date' | "
       "PERSON 'Rose'",
       "Ana Bo Cy Di Ed Fa:PERSONx1 | Mira Tollan 2:PERSONx1 | Mr Rose Date:PERSONx1 | "
       "Rose:PERSONx1",
       ""},
      {"places and public bodies stay",
       {{"NSW", "STATE"}, {"Parramatta", "CITY"}, {"Australian Taxation Office", "ORGANIZATION"}},
       "Parramatta NSW; Australian Taxation Office",
       "CITY 'Parramatta'",
       "Parramatta:CITYx1",
       "'Australian Taxation Office' (ORGANIZATION) | 'NSW' (STATE)"},
      {"link prefix stripped; absent type is PII",
       {{" mailto:jo@example.com", ""}},
       "[Jo](mailto:jo@example.com) jo@example.com",
       "PII 'jo@example.com' | PII 'jo@example.com'",
       "jo@example.com:PIIx2",
       ""},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u32string text = to_u32(c.text);
    // proposals() takes its list by value, so c.items is copied and the redaction below starts
    // from the same input.
    Rendered r = render(collect_spans(proposals(c.items), text), text);
    EXPECT_EQ(r.spans, c.spans);
    EXPECT_EQ(r.per_value, c.per_value);
    EXPECT_EQ(r.dropped, c.dropped);
    // Whatever the check would flag, collection has redacted.
    const Redaction red = apply_redaction(proposals(c.items), text);
    // Ties the two halves together: if the check recognised a spelling that collection misses,
    // such as a two-letter name in other case, its value would be listed here and fail the row.
    EXPECT_EQ(join(surviving_values(red.per_value, red.text)), "");
  }
}

// Edges are offsets where the source splits its text into pieces. With them a piece may count as a
// word of its own, without hiding the words that an edge runs through.
TEST(CollectSpans, WordsStoredInPieces) {
  // Edges after "nacional" and inside "Ana" and "Mira Tollan": a value is found
  // as a piece, and still as the whole word it splits.
  const std::u32string text = U"objetivos nacionales. Ana. Mira Tollan. nacionalidad";
  // Offset 18 follows "nacional" in "nacionales", 23 follows the A of "Ana" and 33 the T of
  // "Tollan". The final "nacionalidad" has no edge and must stay untouched.
  const std::vector<std::size_t> edges = {18, 23, 33};
  RawProposals raw = proposals({{"Nacional", "OTHER"}, {"Ana", "PERSON"}, {"Mira Tollan", "PERSON"}});
  // The order is by length of value: 11, 8 and 3 characters. The span shows the text's own lower
  // case, not the proposed "Nacional".
  EXPECT_EQ(render(collect_spans(raw, text, edges), text).spans,
            "PERSON 'Mira Tollan' | OTHER 'nacional' | PERSON 'Ana'");
  // Without edges "nacional" runs on into further letters in both places, so the value is not
  // found.
  EXPECT_EQ(render(collect_spans(raw, text), text).spans, "PERSON 'Mira Tollan' | PERSON 'Ana'");
}

// A name in the text is not redacted on its own account; a proposal has to bring it in.
TEST(CollectSpans, RecordsWithoutItemsAddNothing) {
  // The first record has no item list and the second an empty one; collection must accept both, so
  // the list has to be tested before it is read.
  RawProposals raw = {ProposalRecord{}, ProposalRecord{std::vector<ProposalItem>{}}};
  Collected c = collect_spans(raw, U"Mira Tollan");
  EXPECT_TRUE(c.spans.empty());
  EXPECT_TRUE(c.per_value.empty());
  EXPECT_TRUE(c.dropped.empty());
}

}  // namespace
}  // namespace engine
