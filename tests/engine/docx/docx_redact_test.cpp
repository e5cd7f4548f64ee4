// run_docx end to end on small in-memory packages: the splice in the XML,
// links unwrapped, tracked changes, the gate and pseudo mode.
#include "engine/docx/docx_redact.h"

#include <gtest/gtest.h>

#include <functional>

#include "docx_fixture.h"
#include "engine/errors.h"
#include "engine/matcher.h"
#include "platform/unicode.h"

using namespace engine;
using fixture::DocxFixture;
using fixture::entry;
using fixture::para;
using fixture::rel;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// An empty list still yields a present, empty vector. Passing items({}) therefore differs from
// leaving the argument out, which run_docx refuses when no propose callback is given either.
std::vector<ProposalItem> items(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<ProposalItem> out;
  for (auto& [t, ty] : list) out.push_back({t, std::string(ty)});
  return out;
}

// EXPECT is used because ASSERT macros only compile in functions returning void. A withheld copy
// is recorded as a failure here and yields "", so callers go on without dereferencing an empty
// optional; their EXPECT_FALSE(has(...)) checks would pass on "", and this expectation is what
// still fails the test.
std::string doc_xml(const DocxRunResult& r) {
  EXPECT_TRUE(r.out_bytes.has_value());
  return r.out_bytes ? entry(*r.out_bytes, "word/document.xml") : "";
}

// Flattens the map in its iteration order to "value(type)xcount " entries, so one string
// comparison covers value, type and count and also shows unexpected extra values. Each entry ends
// in a space, so expected strings need the trailing one.
std::string render(const PerValue& pv) {
  std::string out;
  for (const auto& [v, rec] : pv) out += v + "(" + rec.type + ")x" + std::to_string(rec.count) + " ";
  return out;
}

// Serves as both input and expected output, so the check covers formatting, attribute order and
// the trailing space inside the text, byte for byte.
const std::string kUntouched =
    R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr><w:t xml:space="preserve">Nothing here </w:t></w:r></w:p>)";

}  // namespace

TEST(RunDocx, RefusesBadModeMissingProposalsAndBrokenPackages) {
  // A valid package, so the first two refusals can only come from the arguments.
  const std::string ok = DocxFixture{}.body(para({"x"})).bytes();
  try {
    run_docx(ok, "blur", items({}));
    // Reached only if run_docx returned normally. Without this line a missing exception would let
    // the test pass silently.
    FAIL();
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(), "unknown mode 'blur'");
  }
  try {
    // Neither items nor a propose callback is passed; the mode itself is valid.
    run_docx(ok, "tag");
    FAIL();
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(), "items or propose required");
  }
  // The body is well-formed here. The fault sits in a footnotes part reached through a
  // relationship, so reading the main document alone would not notice it.
  DocxFixture broken_notes;
  broken_notes.body(para({"x"})).rels(rel("rN", "footnotes", "footnotes.xml")).part("word/footnotes.xml", "<w:footnotes");
  for (const std::string& bad : {std::string("not a zip"), platform::write_zip({}), broken_notes.bytes()}) {
    EXPECT_THROW(run_docx(bad, "tag", items({{"Mira", "PERSON"}})), InvalidInput);
  }
}

TEST(RunDocx, EveryRefusalClearsTheMatcherCache) {
  // A flat form cached before the run must be built afresh afterwards,
  // however the run ends; the old one stays alive as long as `before` holds it.
  const std::string ok = DocxFixture{}.body(para({"x"})).bytes();
  // Each entry fails for a different reason: the mode, the absent proposals, the package bytes. An
  // early exit that skipped the cache clearing would show up under its own name in the trace.
  const std::pair<const char*, std::function<void()>> refusals[] = {
      {"unknown mode", [&] { run_docx(ok, "blur", items({})); }},
      {"no proposals", [&] { run_docx(ok, "tag"); }},
      {"not a package", [&] { run_docx("not a zip", "tag", items({})); }},
  };
  for (const auto& [name, run] : refusals) {
    SCOPED_TRACE(name);
    const std::u32string norm = U"mira tollan of wattle st";
    // Holding the old form keeps its address occupied. If it were freed, the rebuilt form could
    // land at the same address and the pointer comparison below would fail although the cache had
    // been cleared.
    auto before = flat_form(norm);
    EXPECT_THROW(run(), InvalidInput);
    EXPECT_NE(flat_form(norm).get(), before.get());
  }
}

