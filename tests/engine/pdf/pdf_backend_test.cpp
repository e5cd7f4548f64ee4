#include "engine/pdf/pdf_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace engine::pdf {
namespace {

std::vector<std::uint8_t> page(int w, int h, std::uint8_t paper = 255) {
  return std::vector<std::uint8_t>(std::size_t(w) * h, paper);
}
void paint(std::vector<std::uint8_t>& g, int w, int x0, int y0, int x1, int y1, std::uint8_t level) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) g[std::size_t(y) * w + x] = level;
}

TEST(InkMask, EmptyBitmapsCountNothing) {
  EXPECT_EQ(ink_mask(nullptr, 0, 10).counted, 0u);
  EXPECT_EQ(ink_fraction(nullptr, 10, 0), 0.0);
  EXPECT_EQ(unread_ink_fraction(nullptr, 0, 0, {{0, 0, 1, 1}}), 0.0);
}

TEST(InkMask, ContrastAndAbsoluteLevels) {
  // A grey (120) line on white paper is ink: 120 < 0.75 * 255.
  auto g = page(100, 100);
  paint(g, 100, 10, 40, 90, 45, 120);
  EXPECT_DOUBLE_EQ(ink_fraction(g.data(), 100, 100), 400.0 / 10000);
  // On dark paper (140) the same line is not ink; only pixels below 110 count.
  auto d = page(100, 100, 140);
  paint(d, 100, 10, 40, 90, 45, 120);
  paint(d, 100, 10, 60, 20, 61, 100);
  EXPECT_DOUBLE_EQ(ink_fraction(d.data(), 100, 100), 10.0 / 10000);
}

TEST(InkMask, MarginBandsAndScannerShadows) {
  // 20 x 20: m = round(0.8) = 1; 12 x 12: m = round(0.48) = 0 (no shadow removal).
  auto g = page(20, 20);
  paint(g, 20, 0, 0, 20, 1, 0);  // a solid black band along the top edge
  const InkMask m = ink_mask(g.data(), 20, 20);
  EXPECT_EQ(m.counted, 400u - 20u);
  EXPECT_EQ(ink_fraction(g.data(), 20, 20), 0.0);

  auto s = page(12, 12);
  paint(s, 12, 0, 0, 12, 1, 0);
  EXPECT_DOUBLE_EQ(ink_fraction(s.data(), 12, 12), 12.0 / 144);

  // A dashed top row (mostly ink, but many transitions) is text, not a shadow.
  auto t = page(20, 20);
  for (int x = 0; x < 20; ++x)
    if (x % 3 != 2) t[x] = 0;
  EXPECT_EQ(ink_mask(t.data(), 20, 20).counted, 400u);
}

TEST(InkMask, UnreadInkClearsPaddedRects) {
  auto g = page(100, 100);
  paint(g, 100, 10, 10, 30, 20, 0);   // a read word
  paint(g, 100, 50, 50, 60, 60, 0);   // ink nothing read
  const double all = ink_fraction(g.data(), 100, 100);
  EXPECT_DOUBLE_EQ(all, 300.0 / 10000);
  EXPECT_DOUBLE_EQ(unread_ink_fraction(g.data(), 100, 100, {{10, 10, 29, 19}}), 100.0 / 10000);
  // A zero-height rect still clears a pad of 1 pixel around it.
  auto dot = page(100, 100);
  paint(dot, 100, 40, 40, 43, 43, 0);
  EXPECT_DOUBLE_EQ(unread_ink_fraction(dot.data(), 100, 100, {{41, 41, 41, 41}}), 0.0);
  // A rect wholly outside the bitmap clears nothing.
  EXPECT_DOUBLE_EQ(unread_ink_fraction(g.data(), 100, 100, {{200, 200, 300, 300}, {-50, -50, -20, -20}}), all);
}

TEST(Seam, FontSizeIsClamped) {
  EXPECT_DOUBLE_EQ(fontsize_for(0), 5.0);
  EXPECT_DOUBLE_EQ(fontsize_for(10), 7.2);
  EXPECT_DOUBLE_EQ(fontsize_for(20), 9.0);
}

TEST(Seam, BackendSelection) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* want;
  };
  for (const Case& c : {Case{nullptr, "pdfium"}, Case{"", "pdfium"}, Case{"  PDFium \t", "pdfium"},
                        Case{"MuPDF", "mupdf"}, Case{"poppler", "poppler"}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) ::setenv("PII_PDF_BACKEND", c.value, 1);
    else ::unsetenv("PII_PDF_BACKEND");
    EXPECT_EQ(backend_name(), c.want);
  }
  ::setenv("PII_PDF_BACKEND", "poppler", 1);
  try {
    open_pdf("/nonexistent.pdf");
    ADD_FAILURE() << "an unknown backend opened a file";
  } catch (const std::invalid_argument& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("PII_PDF_BACKEND"), std::string::npos);
    EXPECT_NE(msg.find("'poppler'"), std::string::npos);
    EXPECT_NE(msg.find("'pdfium'"), std::string::npos);
    EXPECT_NE(msg.find("'mupdf'"), std::string::npos);
  }
  ::setenv("PII_PDF_BACKEND", "mupdf", 1);
  EXPECT_THROW(open_pdf("/nonexistent.pdf"), std::invalid_argument);
  ::unsetenv("PII_PDF_BACKEND");
}

}  // namespace
}  // namespace engine::pdf
