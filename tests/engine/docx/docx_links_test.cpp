// Link targets, ScreenTips and field instructions: decoding, keywords, plain
// items, field blocks, and the scrub as run_docx applies it.
#include "engine/docx/docx_links.h"

#include <gtest/gtest.h>

#include "docx_fixture.h"
#include "engine/docx/docx_redact.h"
#include "platform/unicode.h"

using namespace engine;
using namespace engine::detail;
using fixture::DocxFixture;
using fixture::entry;
using fixture::para;
using fixture::rel;

namespace {

std::string u8(const std::u32string& s) { return platform::to_utf8(s); }
std::u32string u32(const std::string& s) { return platform::to_u32(s); }

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Wraps instruction runs in a complete complex field: begin, instructions, separate, a displayed
// result of "1", end. The begin and end markers decide which instruction runs belong together, so
// tests that need an unclosed or nested field spell the markers out themselves.
std::string fld(const std::string& instr_runs_xml) {
  return R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + instr_runs_xml +
         R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
}
// The text goes into the XML as it stands, so a caller must escape markup characters itself. The
// preserve attribute keeps leading and trailing spaces, which the tests compare.
std::string instr(const std::string& t) { return R"(<w:r><w:instrText xml:space="preserve">)" + t + "</w:instrText></w:r>"; }

// run_docx in tag mode on `f` with PERSON values; the output's main part.
struct Redacted {
  DocxRunResult r;
  std::string doc, rels;
  // The whole run happens here. Without output bytes, doc and rels stay empty and every "is gone"
  // check on them would pass for nothing, so a test should assert r.ok, or look for text that must
  // be present, as well.
  Redacted(const DocxFixture& f, std::vector<std::string> persons) {
    std::vector<ProposalItem> items;
    for (auto& p : persons) items.push_back({p, std::string("PERSON")});
    r = run_docx(f.bytes(), "tag", items);
    if (r.out_bytes) {
      doc = entry(*r.out_bytes, "word/document.xml");
      rels = entry(*r.out_bytes, "word/_rels/document.xml.rels");
    }
  }
};

}  // namespace

// Decoding repeats until a round changes nothing, and decode_rounds has one entry per round that
// changed the text.
TEST(Decoding, RoundsToAFixedPoint) {
  struct Case {
    const char* in;
    const char* want;
    std::size_t rounds;
  };
  // In "%%0141" the first round turns %01 into a control character and drops it, which leaves
  // "%41"; the second round makes that "A". A plus sign, "%zz" and a lone percent sign are not
  // escapes and stay. The bytes E2 82 AC decode together to one euro sign, while the stray FF
  // becomes U+FFFD.
  const Case cases[] = {
      {"Mira%20Tollan", "Mira Tollan", 1},
      {"mira%2540example.com", "mira@example.com", 2},  // escaped twice
      {"a%01b%0Ac", "ab\nc", 1},                         // a control character goes in the same round
      {"%%0141", "A", 2},                                // removal never leaves a fresh escape behind
      {"a+b %zz %", "a+b %zz %", 0},
      {"%E2%82%AC%FF", "\xE2\x82\xAC\xEF\xBF\xBD", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(u8(decoded(u32(c.in))), c.want);
    EXPECT_EQ(decode_rounds(u32(c.in)).size(), c.rounds);
  }
}

// The result is the offset just past the keyword, leading spaces included: " page" gives 5. Case
// does not matter, but the whole word must match, so "PAGES" gives 0 although it begins with PAGE.
TEST(Keywords, LeadingKeywordOnlyWhenKnown) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"PAGE", 4}, {" page \\* MERGEFORMAT", 5}, {"HYPERLINK \"http://x\"", 9}, {"MergeField Name", 10},
      {"Mira Tollan", 0}, {"PAGES", 0}, {"", 0}, {"  ", 0}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(keyword_end(u32(text)), want);
  }
  // Only the text up to the end of the keyword is cut; the space that separates it from the
  // argument stays.
  EXPECT_EQ(u8(sans_keyword(u32(" MERGEFIELD Client"))), " Client");
}

