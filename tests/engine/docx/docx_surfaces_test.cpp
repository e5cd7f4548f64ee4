// The places real Word files keep text besides the paragraphs: each fixture
// puts a value on one surface, and run_docx must deliver a copy in both modes
// in which nothing reads the value back (unzip and a plain scanner over every
// part), or withhold the copy when it meets a surface it does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "docx_fixture.h"
#include "docx_readback.h"
#include "engine/docx/docx_redact.h"
#include "engine/docx/docx_scrub.h"
#include "engine/errors.h"
#include "platform/unicode.h"

using namespace engine;
using fixture::DocxFixture;
using fixture::entry;
using fixture::para;
using fixture::rel;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The values to be replaced, with their types. The type also appears in a leak report, as the
// backstop test below expects.
const std::vector<ProposalItem> kItems = {{"Mira Tollan", std::string("PERSON")},
                                          {"0412 345 678", std::string("PHONE_NUMBER")}};

const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// The leading space lets this be spliced directly behind a tag name, as in w:object below.
const std::string kOfficeNs = R"( xmlns:o="urn:schemas-microsoft-com:office:office")";

std::string settings_part(const std::string& inner) {
  return fixture::word_part("w:settings", inner);
}

// The page count is in each part built here, so a case can check that scrubbing the words leaves a
// machine field in place.
std::string app_part(const std::string& inner) {
  return kDecl +
         R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" )"
         R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"><Pages>1</Pages>)" +
         inner + "</Properties>";
}

// A JPEG skeleton: JFIF header, an XMP block naming the subject, scan data.
std::string jpeg_with_xmp() {
  // A JPEG segment length counts its own two bytes but not the marker, and is stored high byte
  // first. The 14-byte JFIF payload gives 16, written as 00 10.
  auto block = [](unsigned char marker, const std::string& payload) {
    const std::size_t len = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)} +
           payload;
  };
  // Literals containing zero bytes are given explicit lengths, because building a string from a
  // bare literal stops at the first zero. The scan data is 32 bytes of 55 and contains no FF, so
  // nothing in it can be taken for a marker.
  return std::string("\xFF\xD8", 2) + block(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)) +
         block(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                         "<x:xmpmeta><dc:creator>Mira Tollan</dc:creator></x:xmpmeta>") +
         block(0xFE, "Taken by Mira Tollan") + std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 10) +
         std::string(32, '\x55') + std::string("\xFF\xD9", 2);
}

// The name is in the name, description and title of the drawing and again in the picture's own
// properties, where the description also has the phone number. The picture refers to rImg, so a
// case using it must add that relationship.
const std::string kPicture =
    R"(<w:p><w:r><w:drawing><wp:inline><wp:docPr id="1" name="Mira Tollan.jpg" descr="Photo of Mira Tollan" title="Mira Tollan"/>)"
    R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr>)"
    R"(<pic:cNvPr id="0" name="Mira Tollan.jpg" descr="Mira Tollan, 0412 345 678"/><pic:cNvPicPr/></pic:nvPicPr>)"
    R"(<pic:blipFill><a:blip r:embed="rImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";

// One surface to test. The loop at the end builds a fresh fixture for a case in each mode, runs
// the engine, applies the shared read-back checks and then the case's own.
struct Case {
  const char* name;
  // Runs after the body has received a paragraph with both values. Cases extend body_xml with +=
  // because an assignment would lose that paragraph, and the check that both values can be read in
  // the input leans on it.
  std::function<void(DocxFixture&)> build;
  // May be null when the shared checks are enough; the loop tests it before calling.
  std::function<void(const std::string& out)> check;  // extra checks on the delivered copy
};