// A run that finds nothing is not ok, yet it has no leaks either. The vacuous flag tells this
// outcome from a copy withheld by the gate, where leaks is filled and vacuous is false.
TEST(RunDocx, NothingFoundIsVacuous) {
  auto r = run_docx(DocxFixture{}.body(para({"Hello world"})).bytes(), "tag", items({{"Mira Tollan", "PERSON"}}));
  EXPECT_TRUE(r.vacuous);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.leaks.empty());
  EXPECT_EQ(r.n_redacted, 0);
  EXPECT_EQ(r.dropped, std::vector<std::string>{"Mira Tollan"});
}

// The value is split over two runs, "Mira Tol" and "lan". The tag goes into the run where the
// value starts, and the second run keeps its properties with an empty w:t, so no formatting moves
// between runs.
TEST(RunDocx, SplicesRunByRunAndLeavesOtherParagraphsAlone) {
  DocxFixture f;
  f.body(kUntouched +
         R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Signed: Mira Tol</w:t></w:r>)"
         R"(<w:r><w:rPr><w:i/></w:rPr><w:t>lan</w:t></w:r><w:r><w:tab/><w:t>2024</w:t></w:r></w:p>)");
  auto r = run_docx(f.bytes(), "tag", items({{"Mira Tollan", "PERSON"}}));
  EXPECT_TRUE(r.ok);
  // One occurrence counts once, even though two runs were edited.
  EXPECT_EQ(r.n_redacted, 1);
  EXPECT_EQ(r.redacted_text, "Nothing here \nSigned: [PERSON]\t2024");
  const std::string doc = doc_xml(r);
  EXPECT_TRUE(has(doc, kUntouched)) << doc;
  EXPECT_TRUE(has(doc, R"(<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Signed: [PERSON]</w:t></w:r>)"
                       R"(<w:r><w:rPr><w:i/></w:rPr><w:t/></w:r><w:r><w:tab/><w:t>2024</w:t></w:r>)"))
      << doc;
}

// The expected text also fixes the reading order: body, a text box after the paragraph that holds
// it, then header, footnotes and comments.
TEST(RunDocx, RedactsHeadersFootnotesCommentsAndTextBoxes) {
  const std::string sect =
      R"(<w:sectPr><w:headerReference w:type="default" r:id="rH"/></w:sectPr>)";
  DocxFixture f;
  f.body(para({"Client: Mira Tollan"}) +
         R"(<w:p><w:r><w:t>See box</w:t></w:r><w:r><w:drawing><wps:txbx><w:txbxContent>)" + para({"Boxed Mira Tollan"}) +
         "</w:txbxContent></wps:txbx></w:drawing></w:r></w:p>" + sect)
      .rels(rel("rH", "header", "header1.xml") + rel("rN", "footnotes", "footnotes.xml") +
            rel("rC", "comments", "comments.xml"))
      .part("word/header1.xml", fixture::word_part("w:hdr", para({"Re: Mira Tollan"})))
      .part("word/footnotes.xml",
            fixture::word_part("w:footnotes", R"(<w:footnote w:id="1">)" + para({"Per Mira Tollan"}) + "</w:footnote>"))
      .part("word/comments.xml",
            fixture::word_part("w:comments", R"(<w:comment w:id="0" w:author="Mira Tollan" w:initials="MT">)" +
                                                 para({"Ask Mira Tollan"}) + "</w:comment>"));
  auto r = run_docx(f.bytes(), "tag", items({{"Mira Tollan", "PERSON"}}));
  // Fatal on purpose: the loop below dereferences out_bytes.
  ASSERT_TRUE(r.ok) << testing::PrintToString(r.leaks);
  EXPECT_EQ(r.redacted_text,
            "Client: [PERSON]\nSee box\nBoxed [PERSON]\nRe: [PERSON]\nPer [PERSON]\nAsk [PERSON]");
  for (const char* part : {"word/document.xml", "word/header1.xml", "word/footnotes.xml", "word/comments.xml"}) {
    const std::string xml = entry(*r.out_bytes, part);
    // For the comments part this also covers the w:author attribute, which holds the value outside
    // the text.
    EXPECT_FALSE(has(xml, "Mira")) << part;
    EXPECT_FALSE(has(xml, "Tollan")) << part;
    EXPECT_TRUE(has(xml, "[PERSON]")) << part;
    // rfind with position 0 is a prefix test: the XML declaration must be the very first bytes of
    // the part.
    EXPECT_EQ(xml.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 0), 0u) << part;
  }
}

