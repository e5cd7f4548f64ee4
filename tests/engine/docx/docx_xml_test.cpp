// Paragraph reading and the run-by-run splice (docx_xml), and the rendition
// across text parts (docx_redact's extraction half). Fixtures are built in
// memory with the package layer.
#include "engine/docx/docx_xml.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "docx_fixture.h"
#include "engine/docx/docx_redact.h"
#include "platform/unicode.h"

using namespace engine;
using namespace engine::detail;
using fixture::DocxFixture;
using fixture::para;
using fixture::rel;

namespace {

// The body's first paragraph of a one-paragraph document, kept alive with it.
struct OnePara {
  // p points into the tree that doc owns, so it is valid only as long as this object lives.
  platform::XmlDocument doc;
  xmlNode* p;
  explicit OnePara(const std::string& xml)
      : doc(platform::parse_xml(fixture::word_part("w:body", xml), "test")), p(nullptr) {
    // Looks at the direct children of the root and stops at the first w:p; p stays null if there
    // is none there.
    for (xmlNode* c = platform::root_of(doc.get())->children; c && !p; c = c->next)
      if (is(c, w("p"))) p = c;
  }
  // Serialises the paragraph with no indentation or added line breaks, so the tests can compare
  // the markup as an exact string. The text is copied out before the buffer that holds it is
  // freed.
  std::string dump() const {
    xmlBuffer* buf = xmlBufferCreate();
    xmlNodeDump(buf, doc.get(), p, 0, 0);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)));
    xmlBufferFree(buf);
    return out;
  }
};

// Writes segments in a compact form: [text] for one that may be edited and [text]* for one that
// may not. An empty segment still shows, as [] or []*.
std::string render(const std::vector<Segment>& segs) {
  std::string out;
  for (const Segment& s : segs) out += "[" + platform::to_utf8(s.text) + (s.editable ? "]" : "]*");
  return out;
}

// Ignores the value and answers with the type in brackets, so the expected strings depend on where
// a span is cut and not on what it said.
const Replacer kTags = [](const std::string&, const std::string& type) { return "[" + type + "]"; };

// Splices the spans of `needles` (each the first occurrence in the
// paragraph's text) into the paragraph, as the pipeline does for one line.
std::string splice(const std::string& xml, std::vector<std::pair<std::string, std::string>> needles) {
  OnePara one(xml);
  // The segments point at the nodes of this paragraph, and the splice changes the tree through
  // them; the dump at the end shows the result.
  std::vector<Segment> segs = own_segments(one.p);
  std::u32string text = para_text(one.p);
  std::vector<Span> spans;
  for (auto& [needle, type] : needles) {
    // Span offsets count code points of the paragraph's text, so the needle is converted before it
    // is searched for. A byte offset would go wrong after the first non-ASCII character.
    std::u32string n = platform::to_u32(needle);
    std::size_t at = text.find(n);
    EXPECT_NE(at, std::u32string::npos) << needle;
    spans.push_back({at, at + n.size(), type, needle});
  }
  // The spans are handed over in order of their start, so a case may list its needles in any
  // order.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  // One flag per span, all clear at first; the splice uses them to write a replacement once even
  // when the span covers several segments.
  std::vector<char> emitted(spans.size(), 0);
  // The two numbers after spans select the range of spans to apply, here the whole list. The 0
  // after them is the offset at which this paragraph's text begins.
  splice_segments(segs, spans, 0, spans.size(), 0, kTags, emitted);
  return one.dump();
}

}  // namespace

// Checks which nodes count as text and which segments are editable. Tabs, breaks and hyphens are
// read but not editable: w:br and w:cr give a line feed, w:noBreakHyphen a plain hyphen and
// w:softHyphen an empty segment. An empty w:t is still an editable segment, so the second case
// ends in []*[].
TEST(OwnSegments, ReadTextSeparatorsAndSkipNestedParagraphs) {
  struct Case {
    const char* name;
    std::string xml;
    std::string want;
  };
  const Case cases[] = {
      {"label, tab, name",
       R"(<w:p><w:r><w:t>Name:</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>Mira Tollan</w:t></w:r></w:p>)",
       "[Name:][\t]*[Mira Tollan]"},
      {"separators of a run",
       R"(<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:noBreakHyphen/><w:softHyphen/><w:t/></w:r></w:p>)",
       "[a][\n]*[b][\n]*[-]*[]*[]"},
      {"tab stop in paragraph properties is no text",
       R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)",
       "[x]"},
      {"text box content is not the anchor's text",
       R"(<w:p><w:r><w:t>anchor</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wps:txbx>)"
       R"(<w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice>)"
       R"(</mc:AlternateContent></w:r><w:r><w:t> after</w:t></w:r></w:p>)",
       "[anchor][ after]"},
      {"hyperlink and field result runs count, comments do not",
       R"(<w:p><!-- note --><w:hyperlink r:id="r1"><w:r><w:t>mail</w:t></w:r></w:hyperlink>)"
       R"(<w:fldSimple w:instr="PAGE"><w:r><w:t>3</w:t></w:r></w:fldSimple></w:p>)",
       "[mail][3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnePara one(c.xml);
    EXPECT_EQ(render(own_segments(one.p)), c.want);
  }
}