// Trimming, scheme removal and decoding all come before the length check: "tel:1" is dropped
// because only "1" is left. Schemes match in either case and may be followed by a space. Items
// with equal text but different types, or no type, stay separate and in order.
TEST(PlainItems, StripsSchemesDecodesAndDropsShortOnes) {
  std::vector<ProposalItem> in = {{" mailto:Mira%40example.com ", std::string("EMAIL")},
                                  {"TEL: 0412%20345%20678", std::string("PHONE_NUMBER")},
                                  {"tel:1", std::string("PHONE_NUMBER")},
                                  {"Mira Tollan", std::nullopt},
                                  {"Mira Tollan", std::string("PERSON")}};
  std::vector<ProposalItem> want = {{"Mira@example.com", std::string("EMAIL")},
                                    {"0412 345 678", std::string("PHONE_NUMBER")},
                                    {"Mira Tollan", std::nullopt},
                                    {"Mira Tollan", std::string("PERSON")}};
  EXPECT_EQ(plain_items(in), want);
}

// Counts add up per value (2 + 1 = 3 for the full name) and the body's type wins over the link's.
// A value seen only in links is appended after the body's values, unless its count is 0.
TEST(WithLinkHits, AddsLinkOccurrences) {
  PerValue body, links;
  body.upsert("Mira Tollan", "PERSON").count = 2;
  body.upsert("Ivo", "PERSON").count = 0;
  links.upsert("Mira Tollan", "OTHER").count = 1;
  links.upsert("Ivo", "PERSON").count = 1;
  links.upsert("mira@example.com", "EMAIL").count = 1;
  links.upsert("unused", "EMAIL").count = 0;
  PerValue out = with_link_hits(body, links);
  std::string got;
  for (const auto& [v, rec] : out) got += v + ":" + rec.type + ":" + std::to_string(rec.count) + " ";
  EXPECT_EQ(got, "Mira Tollan:PERSON:3 Ivo:PERSON:1 mira@example.com:EMAIL:1 ");
}

TEST(Carrying, BatchedCheckAgreesWithOneTextAtATime) {
  PerValue pv;
  pv.upsert("Mira Tollan", "PERSON").count = 1;
  pv.upsert("Tollan", "PERSON").count = 1;
  pv.upsert("mira@example.com", "EMAIL").count = 1;
  pv.upsert("6,400", "BANK_ACCOUNT").count = 1;
  pv.upsert("Ivo", "PERSON").count = 0;  // never spliced: never carries
  const std::vector<std::string> texts = {
      "mailto:mira@example.com", "Ask Mira Tollan", "see tollan", "Tollan", "Mira", "Tollan Mira",
      "paid 6,400.00", "ref 6,400", "Ivo", "", "MIRA TOLLAN", "https://x.example/Mira Tollan.pdf"};
  std::vector<std::u32string> decoded_texts;
  for (const auto& t : texts) decoded_texts.push_back(decoded(u32(t)));
  const std::vector<char> batched = carrying_each(pv, decoded_texts);
  std::string got, want;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    got += batched[i] ? "1" : "0";
    want += carrying(pv, decoded_texts[i]) ? "1" : "0";
  }
  EXPECT_EQ(got, want);
  // Pinning the bits catches a mistake that both functions share. "see tollan" does not carry a
  // value though "MIRA TOLLAN" does, and "6,400" is not found inside "6,400.00".
  EXPECT_EQ(got, "110101010011");
}

