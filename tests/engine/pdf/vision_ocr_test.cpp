#include "engine/pdf/vision_ocr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/pdf/pdf_text.h"
#include "fake_doc.h"
#include "platform/image.h"
#include "platform/subprocess.h"
#include "platform/unicode.h"

namespace engine::pdf::vision_ocr {
namespace {

namespace fs = std::filesystem;
using detail::NormRect;
using platform::ocr::TextLine;
using testing::FakeDoc;
using testing::FakePage;

std::string utf8(const std::u32string& s) { return platform::to_utf8(s); }

TEST(NormToPx, FlipsToATopLeftOrigin) {
  struct Case {
    NormRect box;
    Rect want;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, {0, 0, 200, 100}},
      {{0.25, 0.5, 0.5, 0.25}, {50, 25, 150, 50}},
      {{0.1, 0.9, 0.2, 0.1}, {20, 0, 60, 10}},
  };
  for (const Case& c : cases) {
    Rect got = detail::norm_to_px(c.box, 200, 100);
    EXPECT_NEAR(got.x0, c.want.x0, 1e-9);
    EXPECT_NEAR(got.y0, c.want.y0, 1e-9);
    EXPECT_NEAR(got.x1, c.want.x1, 1e-9);
    EXPECT_NEAR(got.y1, c.want.y1, 1e-9);
  }
}

TEST(WordsOfLines, RangesRepeatsAndMissingBoxes) {
  TextLine line;
  line.text = U"to be  or not to be";
  line.box = {0, 0.5, 1, 0.1};
  // Boxes only for the words at 0 ("to"), 14 ("to" again) and 17 ("be" again).
  line.pieces = {{0, 2, {0.0, 0.5, 0.1, 0.1}}, {14, 2, {0.7, 0.5, 0.1, 0.1}}, {17, 2, {0.85, 0.5, 0.1, 0.1}}};
  TextLine blank;
  blank.text = U"   ";
  TextLine degenerate;
  degenerate.text = U"x";
  degenerate.box = {0.2, 0.2, 0.3, 0.05};
  degenerate.pieces = {{0, 1, {0.2, 0.2, 0, 0.05}}};

  std::vector<detail::Recognized> got = detail::words_of_lines({line, blank, degenerate});
  ASSERT_EQ(got.size(), 7u);
  std::string words;
  for (const auto& r : got) words += utf8(r.word) + "|";
  EXPECT_EQ(words, "to|be|or|not|to|be|x|");
  // The second "to" and "be" get their own ranges, after the first ones.
  EXPECT_EQ(got[0].box, (NormRect{0.0, 0.5, 0.1, 0.1}));
  EXPECT_EQ(got[4].box, (NormRect{0.7, 0.5, 0.1, 0.1}));
  EXPECT_EQ(got[5].box, (NormRect{0.85, 0.5, 0.1, 0.1}));
  // No box for the range, or a box without area: the line's box.
  EXPECT_EQ(got[1].box, line.box);
  EXPECT_EQ(got[6].box, degenerate.box);
  for (const auto& r : got) EXPECT_EQ(r.line, r.word == U"x" ? degenerate.box : line.box);
}

TEST(ToPageRects, MapsThroughTheRenderAndPads) {
  // 144 dpi: two pixels a point; origin of the displayed area at (10, -100).
  testing::FakeRender rp(platform::RgbImage(400, 200), 144, 10, -100);
  detail::Recognized word{U"name", {0.25, 0.5, 0.25, 0.1}, {0.0, 0.45, 1.0, 0.2}};
  std::vector<WordTuple> got = detail::to_page_rects({word}, rp);
  ASSERT_EQ(got.size(), 1u);
  // Pixels (100, 80, 200, 100) -> points (50, 40, 100, 50) + origin, padded by 1.
  // The reading-order column is the word's left edge in the render: 100 / 2.
  EXPECT_EQ(got[0], (WordTuple{59, -61, 111, -49, U"name", 45, 50}));
}

TEST(Langs, SplitAtCommasKeepingPiecesAsTheyAre) {
  EXPECT_EQ(detail::split_langs("en-US,,fr-FR"), (std::vector<std::string>{"en-US", "fr-FR"}));
  EXPECT_EQ(detail::split_langs(",en-GB,"), std::vector<std::string>{"en-GB"});
  EXPECT_EQ(detail::split_langs(" en"), std::vector<std::string>{" en"});
  EXPECT_TRUE(detail::split_langs("").empty());
  EXPECT_EQ(detail::LANGS(), std::vector<std::string>{"en-US"});
  EXPECT_EQ(DPI(), 300);
}

// ---- Pages of in-memory documents, real recogniser ----

platform::RgbImage lines_picture(const std::vector<std::vector<std::string>>& lines, int width, int height,
                                 std::vector<std::vector<Rect>>* ink = nullptr) {
  platform::RgbImage image(width, height);
  platform::TrueTypeFont font = platform::TrueTypeFont::fallback(44);
  double y = 40;
  for (const auto& words : lines) {
    auto boxes = testing::draw_words(image, font, 40, y, words);
    if (ink) ink->push_back(boxes);
    y += 90;
  }
  return image;
}

TEST(PageWords, EightUprightWordsAreNeverProbed) {
  FakePage page;
  page.picture = lines_picture({{"ONE", "TWO", "THREE", "FOUR"}, {"FIVE", "SIX", "SEVEN", "EIGHT"}}, 1400, 300);
  FakeDoc doc({page});
  std::vector<WordTuple> words = page_words(doc, 0);
  EXPECT_EQ(words.size(), 8u);
  EXPECT_EQ(doc.renders, 1);
}

TEST(PageWords, BlankPageIsProbedAndReadsNothing) {
  FakePage page;
  page.picture = platform::RgbImage(800, 600);
  FakeDoc doc({page});
  EXPECT_TRUE(page_words(doc, 0).empty());
  EXPECT_EQ(doc.renders, 4);
}

TEST(PageWords, RecognitionFailurePropagates) {
  FakeDoc doc({FakePage{}});
  doc.render_error = "no pixels";
  EXPECT_THROW(page_words(doc, 0), std::runtime_error);
}

// ---- Scanned pages in real PDFs (an image and nothing else) ----

class ScannedPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vision_ocr_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    doc_.reset();
    fs::remove_all(dir_);
  }
  // A one-page PDF whose page is `image` at `dpi`, optionally given /Rotate.
  PdfDoc& open_scan(const platform::RgbImage& image, double dpi, int rotate = 0) {
    fs::path path = dir_ / "scan.pdf";
    std::ofstream(path, std::ios::binary) << platform::image_pdf(image, dpi);
    if (rotate) {
      fs::path turned = dir_ / "turned.pdf";
      auto r = platform::run_process({"qpdf", path.string(), "--rotate=+" + std::to_string(rotate), turned.string()});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      path = turned;
    }
    doc_ = open_pdf(path.string());
    return *doc_;
  }

  std::lock_guard<std::recursive_mutex> lock_{PDFIUM_LOCK};
  fs::path dir_;
  std::unique_ptr<PdfDoc> doc_;
};

