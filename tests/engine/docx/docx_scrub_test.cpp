// Tracked-change flattening, the package scrub and their gate feeds.
#include "engine/docx/docx_scrub.h"

#include <gtest/gtest.h>

#include "docx_fixture.h"
#include "engine/docx/docx_redact.h"
#include "platform/unicode.h"

using namespace engine;
using namespace engine::detail;
using fixture::DocxFixture;
using fixture::entry;
using fixture::names;
using fixture::para;
using fixture::rel;

namespace {

// Text from the engine arrives as UTF-32; converting it lets the expectations below be plain
// string literals.
std::string utf8(const std::u32string& s) { return platform::to_utf8(s); }

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Three fields hold words (title, creator, last modifier) and four are machine fields: the
// revision number and three timestamps. The XML comment before the closing tag repeats a first
// name, so blanking the elements alone would not satisfy the property test.
const char* kCore =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/">)"
    R"(<dc:title>Tollan estate</dc:title><dc:creator>Mira Tollan</dc:creator><cp:lastModifiedBy>Ben Vos</cp:lastModifiedBy>)"
    R"(<cp:revision>4</cp:revision><dcterms:created>2024-01-02T00:00:00Z</dcterms:created>)"
    R"(<dcterms:modified>2024-01-03T00:00:00Z</dcterms:modified><cp:lastPrinted>2024-01-04T00:00:00Z</cp:lastPrinted>)"
    R"(<!-- Mira --></cp:coreProperties>)";

// Application and the three counts are to survive; company, manager, hyperlink base and part
// titles are not. The title sits inside a vt:vector, so reading and blanking must reach below the
// direct children of Properties.
const char* kApp =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" )"
    R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
    R"(<Application>Microsoft Office Word</Application><Pages>3</Pages><Words>1234</Words><Characters>5678</Characters>)"
    R"(<Company>Tollan Pty Ltd</Company><Manager>Ben Vos</Manager><HyperlinkBase>http://mira.example/</HyperlinkBase>)"
    R"(<TitlesOfParts><vt:vector size="1" baseType="lpstr"><vt:lpstr>Letter to Mira</vt:lpstr></vt:vector></TitlesOfParts>)"
    R"(</Properties>)";

}  // namespace

// Follows tracked changes in working order: list the revision words, flatten the parts in memory,
// list again, write the parts back and inspect the saved bytes.
TEST(Flatten, AcceptsAllChangesAndBlanksRevisers) {
  DocxFixture f;
  // Four paragraphs: a deletion beside an insertion, the source of a move, its destination, and a
  // formatting change followed by a permission range and a deleted field instruction. The comments
  // part adds a name that stands in an attribute.
  f.body(
      R"(<w:p><w:r><w:t xml:space="preserve">Paid </w:t></w:r>)"
      R"(<w:del w:id="1" w:author="Ben Vos"><w:r><w:delText>Mira Tollan</w:delText></w:r></w:del>)"
      R"(<w:ins w:id="2" w:author="Ben Vos" w:initials="BV"><w:r><w:t>the trustee</w:t></w:r></w:ins></w:p>)"
      R"(<w:p><w:moveFrom w:id="3" w:author="Ben Vos"><w:r><w:t>Moved line</w:t></w:r></w:moveFrom></w:p>)"
      R"(<w:p><w:moveToRangeStart w:id="4" w:name="m"/><w:moveTo w:id="5" w:author="Ben Vos"><w:r><w:t>Moved line</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id="4"/></w:p>)"
      R"(<w:p><w:r><w:rPr><w:b/><w:rPrChange w:id="6" w:author="Ben Vos"><w:rPr/></w:rPrChange></w:rPr><w:t>Bold</w:t></w:r>)"
      R"(<w:permStart w:id="7" w:ed="mira@example.com"/><w:r><w:instrText/></w:r><w:del w:author="Ben Vos"><w:r><w:delInstrText>MERGEFIELD Mira</w:delInstrText></w:r></w:del></w:p>)")
      .rels(rel("rC", "comments", "comments.xml"))
      .part("word/comments.xml",
            fixture::word_part("w:comments", R"(<w:comment w:id="0" w:author="Mira Tollan" w:initials="MT">)" +
                                                 para({"Check this"}) + "</w:comment>"));
  platform::WordPackage pkg = platform::WordPackage::open(f.bytes());
  std::vector<TextPart> parts = text_parts(pkg);
  // Document order, with an author before the text that change deletes: the deletion gives two
  // lines, then insertion, moveFrom, moveTo and rPrChange give one author each, the deleted
  // instruction gives two, and the comment's author comes last. Initials, inserted text and moved
  // text are not listed.
  EXPECT_EQ(utf8(revision_text(parts)), "Ben Vos\nMira Tollan\nBen Vos\nBen Vos\nBen Vos\nBen Vos\nBen Vos\nMERGEFIELD Mira\nMira Tollan");
  for (TextPart& p : parts) flatten_revisions(p);
  // The empty line is the paragraph that held the moveFrom: its run goes but the paragraph stays.
  // The moved text therefore appears once, at its destination, and the comment's own text is still
  // extracted.
  EXPECT_EQ(utf8(extract_parts(parts)), "Paid the trustee\n\nMoved line\nBold\nCheck this");
  // The same reader that returned nine lines before flattening must now return none, or blanked
  // authors would still reach the gate.
  EXPECT_EQ(utf8(revision_text(parts)), "");

  // Flattening worked on the parts, so they are written back to the package before save; the
  // checks below read the saved bytes, not the parts.
  flush_parts(parts);
  std::string saved = pkg.save();
  std::string doc = entry(saved, "word/document.xml");
  // The trailing space in the insertion pattern matters: without it the search would also hit
  // w:instrText, which this body contains. The move patterns have no space, so they cover the
  // range markers as well.
  for (const char* gone : {"<w:ins ", "<w:del ", "<w:moveFrom", "<w:moveTo", "rPrChange", "Ben Vos", "mira@example.com"})
    EXPECT_FALSE(has(doc, gone)) << gone;
  // The permission range keeps its editor attribute with an empty value; the attribute is not
  // removed.
  EXPECT_TRUE(has(doc, R"(w:ed="")"));
  std::string comments = entry(saved, "word/comments.xml");
  EXPECT_TRUE(has(comments, R"(w:author="" w:initials="")")) << comments;
}

