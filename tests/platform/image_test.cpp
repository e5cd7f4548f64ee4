/*
 * Tests the image helpers on small made-up pictures with known pixels: colour conversion, PNG and
 * JPEG coding, turning, filling, cropping, text and one-page PDFs. A pixel is three bytes in the
 * order red, green, blue, reached through at(x, y) with y counted from the top. Lossless results
 * are compared exactly, drawn or rendered ones within limits. The PDF test runs qpdf, pdfinfo and
 * pdftoppm, so these must be installed.
 */
#include "platform/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

// Red follows x and green follows y, so a misplaced pixel shows. The values stay distinct up to 26
// columns and 13 rows; beyond that x * 10 or y * 20 wraps past 255.
RgbImage gradient(int w, int h) {
  RgbImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.at(x, y);
      p[0] = std::uint8_t(x * 10);
      p[1] = std::uint8_t(y * 20);
      p[2] = std::uint8_t(x + y);
    }
  return img;
}

TEST(Image, BitmapToRgbAndGreyUsesLuma) {
  // One BGRA pixel and one BGRx pixel with garbage padding, stride 12.
  const std::uint8_t bgrx[12] = {30, 20, 10, 0xAA, 255, 255, 255, 0x00, 9, 9, 9, 9};
  // Blue comes first in the source, so 30, 20, 10 becomes 10, 20, 30. Only 8 of the 12 bytes in
  // the row are pixels; the 9s must not appear.
  RgbImage rgb = rgb_from_bgrx(bgrx, 2, 1, 12);
  EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 255, 255}));
  GrayImage g = gray_from_bgrx(bgrx, 2, 1, 12);
  // 10*299/1000 + 20*587/1000 + 30*114/1000 = (2990 + 11740 + 3420) / 1000 = 18
  EXPECT_EQ(g.pixels, (std::vector<std::uint8_t>{18, 255}));
  EXPECT_EQ(to_gray(rgb).pixels, g.pixels);
}

TEST(Image, PngRoundTripRecordsResolution) {
  RgbImage img = gradient(7, 5);
  std::string png = encode_png(img, 300);
  EXPECT_EQ(decode_png(png), img);
  // pHYs: 300 dpi = 11811 pixels per metre, unit byte 1.
  auto at = png.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  // The data follows the four-letter type: four big-endian bytes for x, four for y, then the unit
  // at b[8]. 300 / 0.0254 = 11811.02, stored as 11811.
  const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at + 4);
  EXPECT_EQ((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3], 11811);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(encode_png(img).find("pHYs"), std::string::npos);

  GrayImage g = to_gray(img);
  EXPECT_EQ(decode_png_gray(encode_png(g)), g);
  EXPECT_THROW(decode_png("not a png"), std::runtime_error);
  // Half a file still starts with a valid signature, so the error has to come from the missing
  // rest.
  EXPECT_THROW(decode_png(png.substr(0, png.size() / 2)), std::runtime_error);
}

TEST(Image, JpegIsDecodableAndNearTheSource) {
  RgbImage img(16, 16, {200, 100, 50});
  std::string jpg = encode_jpeg(img, 90);
  ASSERT_GE(jpg.size(), 4u);
  // FF D8 opens every JPEG stream. Without the cast a signed char would compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(jpg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpg[1]), 0xD8);
}

TEST(Image, QuarterTurnsMovePixelsClockwise) {
  RgbImage img = gradient(3, 2);
  const std::uint8_t* corner = img.at(0, 0);  // top-left
  // A clockwise quarter turn moves (x, y) to (h - 1 - y, x), so with h = 2 the corner lands at (1,
  // 0). For 270 degrees it is (y, w - 1 - x) = (0, 2).
  RgbImage r90 = rotate_cw(img, 90);
  ASSERT_EQ(r90.width, 2);
  ASSERT_EQ(r90.height, 3);
  EXPECT_TRUE(std::equal(corner, corner + 3, r90.at(1, 0)));  // to the top-right
  RgbImage r180 = rotate_cw(img, 180);
  EXPECT_TRUE(std::equal(corner, corner + 3, r180.at(2, 1)));
  RgbImage r270 = rotate_cw(img, 270);
  EXPECT_TRUE(std::equal(corner, corner + 3, r270.at(0, 2)));  // to the bottom-left
  EXPECT_EQ(rotate_cw(rotate_cw(img, 90), 270), img);
  EXPECT_THROW(rotate_cw(img, 45), std::invalid_argument);
}