// Compares the whole paragraph after the splice, so formatting, tabs and untouched runs are
// checked along with the text. With "Dear Mi", "ra Tol" and "lan," the replacement goes into the
// first run, the second keeps its properties around an empty w:t and the third keeps its comma. An
// edge blank left by a cut needs xml:space="preserve", or a word processor may drop it.
TEST(SpliceSegments, CutsSpansRunByRun) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::pair<std::string, std::string>> spans;
    std::string want;
  };
  const Case cases[] = {
      {"label and tab stay",
       R"(<w:p><w:r><w:t>Name:</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>Mira Tollan</w:t></w:r></w:p>)",
       {{"Mira Tollan", "PERSON"}},
       R"(<w:p><w:r><w:t>Name:</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>[PERSON]</w:t></w:r></w:p>)"},
      {"name over three formatted runs: one replacement in the first",
       R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Dear Mi</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>ra Tol</w:t></w:r>)"
       R"(<w:r><w:rPr><w:u/></w:rPr><w:t>lan,</w:t></w:r></w:p>)",
       {{"Mira Tollan", "PERSON"}},
       R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Dear [PERSON]</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t/></w:r>)"
       R"(<w:r><w:rPr><w:u/></w:rPr><w:t>,</w:t></w:r></w:p>)"},
      {"replacement leaving an edge blank gets xml:space",
       R"(<w:p><w:r><w:t xml:space="preserve">Mira </w:t></w:r><w:r><w:t>Tollan rang</w:t></w:r></w:p>)",
       {{"Mira Tollan", "PERSON"}},
       R"(<w:p><w:r><w:t xml:space="preserve">[PERSON]</w:t></w:r><w:r><w:t xml:space="preserve"> rang</w:t></w:r></w:p>)"},
      {"untouched runs keep their bytes",
       R"(<w:p><w:r><w:t>Mira</w:t></w:r><w:r><w:t xml:space="preserve"> called</w:t></w:r></w:p>)",
       {{"Mira", "PERSON"}},
       R"(<w:p><w:r><w:t>[PERSON]</w:t></w:r><w:r><w:t xml:space="preserve"> called</w:t></w:r></w:p>)"},
      {"pipe inside a span stays, replacement before it; blanks go with their text",
       R"(<w:p><w:r><w:t>x Mira | Tollan y</w:t></w:r></w:p>)",
       {{"Mira | Tollan", "PERSON"}},
       R"(<w:p><w:r><w:t>x [PERSON]| y</w:t></w:r></w:p>)"},
      {"two spans in one run",
       R"(<w:p><w:r><w:t>Mira rang 0412 345 678 today</w:t></w:r></w:p>)",
       {{"Mira", "PERSON"}, {"0412 345 678", "PHONE_NUMBER"}},
       R"(<w:p><w:r><w:t>[PERSON] rang [PHONE_NUMBER] today</w:t></w:r></w:p>)"},
      {"text is escaped on output",
       R"(<w:p><w:r><w:t>A&amp;B Pty &lt;Ltd&gt; signed</w:t></w:r></w:p>)",
       {{"A&B Pty <Ltd>", "ORGANIZATION"}},
       R"(<w:p><w:r><w:t>[ORGANIZATION] signed</w:t></w:r></w:p>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splice(c.xml, c.spans), c.want);
  }
}