const Case kCases[] = {
    {"comments and processing instructions of any part",
     [](DocxFixture& f) {
       // A comment before and a processing instruction after an ordinary paragraph. Neither
       // belongs to a run, so replacing paragraph text does not touch them.
       f.body_xml += "<!-- prepared for Mira Tollan -->" + para({"Nobody"}) + "<?mso-contact Mira Tollan?>";
       // This case adds no relationship for the extra part, and its values are outside element
       // text altogether.
       f.part("word/extra.xml", "<?mso-contact 0412 345 678?><x><!-- call Mira Tollan --></x>");
     },
     [](const std::string& out) {
       EXPECT_FALSE(has(entry(out, "word/document.xml"), "<!--"));
       EXPECT_FALSE(has(entry(out, "word/document.xml"), "mso-contact"));
       // The search is for this instruction and not for any opening of its kind, since an XML
       // declaration starts with the same two characters.
       EXPECT_EQ(entry(out, "word/extra.xml").find("<?mso"), std::string::npos);
     }},
    {"mc:AlternateContent fallback copy of a text box",
     [](DocxFixture& f) {
       // One string serves both branches, so the same sentence is stored twice. A word processor
       // shows one of them, which means a value left in the other would not be visible on screen.
       const std::string box = "<w:txbxContent>" + para({"Call Mira Tollan on 0412 345 678"}) + "</w:txbxContent>";
       // The fallback shape repeats the name in its alt attribute, in addition to the text box
       // content. The check wants the Fallback element kept, so dropping the whole branch is no
       // way to pass.
       f.body_xml += R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><wp:docPr id="2" name="Text Box 2"/>)"
                     R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:txbx>)" +
                     box + R"(</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>)"
                     R"(<mc:Fallback><w:pict><v:shape id="tb2" alt="Mira Tollan"><v:textbox>)" + box +
                     "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
     },
     [](const std::string& out) { EXPECT_TRUE(has(entry(out, "word/document.xml"), "mc:Fallback")); }},
    {"glossary document",
     [](DocxFixture& f) {
       // The glossary is a second document with a relationship part and styles of its own, reached
       // from the main document through this relationship.
       f.rels(R"(<Relationship Id="rG" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/glossaryDocument" Target="glossary/document.xml"/>)");
       f.overrides += R"(<Override PartName="/word/glossary/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.glossary+xml"/>)"
                      R"(<Override PartName="/word/glossary/styles.xml" ContentType="application/xml"/>)";
       // The style identifier joins both names without a space, a form that a search for the
       // spaced name does not find.
       f.part("word/glossary/document.xml",
              fixture::word_part("w:glossaryDocument", "<w:docParts><w:docPart><w:docPartBody>" +
                                                           para({"Signed Mira Tollan, 0412 345 678"}) +
                                                           "</w:docPartBody></w:docPart></w:docParts>"))
           .part("word/glossary/_rels/document.xml.rels", fixture::rels_part(rel("rS", "styles", "styles.xml")))
           .part("word/glossary/styles.xml", fixture::word_part("w:styles", R"(<w:style w:styleId="MiraTollan"/>)"));
     },
     [](const std::string& out) {
       // The glossary is removed as a whole, its styles and relationship part included. The two
       // checks that follow make sure that no override or relationship is left pointing at the
       // missing entries.
       EXPECT_EQ(fixture::names(out).find("glossary"), std::string::npos) << fixture::names(out);
       EXPECT_FALSE(has(entry(out, "[Content_Types].xml"), "glossary"));
       EXPECT_FALSE(has(entry(out, "word/_rels/document.xml.rels"), "glossary"));
     }},
    {"content-control alias, tag and list items",
     [](DocxFixture& f) {
       // The values are in attributes of the control's properties, while its visible content is
       // harmless. The list pairs an entry holding both values with one holding neither.
       f.body_xml += R"(<w:sdt><w:sdtPr><w:alias w:val="Mira Tollan"/><w:tag w:val="phone 0412 345 678"/><w:dropDownList>)"
                     R"(<w:listItem w:displayText="Mira Tollan" w:value="0412 345 678"/><w:listItem w:displayText="Nobody" w:value="none"/>)"
                     R"(</w:dropDownList></w:sdtPr><w:sdtContent>)" + para({"Nobody"}) + "</w:sdtContent></w:sdt>";
     },
     [](const std::string& out) {
       // The harmless entry must survive, so the list has to be cleaned item by item and not
       // emptied.
       EXPECT_TRUE(has(entry(out, "word/document.xml"), R"(w:displayText="Nobody")"));
     }},
    {"legacy form field name, help text and default",
     [](DocxFixture& f) {
       // The field stores its default in ffData and its shown result in a separate run, so the
       // phone number occurs twice. The field name is written without a space, unlike the help
       // text.
       f.body_xml += R"(<w:p><w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="MiraTollan"/><w:helpText w:type="text" w:val="Ask Mira Tollan"/>)"
                     R"(<w:textInput><w:default w:val="0412 345 678"/></w:textInput></w:ffData></w:fldChar></w:r>)"
                     R"(<w:r><w:instrText xml:space="preserve"> FORMTEXT </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>)"
                     R"(<w:r><w:t>0412 345 678</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)";
     },
     nullptr},
    {"docProps/app.xml HLinks, TitlesOfParts and Template",
     [](DocxFixture& f) {
       // The part is added to the package relationships, because the extended properties belong to
       // the package and not to the main document.
       f.pkg_rels += rel("rApp", "extended-properties", "docProps/app.xml");
       // Three different carriers: a file path, a vector of titles, and a mail link in which the
       // name appears both with a dot and with a percent-encoded space.
       f.part("docProps/app.xml",
              app_part(R"(<Template>C:\Users\Mira Tollan\Templates\Letter.dotm</Template>)"
                       R"(<TitlesOfParts><vt:vector size="2" baseType="lpwstr"><vt:lpwstr>Letter to Mira Tollan</vt:lpwstr><vt:lpstr>0412 345 678</vt:lpstr></vt:vector></TitlesOfParts>)"
                       R"(<HLinks><vt:vector size="6" baseType="variant"><vt:variant><vt:i4>1</vt:i4></vt:variant><vt:variant><vt:lpwstr>mailto:mira.tollan@example.com?subject=Mira%20Tollan</vt:lpwstr></vt:variant></vt:vector></HLinks>)"));
     },
     [](const std::string& out) {
       const std::string app = entry(out, "docProps/app.xml");
       EXPECT_TRUE(has(app, "<Pages>1</Pages>")) << app;
       // The comparison is case-sensitive, and the lower-case form is the one in the mail address,
       // which does not contain the name as the item spells it.
       EXPECT_FALSE(has(app, "mira")) << app;
     }},
    {"embedded object under word/embeddings",
     [](DocxFixture& f) {
       // The object has two halves: a shape with a preview picture and an OLEObject element that
       // refers to the workbook. The checks treat them differently, keeping the first and removing
       // the second.
       f.body_xml += R"(<w:p><w:r><w:object)" + kOfficeNs + R"(><v:shape id="o1"><v:imagedata r:id="rImg" o:title=""/></v:shape>)"
                     R"(<o:OLEObject Type="Embed" ProgID="Excel.Sheet.12" ShapeID="o1" r:id="rOle"/></w:object></w:r></w:p>)";
       f.rels(rel("rOle", "package", "embeddings/Microsoft_Excel_Worksheet.xlsx") + rel("rImg", "image", "media/image1.emf"));
       f.overrides += R"(<Override PartName="/word/embeddings/Microsoft_Excel_Worksheet.xlsx" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"/>)";
       // The workbook is itself a zip, so its strings are found only after opening an archive
       // inside the archive.
       f.part("word/embeddings/Microsoft_Excel_Worksheet.xlsx",
              platform::write_zip({{"xl/sharedStrings.xml", "<sst><si><t>Mira Tollan</t></si><si><t>0412 345 678</t></si></sst>"}}))
           .part("word/media/image1.emf", "EMF picture bytes");
     },
     [](const std::string& out) {
       EXPECT_FALSE(has(fixture::names(out), "embeddings"));
       EXPECT_TRUE(has(fixture::names(out), "word/media/image1.emf"));  // its picture stays
       const std::string doc = entry(out, "word/document.xml"), rels = entry(out, "word/_rels/document.xml.rels");
       EXPECT_FALSE(has(doc, "OLEObject")) << doc;
       EXPECT_TRUE(has(doc, "v:imagedata")) << doc;
       // The relationship has to leave together with the element and the part; if it stayed, it
       // would point at an entry that no longer exists.
       EXPECT_FALSE(has(rels, "rOle")) << rels;
       EXPECT_FALSE(has(entry(out, "[Content_Types].xml"), "embeddings"));
     }},
    {"linked OLE object naming a path",
     [](DocxFixture& f) {
       // Unlike the embedded object, a linked one has no workbook in the package.
       f.body_xml += R"(<w:p><w:r><w:object)" + kOfficeNs + R"(><v:shape id="o2"><v:imagedata r:id="rImg" o:title=""/></v:shape>)"
                     R"(<o:OLEObject Type="Link" ProgID="Excel.Sheet.12" ShapeID="o2" r:id="rLink" UpdateMode="Always"/></w:object></w:r></w:p>)";
       // What gives the values away is the target of an external relationship, where both are
       // written with %20 for the spaces.
       f.rels(R"(<Relationship Id="rLink" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject" )"
              R"(Target="file:///C:\Users\Mira%20Tollan\Documents\0412%20345%20678.xlsx" TargetMode="External"/>)" +
              rel("rImg", "image", "media/image1.emf"));
       f.part("word/media/image1.emf", "EMF picture bytes");
     },
     [](const std::string& out) {
       EXPECT_FALSE(has(entry(out, "word/document.xml"), "OLEObject"));
       // Removing the OLEObject element alone would leave the path in the relationship part, so
       // both are checked.
       EXPECT_FALSE(has(entry(out, "word/_rels/document.xml.rels"), "rLink"));
       EXPECT_TRUE(has(entry(out, "word/document.xml"), "v:imagedata"));
     }},
    {"alternative-format chunk (HTML merged in when Word opens the file)",
     [](DocxFixture& f) {
       f.body_xml += R"(<w:altChunk r:id="rChunk"/>)";
       // The target is absolute, while most other targets here are relative to the word folder. It
       // still has to resolve to the entry word/afchunk.htm, which has no leading slash.
       f.rels(rel("rChunk", "aFChunk", "/word/afchunk.htm"));
       f.overrides += R"(<Override PartName="/word/afchunk.htm" ContentType="application/xhtml+xml"/>)";
       f.part("word/afchunk.htm", "<html><body><p>Mira Tollan, 0412 345 678</p></body></html>");
     },
     [](const std::string& out) {
       // The chunk is dropped, not rewritten: its entry, the element that pulls it in and its
       // content-type override all go.
       EXPECT_FALSE(has(fixture::names(out), "afchunk"));
       EXPECT_FALSE(has(entry(out, "word/document.xml"), "altChunk"));
       EXPECT_FALSE(has(entry(out, "[Content_Types].xml"), "afchunk"));
     }},
    {"chartex chart (Office 2016 chart types) with its workbook stored beside it",
     [](DocxFixture& f) {
       const std::string cx = "http://schemas.microsoft.com/office/drawing/2014/chartex";
       f.body_xml += R"(<w:p><w:r><w:drawing><wp:inline><wp:docPr id="7" name="Chart 7"/><a:graphic><a:graphicData uri=")" + cx +
                     R"("><cx:chart xmlns:cx=")" + cx + R"(" r:id="rCx"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
       f.rels(R"(<Relationship Id="rCx" Type="http://schemas.microsoft.com/office/2014/relationships/chartEx" Target="charts/chartEx1.xml"/>)");
       // The chart caches its data as text. The name is in a category point, the title and a
       // series name, and the phone number is a numeric point without spaces, so it differs from
       // the item's spelling.
       f.part("word/charts/chartEx1.xml",
              R"(<cx:chartSpace xmlns:cx=")" + cx + R"(" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
              R"(<cx:chartData><cx:externalData r:id="rWb" cx:autoUpdate="0"/><cx:data id="0"><cx:strDim type="cat"><cx:f>Sheet1!$A$2:$A$3</cx:f><cx:lvl ptCount="2">)"
              R"(<cx:pt idx="0">Planning</cx:pt><cx:pt idx="1">Mira Tollan</cx:pt></cx:lvl></cx:strDim><cx:numDim type="val"><cx:f>Sheet1!$B$2:$B$3</cx:f>)"
              R"(<cx:lvl ptCount="2" formatCode="General"><cx:pt idx="0">3</cx:pt><cx:pt idx="1">0412345678</cx:pt></cx:lvl></cx:numDim></cx:data></cx:chartData>)"
              R"(<cx:chart><cx:title><cx:tx><cx:txData><cx:v>Mira Tollan</cx:v></cx:txData></cx:tx></cx:title><cx:plotArea><cx:plotAreaRegion>)"
              R"(<cx:series layoutId="treemap"><cx:tx><cx:txData><cx:f>Sheet1!$B$1</cx:f><cx:v>Hours of Mira Tollan</cx:v></cx:txData></cx:tx><cx:dataId val="0"/></cx:series>)"
              R"(</cx:plotAreaRegion></cx:plotArea></cx:chart></cx:chartSpace>)")
           .part("word/charts/_rels/chartEx1.xml.rels", fixture::rels_part(rel("rWb", "package", "Book1.xlsx")))
           .part("word/charts/Book1.xlsx", platform::write_zip({{"xl/sharedStrings.xml", "<sst><si><t>Mira Tollan</t></si></sst>"}}));
     },
     [](const std::string& out) {
       const std::string chart = entry(out, "word/charts/chartEx1.xml");
       // Points that hold no value keep both their index and their content, which shows that the
       // cached data is not simply cleared.
       EXPECT_TRUE(has(chart, R"(<cx:pt idx="0">Planning</cx:pt>)")) << chart;
       EXPECT_TRUE(has(chart, R"(<cx:pt idx="0">3</cx:pt>)")) << chart;
       EXPECT_FALSE(has(chart, R"(<cx:pt idx="1">0412)")) << chart;  // a blank, not a placeholder number
       // The reference to the workbook must go too, because the workbook it names is removed from
       // the package.
       EXPECT_FALSE(has(chart, "externalData")) << chart;
       // The workbook lies next to the chart and not under word/embeddings, so a rule based on
       // that folder would miss it.
       EXPECT_EQ(entry(out, "word/charts/Book1.xlsx"), "<absent>");
     }},
    {"ActiveX text box holding what was typed into it",
     [](DocxFixture& f) {
       f.body_xml += R"(<w:p><w:r><w:object)" + kOfficeNs + R"(><v:shape id="_x0000_i1025" type="#_x0000_t75" style="width:100pt;height:20pt">)"
                     R"(<v:imagedata r:id="rImg" o:title=""/></v:shape><w:control r:id="rCtl" w:name="TextBox1" w:shapeid="_x0000_i1025"/></w:object></w:r></w:p>)";
       f.rels(rel("rCtl", "control", "activeX/activeX1.xml") + rel("rImg", "image", "media/image1.wmf"));
       f.overrides += R"(<Override PartName="/word/activeX/activeX1.xml" ContentType="application/vnd.ms-office.activeX+xml"/>)";
       // Puts a zero byte after each character, which is UTF-16 little-endian for ASCII input: M
       // becomes 4D 00. A byte search for the plain value does not match this form.
       auto utf16 = [](const std::string& s) {
         std::string out;
         for (char c : s) out += std::string{c, '\0'};
         return out;
       };
       // The typed text is two steps away from the document: the control refers to activeX1.xml,
       // whose own relationship part leads to the binary that holds it.
       f.part("word/activeX/activeX1.xml",
              R"(<ax:ocx xmlns:ax="http://schemas.microsoft.com/office/2006/activeX" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
              R"(ax:classid="{8BD21D10-EC42-11CE-9E0D-00AA006002F3}" ax:persistence="persistStreamInit" r:id="rBin"/>)")
           .part("word/activeX/_rels/activeX1.xml.rels",
                 fixture::rels_part(R"(<Relationship Id="rBin" Type="http://schemas.microsoft.com/office/2006/relationships/activeXControlBinary" Target="activeX1.bin"/>)"))
           .part("word/activeX/activeX1.bin", std::string("\x10\x1d\xd2\x8b", 4) + utf16("Mira Tollan 0412 345 678"))
           .part("word/media/image1.wmf", "WMF picture bytes");
     },
     [](const std::string& out) {
       // The XML, its relationship part and the binary must all be gone; the preview picture
       // stays, as it does for OLE objects.
       EXPECT_FALSE(has(fixture::names(out), "activeX")) << fixture::names(out);
       EXPECT_FALSE(has(entry(out, "word/document.xml"), "w:control"));
       EXPECT_TRUE(has(entry(out, "word/document.xml"), "v:imagedata"));
       EXPECT_FALSE(has(entry(out, "[Content_Types].xml"), "activeX"));
     }},
    {"legacy WordArt drawn along a VML text path",
     [](DocxFixture& f) {
       // WordArt keeps its words in the string attribute of v:textpath and has no w:t run, so
       // reading paragraph text alone finds nothing here. The element itself has to remain in the
       // copy.
       f.body_xml += R"(<w:p><w:r><w:pict><v:shape id="wa1" type="#_x0000_t136" style="width:200pt;height:40pt">)"
                     R"(<v:textpath style="font-family:&quot;Arial&quot;" string="Mira Tollan 0412 345 678"/></v:shape></w:pict></w:r></w:p>)";
     },
     [](const std::string& out) { EXPECT_TRUE(has(entry(out, "word/document.xml"), "<v:textpath")); }},
    {"w:ptab splitting a value in a header",
     [](DocxFixture& f) {
       f.body_xml += R"(<w:sectPr><w:headerReference w:type="default" r:id="rH"/></w:sectPr>)";
       f.rels(rel("rH", "header", "header1.xml"));
       // The positional tab stands between the two halves of the name, which are also in different
       // runs. No space character joins them, so the match has to treat the tab as the gap, and
       // the check requires the tab to survive.
       f.part("word/header1.xml",
              fixture::word_part("w:hdr", R"(<w:p><w:r><w:t>Mira</w:t></w:r><w:r><w:ptab w:relativeTo="margin" w:alignment="center" w:leader="none"/><w:t>Tollan</w:t></w:r></w:p>)"));
     },
     [](const std::string& out) { EXPECT_TRUE(has(entry(out, "word/header1.xml"), "<w:ptab")); }},
    {"picture alt text in wp:docPr and pic:cNvPr",
     [](DocxFixture& f) {
       // The shared read-back covers this case. The image is the one with metadata, so the name is
       // present in the bytes as well as in the alt text.
       f.body_xml += kPicture;
       f.rels(rel("rImg", "image", "media/image1.jpeg"));
       f.part("word/media/image1.jpeg", jpeg_with_xmp());
     },
     nullptr},
    {"XMP and comment inside an embedded image",
     [](DocxFixture& f) {
       // This drawing has a neutral name and no description, which leaves the image bytes as the
       // surface under test.
       f.body_xml += R"(<w:p><w:r><w:drawing><wp:inline><wp:docPr id="3" name="Picture 3"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:blipFill><a:blip r:embed="rImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
       f.rels(rel("rImg", "image", "media/image1.jpeg"));
       f.part("word/media/image1.jpeg", jpeg_with_xmp());
     },
     [](const std::string& out) {
       const std::string img = entry(out, "word/media/image1.jpeg");
       // The copy must still start as a JPEG and keep its JFIF header, so replacing the image with
       // an empty entry would fail.
       EXPECT_EQ(img.substr(0, 2), "\xFF\xD8");
       EXPECT_TRUE(has(img, "JFIF"));
       // Covers the XMP block and the JPEG comment together, since both contain the surname.
       EXPECT_FALSE(has(img, "Tollan"));
       EXPECT_TRUE(img.ends_with(std::string(32, '\x55') + "\xFF\xD9"));  // the pixels as they were
     }},
    {"document variables",
     [](DocxFixture& f) {
       f.rels(rel("rSet", "settings", "settings.xml"));
       f.part("word/settings.xml", settings_part(R"(<w:zoom w:percent="100"/><w:docVars><w:docVar w:name="Client" w:val="Mira Tollan 0412 345 678"/></w:docVars>)"));
     },
     [](const std::string& out) {
       const std::string s = entry(out, "word/settings.xml");
       // The pattern matches the container as well as a single variable, so the whole group has to
       // go, while the zoom setting beside it stays.
       EXPECT_FALSE(has(s, "docVar")) << s;
       EXPECT_TRUE(has(s, "w:zoom")) << s;
     }},
    {"attached template path in settings.xml.rels",
     [](DocxFixture& f) {
       f.rels(rel("rSet", "settings", "settings.xml"));
       // The settings element holds just an identifier; the path with the user's name is in the
       // relationship part next to it.
       f.part("word/settings.xml", settings_part(R"(<w:attachedTemplate r:id="rT"/><w:zoom w:percent="100"/>)"))
           .part("word/_rels/settings.xml.rels",
                 fixture::rels_part(rel("rT", "attachedTemplate",
                                        "file:///C:\\Users\\Mira%20Tollan\\AppData\\Roaming\\Microsoft\\Templates\\Normal.dotm", true)));
     },
     [](const std::string& out) {
       EXPECT_FALSE(has(entry(out, "word/settings.xml"), "attachedTemplate"));
       // Looks for a folder from the path and not for the name, so a path with the name replaced
       // but the rest intact also fails.
       EXPECT_FALSE(has(entry(out, "word/_rels/settings.xml.rels"), "Users"));
     }},
    {"mail-merge data source, connection and query",
     [](DocxFixture& f) {
       f.rels(rel("rSet", "settings", "settings.xml"));
       // The connection string and the query are attributes inside mailMerge, while the data
       // source is an external relationship. The case's own check concerns the element; the
       // relationship is left to the shared read-back.
       f.part("word/settings.xml",
              settings_part(R"(<w:mailMerge><w:mainDocumentType w:val="formLetters"/><w:linkToQuery/><w:dataType w:val="native"/>)"
                            R"(<w:connectString w:val="Provider=Microsoft.ACE.OLEDB.12.0;Data Source=C:\Users\Mira Tollan\clients.xlsx"/>)"
                            R"(<w:query w:val="SELECT * FROM `Mira Tollan$` WHERE phone = '0412 345 678'"/><w:dataSource r:id="rDS"/></w:mailMerge>)"))
           .part("word/_rels/settings.xml.rels",
                 fixture::rels_part(rel("rDS", "mailMergeSource", "file:///C:\\Users\\Mira%20Tollan\\clients.xlsx", true)));
     },
     [](const std::string& out) { EXPECT_FALSE(has(entry(out, "word/settings.xml"), "mailMerge")); }},
    {"header related from the main document but used by no section",
     [](DocxFixture& f) {
       // No section refers to this header, so a walk that starts from the section properties would
       // not reach it. It can be found through the relationships of the document.
       f.rels(rel("rH2", "header", "header2.xml"));
       f.part("word/header2.xml", fixture::word_part("w:hdr", para({"Old header for Mira Tollan"})));
     },
     nullptr},
    {"core properties named ./docProps/core.xml and a second core part",
     [](DocxFixture& f) {
       const std::string core =
           R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Mira Tollan</dc:creator></cp:coreProperties>)";
       // Both targets need resolving before they match an entry. The first loses its dot segment;
       // the second goes from docProps up to the root and becomes meta/Core2.xml, which differs
       // from the stored meta/core2.xml in case as well.
       f.pkg_rels += rel("rC1", "metadata/core-properties", "./docProps/core.xml") +
                     rel("rC2", "metadata/core-properties", "/docProps/../meta/Core2.xml");
       f.part("docProps/core.xml", core).part("meta/core2.xml", core);
     },
     [](const std::string& out) {
       EXPECT_FALSE(has(entry(out, "docProps/core.xml"), "Mira"));
       // The second core part must be blanked too, so stopping after the first core relationship
       // is not enough.
       EXPECT_FALSE(has(entry(out, "meta/core2.xml"), "Mira"));
     }},
    {"main document under another name keeps no people or custom XML",
     [](DocxFixture& f) {
       // Relationship parts are named after their source, so the document's own is now
       // word/_rels/main.xml.rels. Code with the usual document.xml name built in would find no
       // people or customXml relationship.
       f.main_name = "word/main.xml";
       f.rels(rel("rP", "people", "people.xml") + rel("rX", "customXml", "../customXml/item1.xml"));
       f.part("word/people.xml", "<w15:people>Mira Tollan</w15:people>").part("customXml/item1.xml", "<c>Mira Tollan</c>");
     },
     [](const std::string& out) {
       EXPECT_EQ(entry(out, "word/people.xml"), "<absent>");
       const std::string rels = entry(out, "word/_rels/main.xml.rels");
       EXPECT_FALSE(has(rels, "people")) << rels;
       EXPECT_FALSE(has(rels, "customXml")) << rels;
     }},
};

}  // namespace