std::string dump(const std::vector<WordTuple>& ws) {
  std::string out;
  for (const WordTuple& w : ws) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (%.1f %.1f %.1f %.1f) row %.1f\n", utf8(w.word).c_str(), w.x0, w.y0, w.x1,
                  w.y1, w.row_y);
    out += buf;
  }
  return out;
}

// Each expected word, its ink box in points, must be covered by a read word
// of the same text whose rectangle is no more than `slack` points larger.
void expect_covered(const std::vector<WordTuple>& got, const std::vector<std::pair<std::string, Rect>>& want,
                    double slack = 6) {
  for (const auto& [text, ink] : want) {
    SCOPED_TRACE(text);
    auto it = std::find_if(got.begin(), got.end(), [&](const WordTuple& w) { return utf8(w.word) == text; });
    ASSERT_NE(it, got.end()) << dump(got);
    const double tol = 1.0;  // the ink box is measured on anti-aliased pixels
    EXPECT_LE(it->x0, ink.x0 + tol);
    EXPECT_LE(it->y0, ink.y0 + tol);
    EXPECT_GE(it->x1, ink.x1 - tol);
    EXPECT_GE(it->y1, ink.y1 - tol);
    EXPECT_GE(it->x0, ink.x0 - slack);
    EXPECT_GE(it->y0, ink.y0 - slack);
    EXPECT_LE(it->x1, ink.x1 + slack);
    EXPECT_LE(it->y1, ink.y1 + slack);
  }
}