TEST(Scrub, PropertiesKeepMachineFieldsOnly) {
  std::string core = blank_core(kCore);
  for (const char* gone : {"Tollan", "Mira", "Ben"}) EXPECT_FALSE(has(core, gone)) << gone;
  // The angle brackets around the revision number make it match as element content, so a digit 4
  // inside a timestamp cannot satisfy the check.
  for (const char* kept : {">4<", "2024-01-02T00:00:00Z", "2024-01-03T00:00:00Z", "2024-01-04T00:00:00Z"})
    EXPECT_TRUE(has(core, kept)) << kept;
  // Revision and timestamps are still in the blanked part, so an empty result also shows that the
  // word reader does not report machine fields.
  EXPECT_TRUE(core_words(core).empty());
  EXPECT_EQ(core_words(kCore), (std::vector<std::string>{"Tollan estate", "Mira Tollan", "Ben Vos"}));

  std::string app = blank_app(kApp);
  for (const char* gone : {"Tollan", "Ben", "mira", "Letter"}) EXPECT_FALSE(has(app, gone)) << gone;
  for (const char* kept : {"Microsoft Office Word", ">3<", ">1234<", ">5678<"}) EXPECT_TRUE(has(app, kept)) << kept;
  EXPECT_TRUE(app_words(app).empty());
  // The order is that of the XML, and the nested title is returned as its bare text, without the
  // vector around it.
  EXPECT_EQ(app_words(kApp),
            (std::vector<std::string>{"Tollan Pty Ltd", "Ben Vos", "http://mira.example/", "Letter to Mira"}));

  // Damaged parts become the empty document of their kind; before that the
  // gate reads them whole.
  EXPECT_EQ(blank_core("<cp:coreProperties>Mira"), EMPTY_CORE);
  // Neither input closes its root element, so there is no parsed tree in which single fields could
  // be blanked.
  EXPECT_EQ(blank_app("<Properties>Mira"), EMPTY_APP);
  // The unclosed element makes the reader return the raw text, tags included. The byte FF cannot
  // occur in UTF-8, so it comes back as U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(core_words("<x>Mira \xff"), (std::vector<std::string>{"<x>Mira \xEF\xBF\xBD"}));
}

