/*
 * Exercises the path from proposed values to a redacted text. splice_spans is driven directly with
 * hand-made spans, while apply_redaction is given values by their text and has to find the places
 * itself. Offsets count UTF-32 code points, and results are turned into UTF-8 for comparison. The
 * per-value record that a redaction returns feeds surviving_values, which lists values still
 * readable in the output, so an empty list is the good result. check_line_integrity is tested
 * apart, on line feed counts.
 */
#include "engine/splice.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "platform/unicode.h"

namespace engine {
namespace {

using platform::to_u32;
using platform::to_utf8;

// A span over the first occurrence of `what` in `text`.
Span span_of(std::u32string_view text, std::string_view what, std::string type = "PERSON") {
  // `what` must occur in `text`: a miss gives npos, and adding the length wraps it round to a
  // small end offset. An empty `what` is found at 0 and gives the span {0, 0}, which the "empty
  // span" case relies on.
  const std::u32string w = to_u32(what);
  const std::size_t s = text.find(w);
  return Span{s, s + w.size(), type, std::string(what)};
}

// A span is cut into pieces at line feeds, tabs and pipes, and those separators stay. The first
// piece with something visible becomes the tag, later visible pieces vanish, and blank pieces are
// kept. So "Mira | Tollan" turns "Mira " into [PERSON], keeps the pipe and drops " Tollan", which
// leaves "[PERSON]|". An empty span removes nothing and inserts its tag.
TEST(SpliceSpans, StructureSurvives) {
  struct Case {
    const char* name;
    const char* text;
    const char* span;
    const char* want;
  } cases[] = {
      {"plain", "Dear Mira Tollan,", "Mira Tollan", "Dear [PERSON],"},
      {"line break inside", "x Mira\nTollan y", "Mira\nTollan", "x [PERSON]\n y"},
      {"table cells", "| Mira | Tollan |", "Mira | Tollan", "| [PERSON]| |"},
      {"carriage return goes with its piece", "Mira\r\nTollan.", "Mira\r\nTollan", "[PERSON]\n."},
      {"blank piece between separators stays", "a\tMira\t \t\tTollan\tb", "Mira\t \t\tTollan",
       "a\t[PERSON]\t \t\t\tb"},
      {"leading blank piece stays", "|  \nMira|", "  \nMira", "|  \n[PERSON]|"},
      {"empty span", "ab", "", "[PERSON]ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u32string text = to_u32(c.text);
    // No replacer is passed, so the default one writes the type in brackets.
    EXPECT_EQ(to_utf8(splice_spans(text, {span_of(text, c.span)})), c.want);
  }
}

TEST(SpliceSpans, ReplacerIsMadeInlineAndCalledOncePerSpanInOrder) {
  const std::u32string text = U"Vos and Lin\nand Ng";
  std::vector<std::string> calls;
  // The returned text holds a line feed, a pipe, a tab and a carriage return. Each must come out
  // as a space, since a replacement that brought its own separators would add lines or table
  // cells.
  Replacer rep = [&](const std::string& value, const std::string& type) {
    calls.push_back(value);
    return "A\nB|C\tD\rE";
  };
  // Given out of text order on purpose. The calls must still arrive as Vos, Lin, Ng, which matters
  // for a replacer that keeps state between calls.
  std::vector<Span> spans = {span_of(text, "Ng"), span_of(text, "Vos"), span_of(text, "Lin")};
  std::u32string sorted_out = splice_spans(text, spans, rep);
  EXPECT_EQ(to_utf8(sorted_out), "A B C D E and A B C D E\nand A B C D E");
  EXPECT_EQ(calls, (std::vector<std::string>{"Vos", "Lin", "Ng"}));
  std::reverse(spans.begin(), spans.end());
  EXPECT_EQ(splice_spans(text, spans, rep), sorted_out);
  EXPECT_EQ(inline_replacement()("x", "EMAIL"), "[EMAIL]");
  // A span with nothing visible keeps its text, and the replacer still sees it.
  calls.clear();
  // Offsets 1 to 4 cover just the tab, space and tab between the letters.
  EXPECT_EQ(splice_spans(U"a\t \tb", {{1, 4, "PERSON", "blank"}}, rep), U"a\t \tb");
  EXPECT_EQ(calls, std::vector<std::string>{"blank"});
}

// Ends are exclusive. The text has 11 code points, so {5, 12} runs one past it, and {0, 6} with
// {5, 11} share offset 5.
TEST(SpliceSpans, RefusesSpansThatOverlapOrLeaveTheText) {
  const std::u32string text = U"Mira Tollan";
  EXPECT_THROW(splice_spans(text, {{0, 6, "PERSON", "a"}, {5, 11, "PERSON", "b"}}),
               std::invalid_argument);
  EXPECT_THROW(splice_spans(text, {{5, 12, "PERSON", "a"}}), std::invalid_argument);
  EXPECT_THROW(splice_spans(text, {{6, 5, "PERSON", "a"}}), std::invalid_argument);
  // Touching is not overlapping: the empty span at 4 starts where the first one ends, so both tags
  // are written side by side and the space at offset 4 follows them.
  EXPECT_EQ(to_utf8(splice_spans(text, {{0, 4, "P", "a"}, {4, 4, "Q", "b"}, {5, 11, "P", "c"}})),
            "[P][Q] [P]");
}

TEST(LineIntegrity, CountsLineFeeds) {
  // Two line feeds on each side, so neither the other characters nor the carriage return count.
  EXPECT_NO_THROW(check_line_integrity(U"a\nb\r\n", U"\n\n"));
  try {
    check_line_integrity(U"a\nb", U"a\nb\nc");
    FAIL() << "no IntegrityError";
  } catch (const IntegrityError& e) {
    EXPECT_STREQ(e.what(), "lines 1->2");
  }
}

// Puts all the items into a single record, as if one source had proposed them.
RawProposals proposals(std::vector<std::pair<std::string, std::string>> items) {
  std::vector<ProposalItem> list;
  for (auto& [text, type] : items) list.push_back({text, type});
  return {ProposalRecord{list}};
}

TEST(ApplyRedaction, TagsEveryOccurrenceAndLeavesNoSurvivor) {
  const std::u32string text =
      U"Client: Mira Tollan | Phone 0412 345 678\n"
      U"Dear Tollan, we called 0412345678 and wrote to mira.tollan@example.com.\n"
      U"Paid $1,234.56 to Tollan Holdings Pty Ltd.\n";
  // The proposals differ from the text on purpose: the phone number also stands there with spaces,
  // the address has no "mailto:", and "Tollan" alone is proposed by nobody.
  RawProposals raw = proposals({{"Mira Tollan", "PERSON"},
                                {"0412345678", "PHONE_NUMBER"},
                                {"mailto:mira.tollan@example.com", "EMAIL"},
                                {"Tollan Holdings Pty Ltd", "ORGANIZATION"},
                                {"$1,234.56", "PII"}});
  Redaction r = apply_redaction(raw, text);
  EXPECT_EQ(to_utf8(r.text),
            "Client: [PERSON] | Phone [PHONE_NUMBER]\n"
            "Dear [PERSON], we called [PHONE_NUMBER] and wrote to [EMAIL].\n"
            "Paid $1,234.56 to [ORGANIZATION].\n");
  EXPECT_EQ(r.dropped, std::vector<std::string>{"$1,234.56"});
  EXPECT_TRUE(surviving_values(r.per_value, r.text).empty());
  // The tags are deterministic: what was counted is what went.
  int total = 0;
  // One full name, one lone surname, two phone numbers, one address and one organisation make 6.
  for (const auto& [v, rec] : r.per_value) total += rec.count;
  EXPECT_EQ(total, 6);
}

// Brackets are skipped as the redaction's own tag only when their type is among the recorded ones.
// No value here has the type NATIONAL_ID, so "[NATIONAL_ID]" is read as document text and
// "National" is reported.
TEST(SurvivingValues, Rules) {
  PerValue pv;
  pv.upsert("Mira Tollan", "PERSON").count = 1;
  pv.upsert("Tollan", "PERSON").count = 2;
  pv.upsert("Ng", "PERSON").count = 1;
  pv.upsert("Email", "EMAIL").count = 1;
  pv.upsert("Vale", "PERSON").count = 0;
  // Must not be reported from inside the longer figure 6,400.00.
  pv.upsert("6,400", "PII").count = 1;
  pv.upsert("0412 345 678", "PHONE_NUMBER").count = 1;
  pv.upsert("Dave Fenwick", "PERSON").count = 1;
  pv.upsert("Phone", "PERSON").count = 1;  // over-redaction of a label, tolerated
  pv.upsert("National", "PERSON").count = 1;
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"nothing left", "[PERSON] wrote to [EMAIL].", ""},
      // The redaction's own tags are not the document's text.
      {"inside a tag it wrote", "[PERSON]: [PHONE_NUMBER]", ""},
      {"across two tags it wrote", "[EMAIL] [PERSON]", ""},
      {"glued to a tag", "[PERSON]Phone", "'Phone' (PERSON)"},
      {"beside a tag, elsewhere", "[PHONE_NUMBER] or Phone", "'Phone' (PERSON)"},
      {"tag of a type never written", "[NATIONAL_ID]", "'National' (PERSON)"},
      {"tag look-alike in other case", "[Phone_Number]", "'Phone' (PERSON)"},
      {"half inside a tag", "[EMAIL]Email", "'Email' (EMAIL)"},
      {"one-word name only with its capital", "tollan and TOLLAN", "'Tollan' (PERSON)"},
      {"lower-case single word is not reported", "dear tollan", ""},
      {"two-word name in any case", "mira tollan", "'Mira Tollan' (PERSON)"},
      {"two-letter name, any case with a capital", "NG here", "'Ng' (PERSON)"},
      {"count 0 is never reported", "Vale", ""},
      {"figure guard armed", "6,400.00", ""},
      {"re-spaced over a line", "MIRA\nTOLLAN", "'Mira Tollan' (PERSON) | 'Tollan' (PERSON)"},
      {"glued after a percent sign", "Rate 5%0412 345 678; 100%Dave Fenwick",
       "'0412 345 678' (PHONE_NUMBER) | 'Dave Fenwick' (PERSON)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    for (const std::string& s : surviving_values(pv, to_u32(c.text))) got += (got.empty() ? "" : " | ") + s;
    EXPECT_EQ(got, c.want);
  }
  // The pair form keeps the record.
  auto items = detail::surviving_items(pv, U"mira tollan");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second, (ValueRecord{"PERSON", 1}));
  EXPECT_EQ(detail::format_survivors(items), std::vector<std::string>{"'Mira Tollan' (PERSON)"});
}

}  // namespace
}  // namespace engine
