// Charts and SmartArt diagrams: their text is read with the paragraphs and
// redacted in place in both modes, numbers that held a value become blanks,
// and the chart's workbook goes while its cached look stays. Each copy is
// read back with unzip and checked with Python's zip and XML readers.
//
// The fixture is the shape Word writes for an inline column chart and a
// "Basic Process" SmartArt, cut down to the elements that carry text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "docx_fixture.h"
#include "docx_readback.h"
#include "engine/docx/docx_redact.h"
#include "platform/unicode.h"

using namespace engine;
using fixture::DocxFixture;
using fixture::entry;
using fixture::para;
using fixture::rel;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

const std::vector<ProposalItem> kItems = {{"Mira Tollan", std::string("PERSON")},
                                          {"mira.tollan@example.com", std::string("EMAIL")},
                                          {"0412 345 678", std::string("PHONE_NUMBER")}};

const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const std::string kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
const std::string kDgmNs = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
const std::string kMsRels = "http://schemas.microsoft.com/office/2007/relationships/";

std::string str_cache(const std::string& ref, std::initializer_list<std::string> values) {
  std::string out = "<c:strRef><c:f>" + ref + "</c:f><c:strCache><c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
  int i = 0;
  for (const std::string& v : values) out += "<c:pt idx=\"" + std::to_string(i++) + "\"><c:v>" + v + "</c:v></c:pt>";
  return out + "</c:strCache></c:strRef>";
}

// A title naming the client, a series named after her, her e-mail address
// as a category, her phone number as a data value, and the workbook Word
// keeps for the chart's data.
const std::string kChart =
    kDecl + R"(<c:chartSpace xmlns:c=")" + kChartNs +
    R"(" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<c:pivotSource><c:name>[Hours of Mira Tollan.xlsx]Sheet1!PivotTable1</c:name><c:fmtId val="0"/></c:pivotSource>)"
    R"(<c:chart><c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:rPr b="1"/><a:t>Hours for Mira </a:t></a:r><a:r><a:t>Tollan</a:t></a:r></a:p></c:rich></c:tx></c:title>)"
    R"(<c:plotArea><c:barChart><c:barDir val="col"/><c:ser><c:idx val="0"/><c:order val="0"/><c:tx>)" +
    str_cache("Sheet1!$B$1", {"Mira Tollan"}) + "</c:tx><c:cat>" +
    str_cache("Sheet1!$A$2:$A$3", {"Planning", "mira.tollan@example.com"}) +
    R"(</c:cat><c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val="2"/>)"
    R"(<c:pt idx="0"><c:v>4.5</c:v></c:pt><c:pt idx="1"><c:v>0412345678</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>)"
    R"(<c:axId val="1"/><c:axId val="2"/></c:barChart></c:plotArea></c:chart>)"
    R"(<c:externalData r:id="rWb"><c:autoUpdate val="0"/></c:externalData><c:userShapes r:id="rUs"/></c:chartSpace>)";

// A text box drawn over the chart.
const std::string kChartShapes =
    kDecl + R"(<c:userShapes xmlns:c=")" + kChartNs +
    R"(" xmlns:cdr="http://schemas.openxmlformats.org/drawingml/2006/chartDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
    R"(<cdr:relSizeAnchor><cdr:from><cdr:x>0.1</cdr:x><cdr:y>0.1</cdr:y></cdr:from><cdr:to><cdr:x>0.4</cdr:x><cdr:y>0.2</cdr:y></cdr:to>)"
    R"(<cdr:sp macro="" textlink=""><cdr:nvSpPr><cdr:cNvPr id="2" name="TextBox 1"/><cdr:cNvSpPr txBox="1"/></cdr:nvSpPr><cdr:spPr/>)"
    R"(<cdr:txBody><a:bodyPr/><a:p><a:r><a:t>Signed off: Mira Tollan</a:t></a:r></a:p></cdr:txBody></cdr:sp></cdr:relSizeAnchor></c:userShapes>)";

std::string dgm_point(const std::string& id, const std::string& text) {
  return R"(<dgm:pt modelId=")" + id + R"("><dgm:prSet phldrT="[Text]"/><dgm:spPr/><dgm:t><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-AU"/><a:t>)" +
         text + "</a:t></a:r></a:p></dgm:t></dgm:pt>";
}