// Puts the cases through the full run in both modes. A copy passes when the reader finds neither
// value, the text can be extracted again, the package has no structural problems and the case's
// own check holds.
TEST(DocxSurfaces, EverySurfaceIsCleanInBothModes) {
  readback::TempDir dir("docx_surfaces");
  for (const Case& c : kCases) {
    for (const char* mode : {"tag", "pseudo"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + mode);
      DocxFixture f;
      // Gives each case both values in ordinary text, including those whose special surface
      // carries only one.
      f.body(para({"Client: Mira Tollan, 0412 345 678"}));
      c.build(f);
      const std::string in_bytes = f.bytes();
      DocxRunResult r = run_docx(in_bytes, mode, kItems);
      // An assertion and not an expectation, because out_bytes is dereferenced below. It leaves
      // the test function, so a failure here also skips the remaining cases.
      ASSERT_TRUE(r.ok) << testing::PrintToString(r.leaks);
      // The reader sees the values in the input: the check below can fail.
      const fs::path in = dir.path / "in.docx";
      // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
      // the file before the reader opens it on the next line; each round overwrites the previous
      // one.
      std::ofstream(in, std::ios::binary).write(in_bytes.data(), static_cast<std::streamsize>(in_bytes.size()));
      // Two is the number of items, so the reader must find both in the input before its silence
      // on the copy counts for anything.
      EXPECT_EQ(readback::readable_values(r.per_value, in.string()).size(), 2u);
      const fs::path out = dir.path / "out.docx";
      std::ofstream(out, std::ios::binary).write(r.out_bytes->data(), static_cast<std::streamsize>(r.out_bytes->size()));
      EXPECT_EQ(readback::readable_values(r.per_value, out.string()), std::vector<std::string>{});
      EXPECT_NO_THROW(docx_text(*r.out_bytes));
      // Catches damage that a search for values cannot see; an empty string means that no problem
      // was reported.
      EXPECT_EQ(readback::package_problems(out.string()), "");
      if (c.check) c.check(*r.out_bytes);
    }
  }
}

