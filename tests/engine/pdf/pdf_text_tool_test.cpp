// build/bin/pdf-text over small PDFs made here: a digital page followed by a
// scanned one (an image of text), an encrypted file and a file that is not a
// PDF. Real PDFium, qpdf and on-device OCR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_doc.h"
#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/subprocess.h"

namespace {

using engine::pdf::Rect;
using nlohmann::json;
using testing::HasSubstr;

// Runs the built command-line tool as a child process and judges it from outside, by exit code,
// JSON on stdout and messages on stderr. Each test writes its PDFs into the fixture's temporary
// directory and passes their paths through run_tool. SetUp prepares mixed.pdf for the OCR tests
// and records where the scan's words were drawn, so that reported rectangles can be compared with
// real ink.
const std::string kTool = std::string(SIDECAR_BIN_DIR) + "/pdf-text";

platform::ProcessResult run_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kTool};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_process(argv);
}

class PdfTextTool : public testing::Test {
 protected:
  // Page 1: digital text. Page 2: a scan, 5 x 2 inches at 200 dpi, of two
  // lines whose ink boxes (in points) are kept in ink_.
  void SetUp() override {
    fixtures::PageSpec digital;
    // 360 x 144 points is 5 x 2 inches, the same size as the scan: 1000 x 400 pixels at 200 dpi.
    digital.media = {0, 0, 360, 144};
    digital.content = fixtures::text_op(20, 100, 12, "Statement of account for Jane Citizen");
    fixtures::write_file(dir_.path("digital.pdf"), fixtures::build_pdf({.pages = {digital}}));

    platform::RgbImage scan(1000, 400);
    platform::TrueTypeFont font = platform::TrueTypeFont::fallback(44);
    const std::vector<std::vector<std::string>> lines = {{"INVOICE", "FOR", "ROBERT", "SMITH"},
                                                         {"ACCOUNT", "NUMBER", "4711"}};
    for (std::size_t l = 0; l < lines.size(); ++l) {
      auto boxes = engine::pdf::testing::draw_words(scan, font, 60, 80 + 140.0 * l, lines[l]);
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        // Pixels to points: at 200 dpi a pixel is 0.36 pt, so x = 60 becomes 21.6. The y values
        // are scaled but not flipped, so ink_ is measured downwards from the top of the page.
        const double k = 72.0 / 200;
        ink_.push_back({lines[l][i], {boxes[i].x0 * k, boxes[i].y0 * k, boxes[i].x1 * k, boxes[i].y1 * k}});
      }
    }
    fixtures::write_file(dir_.path("scan.pdf"), platform::image_pdf(scan, 200));
    // The order of the inputs matters: the digital page becomes index 0 and the scan index 1,
    // which the expected plans and word entries rely on.
    auto r = platform::run_process({"qpdf", "--empty", "--pages", dir_.path("digital.pdf").string(),
                                    dir_.path("scan.pdf").string(), "--", dir_.path("mixed.pdf").string()});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without
    // mixed.pdf.
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  fixtures::TempDir dir_;
  std::vector<std::pair<std::string, Rect>> ink_;
};