// The outer field opens in the first paragraph and closes in the second, with a PAGE field inside
// it. A block ends at the paragraph's end and where an inner field interrupts it, so the outer
// field has three blocks. Fields are listed as they close, hence PAGE first; an instruction
// outside any field forms a field of its own.
TEST(PartFields, BlocksPerParagraphAndPerInnerField) {
  DocxFixture f;
  f.body(R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + instr("HYPER") + instr("LINK \"a") +
         "</w:p><w:p>" + instr("b\"") + R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + instr("PAGE") +
         R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)" + instr(" \\o") +
         R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)" + "<w:p>" + instr("orphan") + "</w:p>");
  platform::WordPackage pkg = platform::WordPackage::open(f.bytes());
  std::vector<TextPart> parts = text_parts(pkg);
  std::string got;
  for (const Field& field : part_fields(parts[0])) {
    got += "{";
    for (const Block& b : field) {
      got += "[";
      for (const Segment& s : b) got += u8(s.text) + ";";
      got += "]";
    }
    got += "}";
  }
  EXPECT_EQ(got, "{[PAGE;]}{[HYPER;LINK \"a;][b\";][ \\o;]}{[orphan;]}");
  // The keyword is recognised although it is split over two runs, and a field's blocks are joined
  // without a break. PAGE has nothing but its keyword and so adds no line.
  EXPECT_EQ(u8(links_and_fields_text_of(parts)), " \"ab\" \\o\norphan");
}

// The picture's target holds the name only in escaped form, so it must be decoded to be found. The
// click element is then removed along with its relationship, and the rest of the drawing stays.
// rOld carries no value but goes because nothing refers to it.
TEST(ScrubLinks, DrawingClickLinkAndUnusedTargetsGo) {
  DocxFixture f;
  f.body(R"(<w:p><w:r><w:drawing><wp:inline><wp:docPr id="1" name="Picture 1">)"
         R"(<a:hlinkClick r:id="rPic" tooltip="Photo"/></wp:docPr></wp:inline></w:drawing></w:r><w:r><w:t>Mira Tollan</w:t></w:r></w:p>)")
      .rels(rel("rPic", "hyperlink", "https://example.org/Mira%20Tollan.jpg", true) +
            rel("rOld", "hyperlink", "https://example.org/old", true));
  Redacted run(f, {"Mira Tollan"});
  ASSERT_TRUE(run.r.ok) << testing::PrintToString(run.r.leaks);
  EXPECT_FALSE(has(run.doc, "hlinkClick"));
  EXPECT_TRUE(has(run.doc, "<wp:docPr id=\"1\" name=\"Picture 1\"/>")) << run.doc;
  EXPECT_FALSE(has(run.rels, "rPic"));
  EXPECT_FALSE(has(run.rels, "rOld"));

  // Nothing redacted: a referenced clean target stays, an unreferenced one still goes.
  Redacted clean(f, {"Ivo Marsh"});
  // The name occurs nowhere, so the run is vacuous, yet an output package is still written and its
  // relationships are tidied.
  EXPECT_TRUE(clean.r.vacuous);
  EXPECT_TRUE(has(clean.rels, "rPic"));
  EXPECT_FALSE(has(clean.rels, "rOld"));
}

TEST(ScrubLinks, OddReferencesNeverFreeAnElementTwice) {
  // Found by fuzz_docx: a relationship without an id matched every element
  // (an absent r:id read as ""), and a reference nested in another one was
  // used after its ancestor had been removed.
  DocxFixture f;
  // Each rPic reference is nested in another: a:hlinkClick inside wp:inline, and one w:hyperlink
  // inside another. The second relationship has no Id.
  f.body(R"(<w:p><w:r><w:drawing><wp:inline r:id="rPic"><a:hlinkClick r:id="rPic"/></wp:inline></w:drawing></w:r>)"
         R"(<w:hyperlink r:id="rPic"><w:hyperlink r:id="rPic"><w:r><w:t>Mira Tollan</w:t></w:r></w:hyperlink></w:hyperlink></w:p>)")
      .rels(rel("rPic", "hyperlink", "https://example.org/Mira%20Tollan", true) +
            R"(<Relationship Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="x" TargetMode="External"/>)");
  Redacted run(f, {"Mira Tollan"});
  ASSERT_TRUE(run.r.ok) << testing::PrintToString(run.r.leaks);
  // A drawing element that refers to the target goes with all its children, leaving an empty
  // w:drawing, whereas hyperlinks are unwrapped so that their runs stay in the paragraph.
  EXPECT_TRUE(has(run.doc, "<w:p><w:r><w:drawing/></w:r><w:r><w:t>[PERSON]</w:t></w:r></w:p>")) << run.doc;
  EXPECT_FALSE(has(run.rels, "rPic"));
}