TEST(DocxSurfaces, TheBackstopWithholdsAValueOnASurfaceNoFeedKnows) {
  // Parts nothing in the pipeline reads or scrubs: the package-wide read of
  // the copy still finds the value, so the copy is withheld.
  const std::pair<const char*, std::function<void(DocxFixture&)>> unknown[] = {
      {"XML part of an unknown kind",
       [](DocxFixture& f) {
         f.rels(R"(<Relationship Id="rU" Type="urn:example:notes" Target="notes/private.xml"/>)");
         f.part("word/notes/private.xml", "<notes><n kind='client'>Mira Tollan</n></notes>");
       }},
      {"attribute of an unknown part", [](DocxFixture& f) { f.part("word/extra.xml", "<x who='Mira%20Tollan'/>"); }},
      {"binary entry", [](DocxFixture& f) { f.part("word/vbaData.bin", std::string("\x01\x02", 2) + "owner=Mira Tollan;\x03"); }},
  };
  // The three builders differ in how the name is stored: as element text, percent-encoded in an
  // attribute, and between control bytes in a binary entry.
  for (const auto& [name, build] : unknown) {
    SCOPED_TRACE(name);
    DocxFixture f;
    // The ordinary paragraph has the name but no phone number, so the second item has nothing to
    // leak and must not appear in the report.
    f.body(para({"Client: Mira Tollan"}));
    build(f);
    DocxRunResult r = run_docx(f.bytes(), "tag", kItems);
    EXPECT_FALSE(r.ok);
    // A failed run must hand back no bytes at all, so a caller cannot store the copy by
    // overlooking the flag.
    EXPECT_FALSE(r.out_bytes.has_value());
    // One line per value, in quotes and followed by its type. The attribute case gives the same
    // line although it stores %20, so the package-wide read has to decode that form.
    EXPECT_EQ(r.leaks, std::vector<std::string>{"'Mira Tollan' (PERSON)"});
  }
}

