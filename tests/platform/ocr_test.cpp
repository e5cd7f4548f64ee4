#include "platform/ocr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/image.h"
#include "platform/unicode.h"

namespace platform::ocr {
namespace {

const std::vector<std::string> kEnglish = {"en-US"};

// Large clear lines of text on white, like a page scanned at 300 dpi; the
// pixel boxes of the lines are returned for checking the recogniser's boxes.
struct Drawn {
  RgbImage image;
  std::vector<std::array<double, 4>> line_px;  // x0, y0, x1, y1 of each line's ink area
};
Drawn draw_lines(const std::vector<std::string>& lines, int width = 1400, int line_h = 90) {
  Drawn d{RgbImage(width, int(lines.size()) * line_h + 120), {}};
  TrueTypeFont font = TrueTypeFont::fallback(48);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    double y = 60 + double(i) * line_h;
    draw_text(d.image, 60, y, lines[i], font, {0, 0, 0});
    d.line_px.push_back({60, y, width - 20.0, y + 60});
  }
  return d;
}

std::string words_of(const std::vector<TextLine>& lines) {
  std::string out;
  for (const TextLine& l : lines) out += (out.empty() ? "" : "|") + to_utf8(l.text);
  return out;
}

TEST(Ocr, LanguageCodesMapToTesseractNames) {
  struct Case {
    std::vector<std::string> codes;
    std::string want;
  };
  const Case cases[] = {
      {{"en-US"}, "eng"},
      {{"en-US", "en-GB"}, "eng"},
      {{"fr-FR", "en"}, "fra+eng"},
      {{"zh-Hans", "zh-Hant"}, "chi_sim+chi_tra"},
      {{"eng"}, "eng"},
  };
  for (const Case& c : cases) EXPECT_EQ(tesseract_languages(c.codes), c.want);
  EXPECT_THROW(tesseract_languages({"xx-YY"}), std::invalid_argument);
  EXPECT_THROW(tesseract_languages({}), std::invalid_argument);
}

TEST(Ocr, ReadsLinesWithBoxesOnTheirInk) {
  Drawn d = draw_lines({"INVOICE NUMBER 4711", "Robert Smith Sydney"});
  std::vector<TextLine> lines = recognize(encode_png(d.image, 300), kEnglish);
  ASSERT_EQ(lines.size(), 2u) << words_of(lines);
  EXPECT_EQ(words_of(lines), "INVOICE NUMBER 4711|Robert Smith Sydney");
  const double W = d.image.width, H = d.image.height;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const TextLine& line = lines[i];
    ASSERT_EQ(line.pieces.size(), 3u);
    // Bottom-left origin: the first line sits higher, so its y is larger.
    double top_px = (1 - line.box.y - line.box.h) * H, bottom_px = (1 - line.box.y) * H;
    EXPECT_NEAR(top_px, d.line_px[i][1] + 8, 14);
    EXPECT_NEAR(bottom_px, d.line_px[i][1] + 48, 14);
    EXPECT_NEAR(line.box.x * W, 60, 10);
    // Words lie inside their line, left to right, and ranges index the text.
    for (std::size_t k = 0; k < line.pieces.size(); ++k) {
      const auto& p = line.pieces[k];
      EXPECT_NE(line.text[p.start], U' ');
      EXPECT_TRUE(p.start + p.length == line.text.size() || line.text[p.start + p.length] == U' ');
      EXPECT_GE(p.box.x, line.box.x - 1e-9);
      EXPECT_LE(p.box.x + p.box.w, line.box.x + line.box.w + 1e-9);
      if (k) {
        EXPECT_GT(p.box.x, line.pieces[k - 1].box.x);
      }
    }
  }
  EXPECT_LT(lines[1].box.y, lines[0].box.y);
}

// The words of the lines that are not doubtful: what a caller choosing an
// orientation counts.
std::size_t word_count(const std::vector<TextLine>& lines) {
  std::size_t n = 0;
  for (const TextLine& l : lines) n += l.doubtful ? 0 : l.pieces.size();
  return n;
}