// Deleted text vanishes instead of becoming a tag, while inserted text stays as ordinary text and
// is redacted. Hence a single [PERSON], although both values were proposed.
TEST(RunDocx, TrackedDeletionNeverReachesTheOutput) {
  DocxFixture f;
  f.body(R"(<w:p><w:r><w:t xml:space="preserve">Paid by </w:t></w:r><w:del w:author="Ben Vos"><w:r><w:delText>Mira Tollan</w:delText></w:r></w:del>)"
         R"(<w:ins w:author="Ben Vos"><w:r><w:t>Ivo Marsh</w:t></w:r></w:ins></w:p>)");
  auto r = run_docx(f.bytes(), "tag", items({{"Mira Tollan", "PERSON"}, {"Ivo Marsh", "PERSON"}}));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.redacted_text, "Paid by [PERSON]");
  const std::string doc = doc_xml(r);
  // The revision author was never proposed, so that name can only disappear together with the
  // w:ins and w:del wrappers.
  for (const char* gone : {"Mira", "Ivo", "Ben Vos", "<w:ins", "<w:del"}) EXPECT_FALSE(has(doc, gone)) << gone;
}

TEST(RunDocx, RedactedEmailLinkIsUnwrappedAndItsTargetDropped) {
  DocxFixture f;
  f.body(R"(<w:p><w:r><w:t xml:space="preserve">Write to </w:t></w:r><w:hyperlink r:id="rM" w:tooltip="Mail mira@example.com">)"
         R"(<w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>mira@example.com</w:t></w:r></w:hyperlink></w:p>)"
         R"(<w:p><w:hyperlink r:id="rW"><w:r><w:t>our site</w:t></w:r></w:hyperlink></w:p>)")
      .rels(rel("rM", "hyperlink", "mailto:mira%40example.com", true) +
            rel("rW", "hyperlink", "https://example.org/", true) +
            rel("rU", "hyperlink", "https://unused.example/", true));
  // The proposal carries the "mailto:" scheme, but the value is keyed and counted without it,
  // which lets it match the visible text too.
  auto r = run_docx(f.bytes(), "tag", items({{"mailto:mira@example.com", "EMAIL"}}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(render(r.per_value), "mira@example.com(EMAIL)x3 ");  // the text, the ScreenTip and the target
  const std::string doc = doc_xml(r), rels = entry(*r.out_bytes, "word/_rels/document.xml.rels");
  EXPECT_TRUE(has(doc, R"(<w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>[EMAIL]</w:t></w:r>)")) << doc;
  // The relationship id must go from the document along with its target, or the link would point
  // at a relationship that no longer exists.
  EXPECT_FALSE(has(doc, "rM"));
  EXPECT_TRUE(has(doc, R"(<w:hyperlink r:id="rW">)"));  // a clean link stays live
  EXPECT_FALSE(has(rels, "mailto"));
  EXPECT_FALSE(has(rels, "unused.example"));  // nothing referenced it
  EXPECT_TRUE(has(rels, "https://example.org/"));
}

// The target is escaped twice: "%2520" decodes to "%20" and only then to a space, so a single
// round of decoding would miss the value.
TEST(RunDocx, ValueOnlyInALinkTargetCountsAndIsDropped) {
  DocxFixture f;
  f.body(R"(<w:p><w:hyperlink r:id="rL"><w:r><w:t>profile</w:t></w:r></w:hyperlink></w:p>)")
      .rels(rel("rL", "hyperlink", "https://example.org/people/Mira%2520Tollan", true));
  auto r = run_docx(f.bytes(), "tag", items({{"Mira Tollan", "PERSON"}}));
  ASSERT_TRUE(r.ok) << testing::PrintToString(r.leaks);
  EXPECT_EQ(r.n_redacted, 1);
  EXPECT_EQ(render(r.per_value), "Mira Tollan(PERSON)x1 ");
  // The value is listed as dropped even though it is counted once above: it never occurs in the
  // visible text, only in the target. The count still keeps the run from being vacuous.
  EXPECT_EQ(r.dropped, std::vector<std::string>{"Mira Tollan"});
  EXPECT_FALSE(has(entry(*r.out_bytes, "word/_rels/document.xml.rels"), "people"));
  // Losing the target does not cost the link its display text.
  EXPECT_TRUE(has(doc_xml(r), "<w:t>profile</w:t>"));
}

TEST(RunDocx, ProposalsAreSplitIntoLinesAndKeyedPlain) {
  std::u32string seen;
  // Keeps a copy of what the proposer is given, so the test can check the input as well as the
  // result.
  auto propose = [&](const std::u32string& text) {
    seen = text;
    return items({{"Mira Tollan\n12 Wattle St", "PII"}, {"tel:0412 345 678", "PHONE_NUMBER"}, {"tel:1", "PHONE_NUMBER"}});
  };
  DocxFixture f;
  f.body(para({"Mira Tollan of 12 Wattle St, 0412 345 678"}) +
         R"(<w:p><w:hyperlink r:id="rT"><w:r><w:t>call</w:t></w:r></w:hyperlink></w:p>)")
      .rels(rel("rT", "hyperlink", "tel:0412%20345%20678", true));
  auto r = run_docx(f.bytes(), "tag", std::nullopt, propose);
  // The link target follows the body as a line of its own, already percent-decoded, so a proposer
  // can find values that no reader sees on the page.
  EXPECT_EQ(platform::to_utf8(seen), "Mira Tollan of 12 Wattle St, 0412 345 678\ncall\ntel:0412 345 678");
  // The two-line proposal becomes two items of the same type, "tel:" is stripped from the number,
  // and "tel:1" yields no item.
  EXPECT_EQ(r.items, items({{"Mira Tollan", "PII"}, {"12 Wattle St", "PII"}, {"0412 345 678", "PHONE_NUMBER"}}));
  // The target line shown to the proposer is not part of the redacted text.
  EXPECT_EQ(r.redacted_text, "[PII] of [PII], [PHONE_NUMBER]\ncall");
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(has(entry(*r.out_bytes, "word/_rels/document.xml.rels"), "tel:"));
}

// The value occurs in plain text, in a field instruction and in that field's result; all three
// must receive the same replacement.
TEST(RunDocx, PseudoModeUsesOneFakeEverywhere) {
  DocxFixture f;
  f.body(para({"Dear Mira Tollan,"}) +
         R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> MERGEFIELD "Mira Tollan" </w:instrText></w:r>)"
         R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>Mira Tollan</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)");
  auto r = run_docx(f.bytes(), "pseudo", items({{"Mira Tollan", "PERSON"}}));
  ASSERT_TRUE(r.ok) << testing::PrintToString(r.leaks);
  ASSERT_TRUE(r.pairs && r.types);
  ASSERT_FALSE(r.pairs->empty());
  // The fake is read from the result, not hard-coded, so the test does not depend on which one is
  // picked. Pairs hold the fake first and the original second.
  const std::string fake = r.pairs->front().first;
  EXPECT_EQ(r.pairs->front().second, "Mira Tollan");
  EXPECT_EQ(r.redacted_text, "Dear " + fake + ",\n" + fake);
  const std::string doc = doc_xml(r);
  EXPECT_TRUE(has(doc, "MERGEFIELD \"" + fake + "\"")) << doc;
  EXPECT_FALSE(has(doc, "Tollan"));
}

// The custom properties and people parts must disappear whole, whereas the core properties are
// only checked for the value. The people part has no relationship here, so following relationships
// alone would not find it.
TEST(RunDocx, ScrubsPropertiesAndSideParts) {
  DocxFixture f;
  f.body(para({"Hello Mira Tollan"}));
  f.pkg_rels = rel("rCore", "metadata/core-properties", "docProps/core.xml") +
               rel("rCu", "custom-properties", "docProps/custom.xml");
  f.part("docProps/core.xml",
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Mira Tollan</dc:creator></cp:coreProperties>)")
      .part("docProps/custom.xml", "<Properties>Mira Tollan</Properties>")
      .part("word/people.xml", "<people>Mira Tollan</people>");
  auto r = run_docx(f.bytes(), "tag", items({{"Mira Tollan", "PERSON"}}));
  ASSERT_TRUE(r.ok) << testing::PrintToString(r.leaks);
  EXPECT_EQ(entry(*r.out_bytes, "docProps/custom.xml"), "<absent>");
  EXPECT_EQ(entry(*r.out_bytes, "word/people.xml"), "<absent>");
  EXPECT_FALSE(has(entry(*r.out_bytes, "docProps/core.xml"), "Mira"));
}

TEST(RunDocx, GateIgnoresValuesInsideItsOwnTags) {
  // Labels proposed as names: over-redaction, tolerated. The copy then reads
  // "[PHONE_NUMBER]", which holds "Phone" only as the redaction's own text.
  DocxFixture f;
  f.body(para({"Phone: 0412 345 678"}) + para({"National ID 123 456 789"}));
  // "National" poses the same problem as "Phone": apart from case, it can be read inside the tag
  // [NATIONAL_ID].
  auto r = run_docx(f.bytes(), "tag",
                    items({{"Phone", "PERSON"}, {"National", "PERSON"}, {"0412 345 678", "PHONE_NUMBER"},
                           {"123 456 789", "NATIONAL_ID"}}));
  EXPECT_TRUE(r.ok) << testing::PrintToString(r.leaks);
  EXPECT_EQ(r.redacted_text, "[PERSON]: [PHONE_NUMBER]\n[PERSON] ID [NATIONAL_ID]");
}

TEST(RunDocx, AWordStoredInRunsIsRedactedWhereEachRunReadsIt) {
  // The package-wide gate reads every run alone, so a value that is a whole
  // run inside a longer word ("nacional" + "es", an address glued to the word
  // before it) must go; so must Latin glued to Han and a Han name inside a
  // longer run of Han. Each of these once withheld the copy.
  DocxFixture f;
  // Each string passed to para is a run of its own, so "nacional" fills a whole run although the
  // reader sees "nacionales".
  f.body(para({"Objetivos ", "nacional", "es."}) + para({"Single-family dwelling", "s and more"}) +
         para({"See report", "client7@example.com", " now"}) + para({"利用NANDrive芯片"}) +
         para({"経験があり、全国農業高等学校長協会許諾の"}) + para({"Consejo Nacional; DWELLING; Ana"}));
  // The proposals differ in case from some occurrences: "Nacional" has to match "nacional", and
  // "DWELLING" has to match "dwelling".
  auto r = run_docx(f.bytes(), "tag",
                    items({{"Nacional", "OTHER"}, {"DWELLING", "OTHER"}, {"client7@example.com", "EMAIL"},
                           {"NANDrive", "OTHER"}, {"全国農業高等学校長協会", "ORGANIZATION"}, {"Ana", "PERSON"}}));
  EXPECT_TRUE(r.ok) << testing::PrintToString(r.leaks);
  // Only the matched run is replaced. The rest of the longer word stays, which gives "[OTHER]es."
  // and "[OTHER]s and more".
  EXPECT_EQ(r.redacted_text,
            "Objetivos [OTHER]es.\nSingle-family [OTHER]s and more\nSee report[EMAIL] now\n"
            "利用[OTHER]芯片\n経験があり、[ORGANIZATION]許諾の\nConsejo [OTHER]; [OTHER]; [PERSON]");
}

TEST(RunDocx, GateWithholdsACopyWhoseValueReadsAcrossTwoSurfaces) {
  // "Mira" ends the body and a ScreenTip that carries no value starts with
  // "Tollan": the gate's joined text still reads the value, so the copy goes.
  DocxFixture f;
  f.body(para({"Mira Tollan signed."}) +
         R"(<w:p><w:hyperlink w:anchor="top" w:tooltip="Tollan and Co"><w:r><w:t>Regards Mira</w:t></w:r></w:hyperlink></w:p>)");
  // The full value in the first paragraph is replaced, but neither remaining half matches by
  // itself, so the splice leaves both and only the gate's joined reading brings them together.
  auto r = run_docx(f.bytes(), "tag", items({{"Mira Tollan", "OTHER"}}));
  EXPECT_FALSE(r.ok);
  // Something was redacted, so this failure must not be mistaken for a run that found nothing.
  EXPECT_FALSE(r.vacuous);
  EXPECT_EQ(r.leaks, std::vector<std::string>{"'Mira Tollan' (OTHER)"});
  // A leak is reported without the bytes, so a caller cannot deliver the failed copy by
  // overlooking ok.
  EXPECT_FALSE(r.out_bytes.has_value());
}