TEST_F(PdfTextTool, ScannedPageIsReadByOcrWithBoxesOnThePrintedWords) {
  platform::ProcessResult r = run_tool({dir_.path("mixed.pdf").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json out = json::parse(r.out);
  EXPECT_EQ(out["pages"], 2);
  EXPECT_EQ(out["needs_pass"], false);
  EXPECT_EQ(out["ocr_mode"], "skip");
  // Page numbers in the plan count from 0, so 1 is the scanned second page.
  EXPECT_EQ(out["ocr_plan"], json::parse(R"({"ocr": [1], "rasterise": []})"));
  EXPECT_EQ(out["unreadable"], json::array());
  const std::string text = out["text"];
  EXPECT_EQ(text.substr(0, text.find("\n\n")), "Statement of account for Jane Citizen");
  EXPECT_THAT(text, HasSubstr("\n\nINVOICE FOR ROBERT SMITH\nACCOUNT NUMBER 4711"));

  // Every printed word of the scan is covered by its OCR word's rectangle
  // (with a little slack for anti-aliased edges), and none is far too large.
  for (const auto& [word, ink] : ink_) {
    SCOPED_TRACE(word);
    // Starting at the blank line between the pages keeps a match from landing in page 1's text.
    auto at = text.find(word, text.find("\n\n"));
    ASSERT_NE(at, std::string::npos);
    const json* found = nullptr;
    // A word entry holds page, start offset, end offset, then x0, y0, x1 and y1. Matching on the
    // offset ties the rectangle to this very place in the text.
    for (const json& w : out["words"])
      if (w[0] == 1 && w[1] == at) found = &w;  // offsets are code points; this text is ASCII
    ASSERT_NE(found, nullptr);
    const json& w = *found;
    // The end offset is exclusive: a 7-letter word starting at 40 ends at 47.
    EXPECT_EQ(w[2].get<std::size_t>(), at + word.size());
    EXPECT_LE(w[3].get<double>(), ink.x0 + 1);
    EXPECT_LE(w[4].get<double>(), ink.y0 + 1);
    EXPECT_GE(w[5].get<double>(), ink.x1 - 1);
    EXPECT_GE(w[6].get<double>(), ink.y1 - 1);
    // The sides may overshoot the ink by at most 6 pt: for ink starting at 21.6, x0 must lie
    // between 15.6 and 22.6. Extra height is not limited here.
    EXPECT_GE(w[3].get<double>(), ink.x0 - 6);
    EXPECT_LE(w[5].get<double>(), ink.x1 + 6);
  }
}

TEST_F(PdfTextTool, OcrPagesNoneAndAll) {
  platform::ProcessResult none = run_tool({dir_.path("mixed.pdf").string(), "--ocr-pages", "none"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  json out = json::parse(none.out);
  // The unread scan adds no text, but the page separator before it stays.
  EXPECT_EQ(out["text"], "Statement of account for Jane Citizen\n\n");
  EXPECT_EQ(out["ocr_plan"]["ocr"], json::array({1}));  // the plan is reported either way

  // The option comes before the file here and after it above, so both orders are covered.
  platform::ProcessResult all = run_tool({"--ocr-pages", "all", dir_.path("mixed.pdf").string()});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  std::string text = json::parse(all.out)["text"];
  EXPECT_THAT(text, HasSubstr("Jane Citizen\n\nINVOICE"));  // page 1 read from its pixels too
}

TEST_F(PdfTextTool, FormFieldValuesAreRead) {
  fixtures::PageSpec page;
  page.content = fixtures::text_op(72, 700, 12, "Application form for a new account");
  // The page refers to the field as object 100, the first entry of the objects list below; the
  // field's appearance is object 101.
  page.annots = {"100 0 R"};
  fixtures::DocSpec spec{
      .pages = {page},
      .catalog_extra = "/AcroForm << /Fields [100 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv << /Type "
                       "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
      .objects = {fixtures::text_field_object("name", "Zed Quinlan", {300, 400, 500, 420}, "101 0 R"),
                  fixtures::text_field_appearance("Zed Quinlan", 200, 20)}};
  fixtures::write_file(dir_.path("form.pdf"), fixtures::build_pdf(spec));
  platform::ProcessResult r = run_tool({dir_.path("form.pdf").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json out = json::parse(r.out);
  EXPECT_EQ(out["ocr_plan"], json::parse(R"({"ocr": [], "rasterise": []})"));
  // The field value follows the page text after a single newline, as it belongs to the same page.
  EXPECT_EQ(out["text"], "Application form for a new account\nZed Quinlan");
}

TEST_F(PdfTextTool, PasswordDamageAndUsage) {
  fixtures::encrypt_file(dir_.path("digital.pdf"), dir_.path("locked.pdf"), "secret");
  platform::ProcessResult locked = run_tool({dir_.path("locked.pdf").string()});
  EXPECT_EQ(locked.exit_code, 0) << locked.err;
  // The whole object is compared, so a locked file must yield this one key and no others, with
  // exit code 0.
  EXPECT_EQ(json::parse(locked.out), json::parse(R"({"needs_pass": true})"));

  fixtures::write_file(dir_.path("junk.pdf"), "this is not a PDF at all");
  platform::ProcessResult junk = run_tool({dir_.path("junk.pdf").string()});
  EXPECT_NE(junk.exit_code, 0);
  // Stdout must stay empty on failure, so a caller never receives partial JSON.
  EXPECT_EQ(junk.out, "");
  EXPECT_THAT(junk.err, HasSubstr("pdf-text: "));

  // In turn: no file, an unknown page mode, two files and an unknown option. Each must give exit
  // code 2 and the usage text.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--ocr-pages", "some", "x.pdf"}, {"x.pdf", "y.pdf"}, {"--bogus", "x.pdf"}}) {
    platform::ProcessResult bad = run_tool(args);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_THAT(bad.err, HasSubstr("usage: pdf-text FILE"));
  }
}

}  // namespace