TEST(Scrub, RemovesSidePartsTheirRelationshipsAndOverrides) {
  // Content-type overrides name parts with a leading slash, while the zip entries used elsewhere
  // in this test have none.
  auto ovr = [](const std::string& part) {
    return R"(<Override PartName="/)" + part + R"(" ContentType="application/xml"/>)";
  };
  DocxFixture f;
  // The people part is related twice, under two different type prefixes, and both relationships
  // must go. One customXml relationship points outside the package, so no entry exists whose
  // removal could lead to it.
  f.body(para({"Hello"}))
      .rels(rel("rP", "people", "people.xml") + rel("rX1", "customXml", "../customXml/item1.xml") +
            rel("rX2", "customXml", "http://x.example/item", true) +
            R"(<Relationship Id="rP2" Type="http://schemas.microsoft.com/office/2011/relationships/people" Target="people.xml"/>)");
  // The core part has an unusual path on purpose of the test: it can be found through its
  // relationship type but not by the customary docProps name.
  f.pkg_rels = rel("rCore", "metadata/core-properties", "meta/core2.xml") +
               R"(<Relationship Id="rT" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail" Target="docProps/thumbnail.jpeg"/>)" +
               rel("rCu", "custom-properties", "docProps/custom.xml") + rel("rApp", "extended-properties", "docProps/app.xml");
  f.overrides = ovr("meta/core2.xml") + ovr("docProps/app.xml") + ovr("docProps/custom.xml") + ovr("word/people.xml") +
                ovr("customXml/itemProps1.xml") + ovr("customXml/itemProps2.xml");
  // The second customXml item has its own properties and relationship part, but no relationship in
  // the document names it. It must disappear along with the related one.
  f.part("meta/core2.xml", kCore)
      .part("docProps/app.xml", kApp)
      .part("docProps/custom.xml", "<Properties><property name='Client'><vt>Mira Tollan</vt></property></Properties>")
      .part("docProps/thumbnail.jpeg", "JPEG Mira Tollan")
      .part("word/people.xml", "<w15:people>Mira Tollan</w15:people>")
      .part("customXml/item1.xml", "<client>Mira Tollan</client>")
      .part("customXml/itemProps1.xml", "<ds:datastoreItem/>")
      .part("customXml/_rels/item1.xml.rels", fixture::rels_part(""))
      .part("customXml/item2.xml", "<client>Ben Vos</client>")
      .part("customXml/itemProps2.xml", "<ds:datastoreItem/>")
      .part("customXml/_rels/item2.xml.rels", fixture::rels_part(""));
  const std::string in = f.bytes();
  // Shows that the reader finds the name before the scrub, which gives meaning to the empty result
  // expected from the copy.
  EXPECT_TRUE(has(utf8(docprops_text(in)), "Mira Tollan"));

  const std::string out = scrub_package(in);
  // An exact list, so an extra survivor fails as surely as a missing part. The core and extended
  // property parts stay as entries with their words blanked, while the side parts are gone;
  // names() leaves a space after the last entry.
  EXPECT_EQ(names(out),
            "[Content_Types].xml _rels/.rels word/document.xml word/_rels/document.xml.rels meta/core2.xml docProps/app.xml ");
  const std::string pkg_rels = entry(out, "_rels/.rels"), doc_rels = entry(out, "word/_rels/document.xml.rels");
  EXPECT_FALSE(has(pkg_rels, "thumbnail"));
  EXPECT_FALSE(has(pkg_rels, "custom-properties"));
  EXPECT_TRUE(has(pkg_rels, "officeDocument"));
  EXPECT_FALSE(has(doc_rels, "people"));
  EXPECT_FALSE(has(doc_rels, "customXml"));  // the external one too
  const std::string types = entry(out, "[Content_Types].xml");
  // The itemProps pattern covers the overrides of both custom items, the related and the unrelated
  // one.
  for (const char* gone : {"custom.xml", "people.xml", "itemProps"}) EXPECT_FALSE(has(types, gone)) << gone;
  for (const char* kept : {"/meta/core2.xml", "/docProps/app.xml", "Default Extension=\"rels\"", "/word/document.xml"})
    EXPECT_TRUE(has(types, kept)) << kept;
  EXPECT_FALSE(has(entry(out, "meta/core2.xml"), "Mira"));  // found through the package relationship
  EXPECT_EQ(utf8(docprops_text(out)), "");
  EXPECT_NO_THROW(platform::WordPackage::open(out));
}