const std::string kDiagramData =
    kDecl + R"(<dgm:dataModel xmlns:dgm=")" + kDgmNs + R"(" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><dgm:ptLst>)" +
    R"(<dgm:pt modelId="{0}" type="doc"><dgm:prSet/><dgm:spPr/></dgm:pt>)" + dgm_point("{1}", "Intake") +
    dgm_point("{2}", "Review by Mira Tollan") + R"(</dgm:ptLst><dgm:cxnLst/><dgm:bg/><dgm:whole/></dgm:dataModel>)";

// The drawing Word renders from the data (and shows when it cannot lay the
// diagram out itself): the same text in shapes.
const std::string kDiagramDrawing =
    kDecl + R"(<dsp:drawing xmlns:dgm=")" + kDgmNs +
    R"(" xmlns:dsp="http://schemas.microsoft.com/office/drawing/2008/diagram" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><dsp:spTree><dsp:nvGrpSpPr><dsp:cNvPr id="0" name=""/><dsp:cNvGrpSpPr/></dsp:nvGrpSpPr><dsp:grpSpPr/>)"
    R"(<dsp:sp modelId="{11}"><dsp:nvSpPr><dsp:cNvPr id="0" name=""/><dsp:cNvSpPr/></dsp:nvSpPr><dsp:spPr/><dsp:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>Intake</a:t></a:r></a:p></dsp:txBody></dsp:sp>)"
    R"(<dsp:sp modelId="{12}"><dsp:nvSpPr><dsp:cNvPr id="0" name=""/><dsp:cNvSpPr/></dsp:nvSpPr><dsp:spPr/><dsp:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>Review by Mira</a:t></a:r><a:br/><a:r><a:t>Tollan</a:t></a:r></a:p></dsp:txBody></dsp:sp>)"
    R"(</dsp:spTree></dsp:drawing>)";

const std::string kGraphic = R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="5486400" cy="3200400"/><wp:docPr id="%ID%" name="%NAME%"/><a:graphic><a:graphicData uri="%URI%">%BODY%</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";

std::string graphic(const std::string& id, const std::string& name, const std::string& uri, const std::string& body) {
  std::string out = kGraphic;
  for (auto [key, value] : {std::pair{"%ID%", id}, {"%NAME%", name}, {"%URI%", uri}, {"%BODY%", body}})
    out.replace(out.find(key), std::string(key).size(), value);
  return out;
}

DocxFixture chart_and_diagram() {
  DocxFixture f;
  f.body(para({"Client: Mira Tollan, mira.tollan@example.com, 0412 345 678"}) +
         graphic("1", "Chart 1", kChartNs, R"(<c:chart xmlns:c=")" + kChartNs + R"(" r:id="rChart"/>)") +
         graphic("2", "Diagram 2", kDgmNs,
                 R"(<dgm:relIds xmlns:dgm=")" + kDgmNs + R"(" r:dm="rDm" r:lo="rLo" r:qs="rQs" r:cs="rCs"/>)"));
  f.rels(rel("rChart", "chart", "charts/chart1.xml") + rel("rDm", "diagramData", "diagrams/data1.xml") +
         rel("rLo", "diagramLayout", "diagrams/layout1.xml") + rel("rQs", "diagramQuickStyle", "diagrams/quickStyle1.xml") +
         rel("rCs", "diagramColors", "diagrams/colors1.xml") +
         R"(<Relationship Id="rDd" Type=")" + kMsRels + R"(diagramDrawing" Target="diagrams/drawing1.xml"/>)");
  f.overrides +=
      R"(<Override PartName="/word/charts/chart1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/>)"
      R"(<Override PartName="/word/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.chartshapes+xml"/>)"
      R"(<Override PartName="/word/embeddings/Microsoft_Excel_Worksheet.xlsx" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"/>)"
      R"(<Override PartName="/word/diagrams/data1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.diagramData+xml"/>)"
      R"(<Override PartName="/word/diagrams/drawing1.xml" ContentType="application/vnd.ms-office.drawingml.diagramDrawing+xml"/>)";
  const std::string dgm_def = "xmlns:dgm=\"" + kDgmNs + "\"";
  f.part("word/charts/chart1.xml", kChart)
      .part("word/charts/_rels/chart1.xml.rels",
            fixture::rels_part(rel("rWb", "package", "../embeddings/Microsoft_Excel_Worksheet.xlsx") +
                               rel("rUs", "chartUserShapes", "../drawings/drawing1.xml")))
      .part("word/drawings/drawing1.xml", kChartShapes)
      .part("word/embeddings/Microsoft_Excel_Worksheet.xlsx",
            platform::write_zip({{"xl/sharedStrings.xml",
                                  "<sst><si><t>Mira Tollan</t></si><si><t>mira.tollan@example.com</t></si></sst>"}}))
      .part("word/diagrams/data1.xml", kDiagramData)
      .part("word/diagrams/drawing1.xml", kDiagramDrawing)
      .part("word/diagrams/layout1.xml", kDecl + "<dgm:layoutDef " + dgm_def + " uniqueId=\"urn:microsoft.com/office/officeart/2005/8/layout/process1\"/>")
      .part("word/diagrams/quickStyle1.xml", kDecl + "<dgm:styleDef " + dgm_def + "/>")
      .part("word/diagrams/colors1.xml", kDecl + "<dgm:colorsDef " + dgm_def + "/>");
  return f;
}

std::string write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

}  // namespace

TEST(DocxDrawings, ChartAndDiagramTextReadsAsLinesAfterTheBody) {
  const std::u32string text = docx_text(chart_and_diagram().bytes());
  EXPECT_EQ(platform::to_utf8(text),
            "Client: Mira Tollan, mira.tollan@example.com, 0412 345 678\n\n\n"
            // the chart: title, then each formula and cached value
            "[Hours of Mira Tollan.xlsx]Sheet1!PivotTable1\nHours for Mira Tollan\nSheet1!$B$1\nMira Tollan\nSheet1!$A$2:$A$3\nPlanning\nmira.tollan@example.com\n"
            "Sheet1!$B$2:$B$3\n4.5\n0412345678\n"
            // the diagram's data, then its drawing (a:br a line feed)
            "Intake\nReview by Mira Tollan\nIntake\nReview by Mira\nTollan\n"
            // the text box over the chart
            "Signed off: Mira Tollan");
}