const std::vector<std::vector<std::string>> kLetter = {
    {"INVOICE", "FOR", "ROBERT", "SMITH"}, {"PAYMENT", "DUE", "FRIDAY"}, {"ACCOUNT", "NUMBER", "4711"}};

TEST_F(ScannedPdf, WordsComeWithRectanglesInRedactionSpace) {
  std::vector<std::vector<Rect>> ink;
  platform::RgbImage image = lines_picture(kLetter, 1100, 360, &ink);
  PdfDoc& doc = open_scan(image, 200);
  std::vector<WordTuple> got = page_words(doc, 0);
  std::vector<std::pair<std::string, Rect>> want;
  const double k = 72.0 / 200;
  for (std::size_t l = 0; l < kLetter.size(); ++l)
    for (std::size_t i = 0; i < kLetter[l].size(); ++i) {
      const Rect& r = ink[l][i];
      want.push_back({kLetter[l][i], {r.x0 * k, r.y0 * k, r.x1 * k, r.y1 * k}});
    }
  expect_covered(got, want);
  // One row key per line, lines top to bottom.
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(got[0].row_y, got[3].row_y);
  EXPECT_LT(got[3].row_y, got[4].row_y);
}

// The words of a page read turned, in reading order.
std::string reading_order(const std::vector<WordTuple>& ws) { return utf8(assemble_page(ws, BAND_OCR).text); }

TEST_F(ScannedPdf, UpsideDownScanIsReadAtHalfATurn) {
  const std::vector<std::vector<std::string>> lines = {{"UPSIDE", "DOWN"}, {"SCANNED", "PAGE", "4711"}};
  std::vector<std::vector<Rect>> ink;
  platform::RgbImage upright = lines_picture(lines, 900, 260, &ink);
  PdfDoc& doc = open_scan(platform::rotate_cw(upright, 180), 200);
  std::vector<WordTuple> got = page_words(doc, 0);
  // A half turn of the page maps pixel box (x0, y0, x1, y1) to (W - x1, H - y1, W - x0, H - y0).
  const double k = 72.0 / 200, W = upright.width, H = upright.height;
  std::vector<std::pair<std::string, Rect>> want;
  for (std::size_t l = 0; l < lines.size(); ++l)
    for (std::size_t i = 0; i < lines[l].size(); ++i) {
      const Rect& r = ink[l][i];
      want.push_back({lines[l][i], {(W - r.x1) * k, (H - r.y1) * k, (W - r.x0) * k, (H - r.y0) * k}});
    }
  expect_covered(got, want);
  // Ordered by their unrotated x, each line came out backwards.
  EXPECT_EQ(reading_order(got), "UPSIDE DOWN\nSCANNED PAGE 4711");
}

TEST_F(ScannedPdf, SidewaysScanShownUprightByRotate) {
  // The scanner stored the page a quarter turn anticlockwise; /Rotate 90
  // shows it upright, and rectangles come back in the unrotated page.
  std::vector<std::vector<Rect>> ink;
  platform::RgbImage upright = lines_picture(kLetter, 1100, 360, &ink);
  PdfDoc& doc = open_scan(platform::rotate_cw(upright, 270), 200, 90);
  ASSERT_EQ(doc.page_rotation(0), 90);
  std::vector<WordTuple> got = page_words(doc, 0);
  // Anticlockwise quarter turn: pixel box (x0, y0, x1, y1) -> (y0, W - x1, y1, W - x0).
  const double k = 72.0 / 200, W = upright.width;
  std::vector<std::pair<std::string, Rect>> want;
  for (std::size_t l = 0; l < kLetter.size(); ++l)
    for (std::size_t i = 0; i < kLetter[l].size(); ++i) {
      const Rect& r = ink[l][i];
      want.push_back({kLetter[l][i], {r.y0 * k, (W - r.x1) * k, r.y1 * k, (W - r.x0) * k}});
    }
  expect_covered(got, want);
  // Row keys are display-space line centres: one key per displayed line.
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(got[0].row_y, got[1].row_y);
  EXPECT_LT(got[0].row_y, got[4].row_y);
  EXPECT_EQ(reading_order(got), "INVOICE FOR ROBERT SMITH\nPAYMENT DUE FRIDAY\nACCOUNT NUMBER 4711");
}

TEST(Available, AnswersAndWarms) {
  EXPECT_TRUE(available());
  EXPECT_TRUE(warm());
}

}  // namespace
}  // namespace engine::pdf::vision_ocr