TEST(DocxSurfaces, TheBackstopReadsCommentsAndProcessingInstructions) {
  DocxFixture f;
  f.body(para({"Nobody"}));
  f.part("word/extra.xml", "<?mso-contact 0412 345 678?><x><!-- prepared for Mira Tollan --></x>");
  // Calls the package-wide reader directly on the input. In a full run the comments would be
  // stripped first, and this test could not tell whether the reader sees them.
  const std::string text = platform::to_utf8(detail::package_text(f.bytes()));
  EXPECT_TRUE(has(text, "Mira Tollan")) << text;
  // The instruction's target is part of the expected text, not just the data behind it.
  EXPECT_TRUE(has(text, "mso-contact 0412 345 678")) << text;
}

TEST(DocxSurfaces, APasswordProtectedDocumentIsRefusedAsSuch) {
  // Word stores an encrypted document in an OLE compound file, not in a zip, and these eight bytes
  // are that format's signature. The explicit length fixes the prefix at eight bytes; the zeros
  // after it only give the input some size.
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0');
  try {
    run_docx(ole, "tag", kItems);
    // Reached when nothing was thrown. An exception of another type is not caught here and fails
    // the test through the framework.
    FAIL();
  } catch (const InvalidInput& e) {
    // The wording is compared in full because it tells the user what to do next, which a general
    // complaint about a damaged file would not.
    EXPECT_STREQ(e.what(), "the document is password-protected; remove its password in Word and try again");
  }
}