// A span may start in one paragraph and end in the next, while the splice works on one paragraph
// at a time. The calls share the emitted flags, so the second cuts its part of the name without
// writing another placeholder.
TEST(SpliceSegments, SpanAcrossParagraphsEmitsOnce) {
  OnePara one(para({"To Mira"}) + para({"Tollan, hi"}));
  // The two paragraphs are joined with no white space between them, so the next sibling is the
  // second paragraph and not a text node.
  xmlNode* p2 = one.p->next;
  // "To " takes offsets 0 to 2, "Mira" 3 to 6 and the line feed 7, so the second paragraph begins
  // at 8 and "Tollan" ends before 14. That 8 is the base offset passed with the second paragraph's
  // segments.
  std::vector<Span> spans = {{3, 14, "PERSON", "Mira Tollan"}};  // "To Mira\nTollan, hi"
  std::vector<char> emitted(1, 0);
  auto s1 = own_segments(one.p);
  auto s2 = own_segments(p2);
  // Each call returns one entry, the second too, although it only removes text.
  EXPECT_EQ(splice_segments(s1, spans, 0, 1, 0, kTags, emitted).size(), 1u);
  EXPECT_EQ(splice_segments(s2, spans, 0, 1, 8, kTags, emitted).size(), 1u);
  EXPECT_EQ(platform::to_utf8(para_text(one.p)) + "|" + platform::to_utf8(para_text(p2)), "To [PERSON]|, hi");
}

TEST(Unwrap, MovesChildrenIntoTheParentInPlace) {
  OnePara one(R"(<w:p><w:r><w:t>a</w:t></w:r><w:hyperlink r:id="r1"><w:r><w:t>b</w:t></w:r><w:r><w:t>c</w:t></w:r></w:hyperlink><w:r><w:t>d</w:t></w:r></w:p>)");
  for (xmlNode* c = one.p->children; c; c = c->next)
    if (is(c, w("hyperlink"))) {
      // The loop has to stop here: the hyperlink is no longer among the paragraph's children, so
      // its next pointer cannot carry the walk on.
      unwrap(c);
      break;
    }
  EXPECT_EQ(one.dump(),
            R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:r><w:t>c</w:t></w:r><w:r><w:t>d</w:t></w:r></w:p>)");
}

// Checks the order of the text parts and the text joined from them. Headers and footers follow
// their references in the document, then come comments and footnotes, although the relationships
// list comments first.
TEST(Rendition, ListsTextPartsOnceInOrder) {
  const std::string sect1 = R"(<w:p><w:pPr><w:sectPr><w:headerReference w:type="default" r:id="rH"/>)"
                            R"(<w:footerReference w:type="default" r:id="rF"/></w:sectPr></w:pPr></w:p>)";
  // The second section inherits the header and defines its own first-page header.
  const std::string sect2 = R"(<w:sectPr><w:headerReference w:type="first" r:id="rH2"/></w:sectPr>)";
  DocxFixture f;
  // The paragraph that carries the first section's properties has no text, which is why the
  // expected rendition has an empty line between "Body one" and "cell".
  f.body(para({"Body ", "one"}) + sect1 + R"(<w:tbl><w:tr><w:tc>)" + para({"cell"}) + "</w:tc></w:tr></w:tbl>" + sect2)
      .rels(rel("rC", "comments", "comments.xml") + rel("rH", "header", "header1.xml") +
            rel("rF", "footer", "footer1.xml") + rel("rH2", "header", "header2.xml") +
            rel("rN", "footnotes", "footnotes.xml") + rel("rX", "hyperlink", "http://x.example/", true))
      .part("word/header1.xml", fixture::word_part("w:hdr", para({"Header"})))
      .part("word/footer1.xml", fixture::word_part("w:ftr", para({"Footer"})))
      .part("word/header2.xml", fixture::word_part("w:hdr", para({"First"})))
      .part("word/comments.xml",
            fixture::word_part("w:comments", R"(<w:comment w:id="0" w:author="Mira">)" + para({"Comment"}) + "</w:comment>"))
      .part("word/footnotes.xml", fixture::word_part("w:footnotes", R"(<w:footnote w:id="1">)" + para({"Note"}) + "</w:footnote>"));
  platform::WordPackage pkg = platform::WordPackage::open(f.bytes());
  std::vector<TextPart> parts = text_parts(pkg);
  std::string order;
  // Parts with blob set are marked "(bytes)"; here these are comments and footnotes, while the
  // document, headers and footers are not.
  for (const TextPart& p : parts) order += p.part->name() + (p.blob ? "(bytes) " : " ");
  EXPECT_EQ(order,
            "word/document.xml word/header1.xml word/footer1.xml word/header2.xml "
            "word/comments.xml(bytes) word/footnotes.xml(bytes) ");
  // Header text appears once although the second section inherits it. The comment's author and the
  // external link target are not part of the rendition.
  EXPECT_EQ(platform::to_utf8(extract_docx_text(pkg)), "Body one\n\ncell\nHeader\nFooter\nFirst\nComment\nNote");
}