TEST(DocxDrawings, ChartAndDiagramAreRedactedInPlaceInBothModes) {
  readback::TempDir dir("docx_drawings");
  const std::string in = chart_and_diagram().bytes();
  for (const char* mode : {"tag", "pseudo"}) {
    SCOPED_TRACE(mode);
    DocxRunResult r = run_docx(in, mode, kItems);
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.leaks);
    EXPECT_EQ(readback::readable_values(r.per_value, write(dir.path / "in.docx", in)).size(), 3u);
    const std::string out_path = write(dir.path / "out.docx", *r.out_bytes);
    EXPECT_EQ(readback::readable_values(r.per_value, out_path), std::vector<std::string>{});
    EXPECT_EQ(readback::package_problems(out_path), "");
    EXPECT_NO_THROW(docx_text(*r.out_bytes));

    // The chart keeps its cached look: title, series name, both categories,
    // the plain number; the phone number's point is a blank (the count stays).
    const std::string chart = entry(*r.out_bytes, "word/charts/chart1.xml");
    EXPECT_TRUE(has(chart, "<c:v>Planning</c:v>")) << chart;
    EXPECT_TRUE(has(chart, R"(<c:pt idx="0"><c:v>4.5</c:v></c:pt>)")) << chart;
    EXPECT_FALSE(has(chart, R"(<c:pt idx="1"><c:v>)" "0412")) << chart;
    EXPECT_EQ(count(chart, "<c:pt "), 4u) << chart;
    EXPECT_EQ(count(chart, R"(<c:ptCount val="2"/>)"), 2u) << chart;
    EXPECT_TRUE(has(chart, R"(<a:rPr b="1"/>)")) << chart;
    // ...without its workbook: no part, relationship, reference or override.
    EXPECT_FALSE(has(chart, "externalData")) << chart;
    EXPECT_FALSE(has(fixture::names(*r.out_bytes), "embeddings")) << fixture::names(*r.out_bytes);
    EXPECT_FALSE(has(entry(*r.out_bytes, "word/charts/_rels/chart1.xml.rels"), "rWb"));
    EXPECT_FALSE(has(entry(*r.out_bytes, "[Content_Types].xml"), "embeddings"));
    // The diagram's data and drawing both carry the replacement, no xml:space
    // on a DrawingML text (its schema has none), and the line break stays.
    const std::string data = entry(*r.out_bytes, "word/diagrams/data1.xml");
    const std::string drawing = entry(*r.out_bytes, "word/diagrams/drawing1.xml");
    EXPECT_TRUE(has(data, "<a:t>Intake</a:t>")) << data;
    EXPECT_TRUE(has(drawing, "<a:br/>")) << drawing;
    EXPECT_FALSE(has(data + drawing + chart, "xml:space")) << data << drawing;
    EXPECT_FALSE(has(entry(*r.out_bytes, "word/drawings/drawing1.xml"), "Tollan"));
    if (std::string(mode) == "tag") {
      EXPECT_TRUE(has(chart, "<a:t>Hours for [PERSON]</a:t>")) << chart;
      EXPECT_TRUE(has(chart, "<c:v>[PERSON]</c:v>")) << chart;
      EXPECT_TRUE(has(chart, "<c:v>[EMAIL]</c:v>")) << chart;
      EXPECT_TRUE(has(data, "<a:t>Review by [PERSON]</a:t>")) << data;
    } else {
      // One fake for the name everywhere: body, chart and diagram.
      std::string fake;
      for (const auto& [f, real] : *r.pairs)
        if (real == "Mira Tollan") fake = f;
      ASSERT_FALSE(fake.empty());
      EXPECT_TRUE(has(chart, "<c:v>" + fake + "</c:v>")) << chart;
      EXPECT_TRUE(has(data, "Review by " + fake)) << data;
      EXPECT_TRUE(has(entry(*r.out_bytes, "word/document.xml"), fake));
    }
  }
}

TEST(DocxDrawings, AValueOnlyInAChartIsCountedAndRedacted) {
  // Nothing in the body: the chart alone carries the name, as a pasted
  // chart does.
  DocxFixture f = chart_and_diagram();
  f.body_xml = std::regex_replace(f.body_xml, std::regex("Client: [^<]*"), "Quarterly summary");
  DocxRunResult r = run_docx(f.bytes(), "tag", kItems);
  ASSERT_TRUE(r.ok) << testing::PrintToString(r.leaks);
  ASSERT_NE(r.per_value.find("Mira Tollan"), nullptr);
  EXPECT_GT(r.per_value.find("Mira Tollan")->count, 0);
  EXPECT_FALSE(has(entry(*r.out_bytes, "word/charts/chart1.xml"), "Tollan"));
}