// A tip without a value keeps its original escapes. One that carries a value is written back from
// its decoded text, so its %20 does not return, while the ampersand is escaped again for XML.
TEST(ScrubLinks, ScreenTipsAreRedactedOnlyWhenTheyCarryAValue) {
  DocxFixture f;
  f.body(para({"Mira Tollan"}) +
         R"(<w:p><w:hyperlink w:anchor="a" w:tooltip="Open%20the%20file"><w:r><w:t>file</w:t></w:r></w:hyperlink>)"
         R"(<w:hyperlink w:anchor="b" w:tooltip="Ask Mira%20Tollan &amp; co"><w:r><w:t>ask</w:t></w:r></w:hyperlink></w:p>)");
  Redacted run(f, {"Mira Tollan"});
  ASSERT_TRUE(run.r.ok) << testing::PrintToString(run.r.leaks);
  EXPECT_TRUE(has(run.doc, R"(w:tooltip="Open%20the%20file")")) << run.doc;
  EXPECT_TRUE(has(run.doc, R"(w:tooltip="Ask [PERSON] &amp; co")")) << run.doc;
}

TEST(ScrubLinks, FieldInstructions) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> persons;
    // Both lists are matched against the raw XML of the main part. The wanted strings include tag
    // ends where it matters which run holds the text.
    std::vector<std::string> want, gone;
  };
  // A replacement goes into the run where the value starts, and later runs keep only what follows
  // the value. In the two-run URL the second run ends up empty but is not removed. In the field
  // that crosses paragraphs the value is found over both blocks, though each is decoded alone: the
  // first ends in [PERSON] and the second keeps .html. Mira_Tollan also counts as the name, and
  // %2520 needs two rounds to become a space.
  const Case cases[] = {
      {"PAGE keeps its keyword when the surname Page is redacted",
       para({"Ann Page wrote"}) + "<w:p>" + fld(instr(" PA") + instr("GE ")) + "</w:p>",
       {"Ann Page"},
       {">[PERSON] wrote</w:t>", "> PA</w:instrText>", ">GE </w:instrText>"},
       {"Ann"}},
      {"HYPERLINK URL over two runs is decoded into the first",
       para({"Mira Tollan"}) + "<w:p>" + fld(instr(" HYPERLINK \"https://x.example/Mira%20") + instr("Tollan\" ")) + "</w:p>",
       {"Mira Tollan"},
       {R"(<w:instrText xml:space="preserve"> HYPERLINK "https://x.example/[PERSON]" </w:instrText>)",
        R"(<w:instrText xml:space="preserve"/>)"},
       {"Tollan", "%20"}},
      {"field continued in the next paragraph: blocks decode on their own",
       para({"Mira Tollan"}) + R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r>)" +
           instr(" HYPERLINK \"https://x.example/Mira%20") + "</w:p><w:p>" + instr("Tollan%2Ehtml\" ") +
           R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)",
       {"Mira Tollan"},
       {R"(> HYPERLINK "https://x.example/[PERSON]</w:instrText>)", R"(>.html" </w:instrText>)"},
       {"Tollan"}},
      {"MERGEFIELD and a simple field",
       para({"Mira Tollan"}) + "<w:p>" + fld(instr(" MERGEFIELD Mira_Tollan ")) +
           R"(<w:fldSimple w:instr=" DOCVARIABLE Mira%2520Tollan "><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p>)",
       {"Mira Tollan"},
       {"> MERGEFIELD [PERSON] </w:instrText>", R"(w:instr=" DOCVARIABLE [PERSON] ")"},
       {"Tollan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Redacted run(DocxFixture{}.body(c.body), c.persons);
    ASSERT_TRUE(run.r.ok) << testing::PrintToString(run.r.leaks);
    for (const std::string& s : c.want) EXPECT_TRUE(has(run.doc, s)) << s << "\n" << run.doc;
    // The body paragraph is part of the same XML, so these checks cover the visible text as well
    // as the instructions.
    for (const std::string& s : c.gone) EXPECT_FALSE(has(run.doc, s)) << s << "\n" << run.doc;
  }
}