TEST(Scrub, OnlyPackageRelationshipsAndContentTypesCount) {
  // Elements named Relationship or Override outside their namespaces mean
  // nothing to a word processor: they must neither hide the real core part
  // from the scrub and the gate nor drop anything.
  DocxFixture f;
  f.body(para({"Hello"}));
  // The decoy copies the local name and the Type of a real core relationship and differs in its
  // namespace, so matching on either of those alone would pick it up.
  f.pkg_rels = rel("rCore", "metadata/core-properties", "docProps/core.xml") +
               R"(<x:Relationship xmlns:x="urn:example:other" Id="rX" Type=")" + fixture::kRelBase +
               R"(metadata/core-properties" Target="docProps/decoy.xml"/>)";
  f.overrides = R"(<Override PartName="/docProps/core.xml" ContentType="application/xml"/>)"
                R"(<x:Override xmlns:x="urn:example:other" PartName="/word/people.xml"/>)";
  f.part("docProps/core.xml", kCore).part("docProps/decoy.xml", "<x/>").part("word/people.xml", "<p/>");
  const std::string in = f.bytes();

  // One name, not two: the relationship in the foreign namespace adds no core part.
  EXPECT_EQ(prop_part_names(PackageEntries(in)).core, std::vector<std::string>{"docProps/core.xml"});
  EXPECT_TRUE(has(utf8(docprops_text(in)), "Mira Tollan"));

  const std::string out = scrub_package(in);
  EXPECT_FALSE(has(entry(out, "docProps/core.xml"), "Mira"));
  EXPECT_TRUE(has(entry(out, "_rels/.rels"), "decoy.xml"));
  // The foreign Override must come through with its prefix and namespace declaration unchanged,
  // although it names the people part.
  EXPECT_TRUE(has(entry(out, "[Content_Types].xml"), R"(<x:Override xmlns:x="urn:example:other" PartName="/word/people.xml"/>)"));
}

TEST(Scrub, NestedRelationshipsAndOverridesAreRemovedOnce) {
  // A Relationship inside another and an Override inside another: removing
  // the outer one takes the inner one with it, which must not be read or
  // freed again (the sanitizer build catches a second free).
  const std::string people = std::string(fixture::kRelBase) + "people";
  // The inner relationship has the same type as the outer one, so a pass that collects matches
  // first and removes them afterwards would hold both nodes.
  const std::string nested_rels = fixture::rels_part(
      R"(<Relationship Id="rA" Type=")" + people + R"(" Target="people.xml"><Relationship Id="rB" Type=")" + people +
      R"(" Target="people2.xml"/></Relationship>)" + rel("rS", "styles", "styles.xml"));
  auto [rels_out, dropped] = drop_rels(nested_rels, {"/relationships/people"});
  // The target of the outer relationship is reported; people2.xml is not, because the inner
  // element left together with its parent.
  EXPECT_EQ(dropped, std::vector<std::string>{"people.xml"});
  EXPECT_FALSE(has(rels_out, "people"));
  EXPECT_TRUE(has(rels_out, "styles.xml"));

  const std::string types =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Override PartName="/word/people.xml" ContentType="a"><Override PartName="/word/people.xml" ContentType="b"/></Override>)"
      R"(<Override PartName="/word/document.xml" ContentType="c"/></Types>)";
  // The part is passed without a leading slash and still has to match the PartName, which has one.
  const std::string types_out = drop_overrides(types, {"word/people.xml"});
  EXPECT_FALSE(has(types_out, "people"));
  EXPECT_TRUE(has(types_out, "/word/document.xml"));

  DocxFixture f;
  // The same nesting sent through the whole scrub, with both relationships pointing at one part,
  // so that its removal is requested from two places.
  f.body(para({"Hello"})).rels(R"(<Relationship Id="rP" Type=")" + people + R"(" Target="people.xml"><Relationship Id="rQ" Type=")" +
                               people + R"(" Target="people.xml"/></Relationship>)");
  f.overrides = R"(<Override PartName="/word/people.xml" ContentType="a"><Override PartName="/word/people.xml" ContentType="b"/></Override>)";
  f.part("word/people.xml", "<people>Mira Tollan</people>");
  const std::string out = scrub_package(f.bytes());
  // The fixture's entry() returns this marker for a missing entry, which keeps a removed part
  // distinct from an empty one.
  EXPECT_EQ(entry(out, "word/people.xml"), "<absent>");
  EXPECT_FALSE(has(entry(out, "[Content_Types].xml"), "people"));
}