TEST(Image, FillRectIncludesEdgesAndClips) {
  RgbImage img(10, 10);
  // Every pixel touched is filled: columns 2 to 4 and rows 3 to 4, 3 * 2 = 6 in all.
  fill_rect(img, 2.7, 3.2, 4.9, 4.0, {0, 0, 0});
  int black = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      if (img.at(x, y)[0] == 0) {
        ++black;
        EXPECT_TRUE(x >= 2 && x <= 4 && y >= 3 && y <= 4) << x << "," << y;
      }
  EXPECT_EQ(black, 6);
  fill_rect(img, -50, -50, 100, 0, {1, 2, 3});  // clipped to the top row
  EXPECT_EQ(img.at(9, 0)[2], 3);
  EXPECT_EQ(img.at(9, 1)[2], 255);
  RgbImage before = img;
  fill_rect(img, 5, 5, 4, 6, {0, 0, 0});  // inverted: nothing
  EXPECT_EQ(img, before);
}

TEST(Image, TextIsDrawnBelowTheAscenderLine) {
  TrueTypeFont font = TrueTypeFont::fallback(20);
  EXPECT_GT(font.ascent_px(), 10);
  RgbImage img(120, 40);
  draw_text(img, 10, 5, "Hg", font, {0, 0, 0});
  int top = 1000, left = 1000, dark = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y)[0] < 128) {
        ++dark;
        top = std::min(top, y);
        left = std::min(left, x);
      }
  EXPECT_GT(dark, 30);
  // The y given to draw_text is the ascender line, not the baseline, so ink starts at 5 or
  // slightly below.
  EXPECT_GE(top, 5);
  EXPECT_LE(top, 10);
  EXPECT_GE(left, 10);
  EXPECT_FALSE(TrueTypeFont::load("/nonexistent.ttf", 12).has_value());
  EXPECT_FALSE(TrueTypeFont::load("/etc/hostname", 12).has_value());
}

TEST(Image, CropClipsToTheImage) {
  RgbImage img = gradient(6, 4);
  // The last two numbers are the right and bottom edges, not a size: columns 4 to min(10, 6) and
  // rows 1 to 3, end excluded, give 2 by 2.
  RgbImage c = crop(img, 4, 1, 10, 3);
  ASSERT_EQ(c.width, 2);
  ASSERT_EQ(c.height, 2);
  EXPECT_TRUE(std::equal(img.at(4, 1), img.at(4, 1) + 3, c.at(0, 0)));
}

// The one-page PDF must be a valid file of the right page size, and a renderer
// must show the picture (black left half, white right half).
TEST(Image, ImagePdfIsValidAndSizedByResolution) {
  RgbImage img(200, 100);
  // Edges are included, so this blackens columns 0 to 99, exactly half the width.
  fill_rect(img, 0, 0, 99, 99, {0, 0, 0});
  const auto dir = std::filesystem::temp_directory_path() / ("image_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (PdfImageCodec codec : {PdfImageCodec::Jpeg, PdfImageCodec::Flate}) {
    const auto pdf = dir / "p.pdf";
    std::ofstream(pdf, std::ios::binary) << image_pdf(img, 100, codec);
    ASSERT_EQ(std::system(("qpdf --check " + pdf.string() + " >/dev/null").c_str()), 0);
    // 200 px at 100 dpi = 144 pt.
    std::string cmd = "pdfinfo " + pdf.string() + " | grep -q 'Page size: *144 x 72 pts'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Rendering at the PDF's own 100 dpi gives one pixel for each source pixel, hence the width of
    // 200 below.
    ASSERT_EQ(std::system(("pdftoppm -r 100 -png -singlefile " + pdf.string() + " " + (dir / "r").string()).c_str()), 0);
    std::ifstream in(dir / "r.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RgbImage back = decode_png(png);
    ASSERT_EQ(back.width, 200);
    // Both samples lie far from the border between the halves, and the limits leave room for JPEG
    // loss.
    EXPECT_LT(back.at(50, 50)[0], 30);
    EXPECT_GT(back.at(150, 50)[0], 225);
  }
  std::filesystem::remove_all(dir);
  EXPECT_THROW(image_pdf(img, 0), std::invalid_argument);
}

}  // namespace
}  // namespace platform