// Text fed sideways or upside down must read as (almost) nothing trusted, so
// that a caller probing the four orientations finds the upright one: the
// engine's raw output for turned text is debris, often more of it than the
// real words, or vertical lines that a caller cannot put in reading order.
TEST(Ocr, TurnedTextReadsAsAlmostNothing) {
  const std::vector<std::string> text = {"UPSIDE DOWN", "SCANNED PAGE", "Robert Smith 14 Wattle Street",
                                         "Invoice 4711 due Friday", "Tax File Number 123 456 782",
                                         "Total $1,234.50 payable"};
  for (int size : {24, 40, 70}) {
    RgbImage image(size * 18, int(text.size()) * size * 2 + 80);
    TrueTypeFont font = TrueTypeFont::fallback(size);
    for (std::size_t i = 0; i < text.size(); ++i) draw_text(image, 40, 40 + double(i) * size * 2, text[i], font, {0, 0, 0});
    std::size_t upright = word_count(recognize(encode_png(image, 300), kEnglish));
    EXPECT_GE(upright, 21u) << "size " << size;
    for (int angle : {90, 180, 270}) {
      std::size_t turned = word_count(recognize(encode_png(rotate_cw(image, angle), 300), kEnglish));
      EXPECT_LT(turned, 8u) << "size " << size << " angle " << angle;
    }
  }
}

// A line of short words only ("Dr D Ng", a signature) holds no long word to
// vouch for it; on a page that reads upright it is read all the same.
TEST(Ocr, ShortLineOnAnUprightPageIsKept) {
  TrueTypeFont font = TrueTypeFont::fallback(40);
  const char* text[] = {"Thank you for your letter", "Kind regards", "Dr D Ng", "Practice Manager"};
  RgbImage page(1100, 520);
  for (int i = 0; i < 4; ++i) draw_text(page, 60, 40 + i * 110.0, text[i], font, {0, 0, 0});
  std::string got = words_of(recognize(encode_png(page, 300), kEnglish));
  EXPECT_THAT(got, testing::HasSubstr("Kind regards"));
  EXPECT_THAT(got, testing::HasSubstr("Dr D Ng"));
  // Reading order is kept: the short line stands between its neighbours.
  EXPECT_LT(got.find("Kind regards"), got.find("Dr D Ng"));
  EXPECT_LT(got.find("Dr D Ng"), got.find("Practice Manager"));
}

// A line printed faint and broken by toner drop-out reads with a misread
// letter or two ("Account hoider Mira Tolan") while its other words read
// well. It is text all the same: it comes back in its place, and a reading
// that is not what the page shows is flagged doubtful, for the caller to
// detect on and to cover whole. Clear lines are never doubtful.
TEST(Ocr, AFaintBrokenLineIsReturnedAndDoubtedWhereItIsMisread) {
  int misread = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    RgbImage page(2550, 800);
    const TrueTypeFont font = TrueTypeFont::fallback(42);
    draw_text(page, 150, 150, "Statement of account for the period ended 30 June", font, {0, 0, 0});
    RgbImage line(2300, 80);
    draw_text(line, 0, 10, "Account holder Mira Tollan", TrueTypeFont::fallback(32), {100, 100, 100});
    for (int y = 0; y < line.height; ++y)
      for (int x = 0; x < line.width; ++x) {
        std::uint8_t* p = line.at(x, y);
        if (p[0] < 250 && rng() % 100 < 45) p[0] = p[1] = p[2] = 255;
        std::copy_n(p, 3, page.at(150 + x, 300 + y));
      }
    draw_text(page, 150, 450, "Closing balance as shown overleaf", font, {0, 0, 0});
    const std::vector<TextLine> lines = recognize(encode_png(page, 300), kEnglish);
    std::string got;
    for (const TextLine& l : lines) got += to_utf8(l.text) + (l.doubtful ? " (doubtful)" : "") + "|";
    // The broken line may come back split in two; every piece of it that does
    // not read what the page shows is doubtful.
    ASSERT_GE(lines.size(), 3u) << got;
    EXPECT_FALSE(lines.front().doubtful || lines.back().doubtful) << got;
    EXPECT_THAT(got, testing::HasSubstr("ccount")) << got;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const bool right = to_utf8(lines[i].text) == "Account holder Mira Tollan";
      misread += !right;
      if (!right) EXPECT_TRUE(lines[i].doubtful) << got;
    }
  }
  EXPECT_GT(misread, 0);  // the fixture does break the reading
}

TEST(Ocr, VerticalLabelOnAnUprightPageIsKept) {
  TrueTypeFont font = TrueTypeFont::fallback(40);
  RgbImage page(1100, 700);
  const char* text[] = {"Statement for Robert Smith", "Account 4711 closing balance", "Payment due on Friday",
                        "Thank you for banking with us"};
  for (int i = 0; i < 4; ++i) draw_text(page, 140, 60 + i * 100.0, text[i], font, {0, 0, 0});
  RgbImage label(520, 60);
  draw_text(label, 10, 8, "MARGIN LABEL", font, {0, 0, 0});
  RgbImage turned = rotate_cw(label, 270);  // reads bottom to top, down the left margin
  for (int y = 0; y < turned.height; ++y)
    for (int x = 0; x < turned.width; ++x) std::copy_n(turned.at(x, y), 3, page.at(20 + x, 100 + y));
  std::string got = words_of(recognize(encode_png(page, 300), kEnglish));
  EXPECT_THAT(got, testing::HasSubstr("Statement for Robert Smith"));
  EXPECT_THAT(got, testing::HasSubstr("MARGIN LABEL"));
}

TEST(Ocr, BoxForRangeIsTheUnionOfTheWordsItTouches) {
  TextLine line;
  line.text = U"ab cd";
  line.pieces = {{0, 2, {0.1, 0.5, 0.1, 0.1}}, {3, 2, {0.3, 0.45, 0.2, 0.2}}};
  EXPECT_EQ(line.box_for_range(0, 2), (NormRect{0.1, 0.5, 0.1, 0.1}));
  EXPECT_EQ(line.box_for_range(3, 2), (NormRect{0.3, 0.45, 0.2, 0.2}));
  auto both = line.box_for_range(1, 3);
  ASSERT_TRUE(both);
  EXPECT_NEAR(both->x, 0.1, 1e-12);
  EXPECT_NEAR(both->w, 0.4, 1e-12);
  EXPECT_NEAR(both->y, 0.45, 1e-12);
  EXPECT_NEAR(both->h, 0.2, 1e-12);
  EXPECT_EQ(line.box_for_range(2, 1), std::nullopt);  // the blank
  EXPECT_EQ(line.box_for_range(9, 1), std::nullopt);
}

TEST(Ocr, BlankAndBrokenImages) {
  EXPECT_TRUE(recognize(encode_png(RgbImage(600, 400)), kEnglish).empty());
  EXPECT_THROW(recognize("not a png", kEnglish), OcrError);
  EXPECT_THROW(recognize(encode_png(RgbImage(60, 40)), {"xx"}), OcrError);
}

TEST(Ocr, AvailableAndWarm) {
  EXPECT_TRUE(available(kEnglish));
  EXPECT_TRUE(warm(kEnglish));
  EXPECT_FALSE(available({"xx"}));
  EXPECT_FALSE(warm({"xx"}));
  // Language data that is not installed: the recogniser cannot start.
  EXPECT_FALSE(available({"tha"}));
}

TEST(Ocr, ConcurrentCallersEachGetARecogniser) {
  Drawn d = draw_lines({"PARALLEL READING WORKS"});
  std::string png = encode_png(d.image, 300);
  std::vector<std::string> got(3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = words_of(recognize(png, kEnglish)); });
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, "PARALLEL READING WORKS");
}

}  // namespace
}  // namespace platform::ocr
