// The PDFium backend against the real libpdfium.so and qpdf, on small PDFs
// made by pdf_fixtures (Helvetica text at known positions).
#include "engine/pdf/pdfium_backend.h"

#include "engine/pdf/pdfium_internal.h"  // the qpdf annotation helpers

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <mutex>
#include <sstream>

#include "engine/errors.h"
#include "pdf_fixtures.h"

namespace engine::pdf {
namespace {

using fixtures::DocSpec;
using fixtures::PageSpec;
using fixtures::text_op;

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// The words in reading order (rows by row key, then left to right).
std::string render_words(std::vector<WordTuple> ws) {
  std::stable_sort(ws.begin(), ws.end(), [](const WordTuple& a, const WordTuple& b) {
    return a.row_y != b.row_y ? a.row_y < b.row_y : a.x0 < b.x0;
  });
  std::string out;
  for (const WordTuple& w : ws) out += (out.empty() ? "" : " ") + utf8(w.word);
  return out;
}

// The bounding box of dark pixels (red channel below 128), or nullopt.
std::optional<Rect> dark_box(const platform::RgbImage& img) {
  int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y)[0] < 128) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return std::nullopt;
  return Rect{double(x0), double(y0), double(x1 + 1), double(y1 + 1)};
}

class PdfiumTest : public ::testing::Test {
 protected:
  std::unique_ptr<PdfDoc> open(const DocSpec& spec, const std::string& name = "t.pdf") {
    const auto path = dir_.path(name);
    fixtures::write_file(path, fixtures::build_pdf(spec));
    return open_doc(path.string());
  }
  static PdfiumDoc& pdfium(PdfDoc& d) { return dynamic_cast<PdfiumDoc&>(d); }

  std::lock_guard<std::recursive_mutex> lock_{PDFIUM_LOCK};
  fixtures::TempDir dir_;
};

PageSpec text_page(int rotate = 0) {
  PageSpec p;
  p.rotate = rotate;
  p.content = text_op(72, 700, 12, "Jane Citizen") + text_op(72, 600, 12, "TFN 123 456 782");
  return p;
}

TEST_F(PdfiumTest, WordsHaveRedactionSpaceBoxesAndSharedRowKeys) {
  auto doc = open({.pages = {text_page()}});
  ASSERT_FALSE(doc->needs_pass());
  ASSERT_EQ(doc->page_count(), 1);
  auto ws = doc->page_words(0);
  ASSERT_EQ(render_words(ws), "Jane Citizen TFN 123 456 782");
  std::sort(ws.begin(), ws.end(), [](auto& a, auto& b) { return a.row_y != b.row_y ? a.row_y < b.row_y : a.x0 < b.x0; });
  // Helvetica 12 pt at baseline 700: caps reach about 8.6 pt above it, so the
  // word's top is near 792 - 708.6 and its bottom at (or just below) 792 - 700.
  const WordTuple& jane = ws[0];
  EXPECT_NEAR(jane.x0, 72, 1.0);
  EXPECT_NEAR(jane.y0, 83.4, 1.0);
  EXPECT_NEAR(jane.y1, 92, 3.0);
  EXPECT_GT(ws[1].x0, jane.x1);
  EXPECT_EQ(ws[0].row_y, ws[1].row_y);
  EXPECT_EQ(ws[2].row_y, ws[5].row_y);
  EXPECT_NEAR(ws[2].row_y - ws[0].row_y, 100, 2.0);  // mean glyph tops differ by letter shapes
  EXPECT_NE(utf8(doc->page_raw_text(0)).find("Jane Citizen"), std::string::npos);
  EXPECT_TRUE(doc->annotation_words(0).empty());
}

// A /Rotate page is read with rotation 0: words stay whole, boxes stay in
// unrotated space, and the page's rotation reads back unchanged.
TEST_F(PdfiumTest, RotatedPagesReadLikeUnrotatedOnes) {
  auto plain = open({.pages = {text_page()}}, "plain.pdf");
  const auto want = plain->page_words(0);
  for (int rotate : {90, 180, 270}) {
    SCOPED_TRACE(rotate);
    auto doc = open({.pages = {text_page(rotate)}}, "r" + std::to_string(rotate) + ".pdf");
    EXPECT_EQ(doc->page_words(0), want);
    EXPECT_EQ(doc->page_rotation(0), rotate);
    const PtPair size = doc->page_size(0);
    EXPECT_EQ(size, (rotate == 180 ? PtPair{612, 792} : PtPair{792, 612}));
  }
}

TEST_F(PdfiumTest, MediaBoxAwayFromTheOrigin) {
  PageSpec p;
  p.media = {0, 100, 600, 900};
  p.content = text_op(50, 880, 20, "Hi");
  auto doc = open({.pages = {p}});
  auto& d = pdfium(*doc);
  EXPECT_EQ(d.page_origin(0), (PtPair{0, -100}));
  const auto ws = d.page_words(0);
  ASSERT_EQ(ws.size(), 1u);
  // The glyph top (about 880 + 14.3 in user space) is near redaction y -94.
  EXPECT_NEAR(ws[0].y0, 800 - 894.3, 1.0);
  // ... and at pixel row (y0 - oy) * scale of a native render.
  const auto img = d.render_clean(0, 144);
  ASSERT_TRUE(img);
  const auto ink = dark_box(*img);
  ASSERT_TRUE(ink);
  EXPECT_NEAR(ink->y0, (ws[0].y0 + 100) * 2, 2.0);
  EXPECT_NEAR(ink->x0, ws[0].x0 * 2, 2.0);
  EXPECT_EQ(img->height, 1600);
  // The overlay normalisation agrees with the same transform.
  const auto norm = d.rect_to_norm(0, {ws[0].x0, ws[0].y0, ws[0].x1, ws[0].y1}, 144, {img->width, img->height});
  ASSERT_TRUE(norm);
  EXPECT_NEAR((*norm)[1] * img->height, ink->y0, 2.0);
  EXPECT_FALSE(d.rect_to_norm(0, {0, 0, 1, 1}, 144, {0, 100}));
}

TEST_F(PdfiumTest, InheritedMediaBoxAndCropBox) {
  for (int rotate : {0, 90}) {
    SCOPED_TRACE(rotate);
    PageSpec p;
    p.media = {0, 0, 300, 400};
    p.crop = {50, 60, 250, 350};
    p.rotate = rotate;
    p.content = text_op(60, 330, 10, "Crop");
    auto doc = open({.pages = {p}, .inherit_media = true}, "c" + std::to_string(rotate) + ".pdf");
    auto& d = pdfium(*doc);
    EXPECT_EQ(d.page_size(0), (rotate ? PtPair{290, 200} : PtPair{200, 290}));
    EXPECT_EQ(d.page_origin(0), (PtPair{50, 50}));  // H 400 - crop top 350, whatever the rotation
    const auto ws = d.page_words(0);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_NEAR(ws[0].y0, 400 - 337.2, 1.0);
    // The native render is cropped: the word sits at (x - ox, y - oy) pixels.
    const auto ink = dark_box(*d.render_clean(0, 72));
    ASSERT_TRUE(ink);
    EXPECT_NEAR(ink->x0, ws[0].x0 - 50, 1.5);
    EXPECT_NEAR(ink->y0, ws[0].y0 - 50, 1.5);
  }
}

// Pixels of every render map back onto the words they show: the dark box of a
// one-word page, mapped with to_page, is the word's rectangle.
TEST_F(PdfiumTest, RenderMappingRoundTrips) {
  struct Case {
    int rotate, angle;
  };
  for (Case c : {Case{0, 0}, Case{90, 0}, Case{180, 0}, Case{270, 0}, Case{0, 90}, Case{90, 270}}) {
    SCOPED_TRACE(::testing::Message() << "rotate " << c.rotate << " angle " << c.angle);
    PageSpec p;
    p.rotate = c.rotate;
    p.content = text_op(100, 500, 24, "HELLO");
    auto doc = open({.pages = {p}}, "m.pdf");
    const WordTuple w = doc->page_words(0).at(0);
    const auto rp = doc->render_page(0, 144, c.angle);
    const auto img = platform::decode_png(rp->png());
    ASSERT_EQ(img.width, rp->width());
    const auto ink = dark_box(img);
    ASSERT_TRUE(ink);
    const Rect back = rp->to_page(ink->x0, ink->y0, ink->x1, ink->y1);
    EXPECT_NEAR(back.x0, w.x0, 1.5);
    EXPECT_NEAR(back.x1, w.x1, 1.5);
    EXPECT_NEAR(back.y0, w.y0, 1.5);
    EXPECT_NEAR(back.y1, w.y1, 1.5);
    // Display space is pixels over the scale.
    EXPECT_DOUBLE_EQ(rp->row_center(0, 10, 5, 30), 10.0);
  }
}

TEST_F(PdfiumTest, NativeRendersRestoreTheRotation) {
  auto doc = open({.pages = {text_page(270)}});
  auto& d = pdfium(*doc);
  const auto img = d.render_clean(0, 72);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 612);  // native orientation
  EXPECT_EQ(img->height, 792);
  EXPECT_EQ(d.page_rotation(0), 270);
  EXPECT_GT(d.page_unread_ink(0, {}), 0.0);
  EXPECT_EQ(d.page_rotation(0), 270);
  const auto ws = d.page_words(0);
  std::vector<Rect> rects;
  for (const WordTuple& w : ws) rects.push_back({w.x0, w.y0, w.x1, w.y1});
  EXPECT_LT(d.page_unread_ink(0, rects, 72), 0.0005);
  EXPECT_TRUE(d.page_has_ink(0));
  EXPECT_EQ(d.page_rotation(0), 270);
}

TEST_F(PdfiumTest, BlankPageHasNoInk) {
  auto doc = open({.pages = {PageSpec{}}});
  EXPECT_FALSE(doc->page_has_ink(0));
  EXPECT_TRUE(doc->page_words(0).empty());
  EXPECT_EQ(doc->page_raw_text(0), U"");
}

TEST(RenderScale, PixelCeiling) {
  EXPECT_DOUBLE_EQ(detail::render_scale(612, 792, 300, 30000000), 300.0 / 72);
  const double s = detail::render_scale(5000, 5000, 200, 30000000);
  EXPECT_NEAR(s, 1.08448, 1e-4);
  EXPECT_EQ(std::ceil(5000 * s), 5423);
  EXPECT_EQ(detail::render_scale(0, 100, 144, 10), 2.0);
}

TEST_F(PdfiumTest, ClampedRenderReportsItsEffectiveResolution) {
  PageSpec p;
  p.media = {0, 0, 5000, 5000};
  auto doc = open({.pages = {p}});
  EXPECT_NEAR(pdfium(*doc).effective_dpi(0, 200), 78.08, 0.01);
  const auto rp = doc->render_page(0, 200);
  EXPECT_EQ(rp->width(), 5423);
}

TEST(NativeRenderMapping, TurnedImageMapsToNativePixels) {
  platform::RgbImage native(50, 100);
  // Rotation 90: shown pixels (0, 0, 10, 20) are native x 0..20, y 90..100.
  detail::NativeRender r(native, 0, 0, 1.0, 90);
  EXPECT_EQ(r.width(), 100);
  EXPECT_EQ(r.height(), 50);
  EXPECT_EQ(r.to_page(0, 0, 10, 20), (Rect{0, 90, 20, 100}));
  // Origin and scale apply after the turn; display space is pixels / scale.
  detail::NativeRender s(native, 10, -5, 2.0, 180);
  // Half a turn: shown (0, 0)-(10, 20) is native x 40..50, y 80..100.
  EXPECT_EQ(s.to_page(0, 0, 10, 20), (Rect{40 / 2.0 + 10, 80 / 2.0 - 5, 50 / 2.0 + 10, 100 / 2.0 - 5}));
  EXPECT_EQ(s.to_display(2, 4, 6, 8), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(detail::NativeRender(native, 0, 0, 1.0, -90).to_page(0, 0, 10, 20),
            (Rect{30, 0, 50, 10}));  // -90 is 270
}

TEST(ClusterByY, StackedFieldsSplitIntoLines) {
  // Two fields at different heights, interleaved in one stream-line.
  const std::vector<Rect> words = {{10, 100, 40, 110}, {10, 200, 40, 210}, {50, 101, 80, 111}, {50, 199, 80, 209}};
  EXPECT_EQ(detail::cluster_by_y(words), (std::vector<std::vector<std::size_t>>{{0, 2}, {3, 1}}));
  // An ordinary line whose words overlap is one cluster.
  EXPECT_EQ(detail::cluster_by_y({{0, 10, 5, 20}, {6, 12, 9, 21}, {10, 9, 12, 19}}).size(), 1u);
}

TEST(PercentDecode, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (Case c : {Case{"mailto:jane%40example.com", "mailto:jane@example.com"}, Case{"a+b%20c", "a+b c"},
                 Case{"bad%zz%4", "bad%zz%4"}, Case{"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
                 Case{"%FF!", "\xEF\xBF\xBD!"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(detail::percent_decode(c.in), c.want);
  }
}

TEST_F(PdfiumTest, ImageBoxes) {
  PageSpec p;
  p.content = "q 200 0 0 100 50 600 cm /Im1 Do Q\n";
  p.resources_extra = "/XObject << /Im1 100 0 R >>";
  auto doc = open({.pages = {p}, .objects = {fixtures::gray_image_object(4, 2, 0)}});
  EXPECT_EQ(doc->page_image_boxes(0), (std::vector<Rect>{{50, 92, 250, 192}}));
}

// Annotations as seen through qpdf: words of notes, URIs behind /Next chains,
// and which pages bake_and_scrub must rasterise.
TEST_F(PdfiumTest, AnnotationsLinksAndBaking) {
  PageSpec free_text = text_page();
  free_text.annots = {"<< /Type /Annot /Subtype /FreeText /Rect [100 720 200 700] /Contents (Jane  Doe) >>"};
  PageSpec uri_link = text_page();
  uri_link.annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://x.test/Jane%20Doe) >> >>",
                     "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [4 0 R /Fit] >> >>"};
  PageSpec chained = text_page();
  chained.annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [4 0 R /Fit] /Next [ << /S "
                    "/JavaScript /JS (1) >> << /S /URI /URI (mailto:jane%40mail.test) >> ] >> >>"};
  PageSpec looped = text_page();  // an action whose /Next names itself twice
  looped.annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A 100 0 R >>"};
  PageSpec malformed = text_page();
  malformed.annots_raw = "<< /Subtype /Link >>";
  PageSpec launch = text_page();
  launch.annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /Launch /F (secret.txt) >> >>", "null",
                   "42"};
  auto doc = open({.pages = {free_text, uri_link, chained, malformed, launch, looped},
                   .objects = {"<< /S /URI /URI (http://loop.test/) /Next [100 0 R 100 0 R] >>"}});

  const auto aw = doc->annotation_words(0);
  ASSERT_EQ(aw.size(), 2u);
  EXPECT_EQ(aw[0], (WordTuple{100, 72, 200, 92, U"Jane", 72}));
  EXPECT_EQ(aw[1], (WordTuple{100, 72, 200, 92, U"Doe", 72}));
  EXPECT_TRUE(doc->annotation_words(1).empty());  // links carry no words

  EXPECT_EQ(doc->page_link_uris(1), (std::vector<std::string>{"http://x.test/Jane Doe"}));
  EXPECT_EQ(doc->page_link_uris(2), (std::vector<std::string>{"mailto:jane@mail.test"}));
  EXPECT_TRUE(doc->page_link_uris(3).empty());
  EXPECT_EQ(doc->page_link_uris(5), (std::vector<std::string>{"http://loop.test/"}));

  doc->bake_and_scrub();
  EXPECT_EQ(doc->rasterised_pages(), (std::set<int>{0, 2, 3, 4, 5}));
  EXPECT_TRUE(doc->rasterized());

  // Dropping the links whose URI carries a value leaves the others.
  EXPECT_EQ(doc->drop_links([](const std::string& u) { return u.find("Jane") != std::string::npos; }), 1);
  EXPECT_TRUE(doc->page_link_uris(1).empty());
  EXPECT_EQ(doc->page_link_uris(2).size(), 1u);
}

TEST_F(PdfiumTest, FormValuesAreBakedIntoThePage) {
  PageSpec p = text_page();
  p.annots = {"100 0 R"};
  DocSpec spec{.pages = {p},
               .catalog_extra = "/AcroForm << /Fields [100 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv << /Type "
                                "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
               .objects = {fixtures::text_field_object("name", "Zed Quinlan", {300, 400, 500, 420}, "101 0 R"),
                           fixtures::text_field_appearance("Zed Quinlan", 200, 20)}};
  auto doc = open(spec);
  EXPECT_TRUE(pdfium(*doc).form_ready());
  EXPECT_EQ(render_words(doc->page_words(0)), "Jane Citizen TFN 123 456 782");
  // Widgets are drawn only once the document's forms are baked.
  doc->bake_and_scrub();
  const auto ws = doc->page_words(0);
  EXPECT_NE(render_words(ws).find("Zed Quinlan"), std::string::npos);
  for (const WordTuple& w : ws)
    if (w.word == U"Zed") {
      EXPECT_NEAR(w.x0, 302, 2.0);
      EXPECT_GT(w.y0, 792 - 420 - 1);
      EXPECT_LT(w.y1, 792 - 400 + 1);
    }
  EXPECT_EQ(doc->rasterised_pages(), (std::set<int>{0}));  // the widget is not keepable
  const auto img = platform::decode_png(doc->render_page(0, 72)->png());
  const auto ink = dark_box(platform::crop(img, 300, 372, 500, 392));
  EXPECT_TRUE(ink.has_value());
}

// A field whose value has no appearance stream yet (as many filling tools
// leave it): the form layer builds one when the page is loaded into it, so the
// value is still baked into the page's text.
TEST_F(PdfiumTest, FormValueWithoutAppearanceIsBaked) {
  PageSpec p = text_page();
  p.annots = {"100 0 R"};
  DocSpec spec{.pages = {p},
               .catalog_extra = "/AcroForm << /Fields [100 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv << /Type "
                                "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
               .objects = {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Zed Quinlan) /Rect [300 400 500 "
                           "420] /F 4 /DA (/Helv 12 Tf 0 g) >>"}};
  auto doc = open(spec);
  doc->bake_and_scrub();
  EXPECT_NE(render_words(doc->page_words(0)).find("Zed Quinlan"), std::string::npos);
  EXPECT_EQ(doc->rasterised_pages(), (std::set<int>{0}));
}

// The field tree is checked before the form layer is set up: a field reached
// twice, a loop or too many fields keep the form from being set up.
TEST(FormTree, OnlySoundTreesAreSetUp) {
  QPDF pdf;
  pdf.emptyPDF();
  auto obj = [&](const std::string& text) { return pdf.makeIndirectObject(QPDFObjectHandle::parse(text)); };
  QPDFObjectHandle leaf = obj("<< /T (leaf) >>");
  QPDFObjectHandle parent = obj("<< /T (p) >>");
  parent.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{leaf}));
  QPDFObjectHandle twice = obj("<< /T (twice) >>");
  twice.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{leaf, leaf}));
  QPDFObjectHandle loop = obj("<< /T (loop) >>");
  loop.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{loop}));
  std::vector<QPDFObjectHandle> many;
  for (std::size_t i = 0; i <= detail::MAX_FORM_FIELDS; ++i) many.push_back(obj("<< /T (f) >>"));
  auto form = [](std::vector<QPDFObjectHandle> fields) {
    QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
    f.replaceKey("/Fields", QPDFObjectHandle::newArray(fields));
    return f;
  };
  struct Case {
    const char* name;
    QPDFObjectHandle acroform;
    bool sound;
  };
  const Case cases[] = {
      {"tree", form({parent}), true},
      {"no fields", QPDFObjectHandle::parse("<< /DA (x) >>"), true},
      {"not a dictionary", QPDFObjectHandle::parse("42"), true},
      {"field listed twice", form({leaf, leaf}), false},
      {"kid listed twice", form({twice}), false},
      {"kid also a top field", form({parent, leaf}), false},
      {"loop", form({loop}), false},
      {"too many", form(many), false},
      {"just enough", form(std::vector<QPDFObjectHandle>(many.begin() + 1, many.end())), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::form_tree_is_sound(c.acroform), c.sound);
  }
}

// Each field lists the same child twice, 30 levels deep: the form set-up
// would walk 2^30 paths. The form is left alone and its page rasterised.
TEST_F(PdfiumTest, DoubledFieldTreeIsNotSetUp) {
  constexpr int kDepth = 30;
  DocSpec spec;
  PageSpec p = text_page();
  p.annots = {std::to_string(100 + kDepth) + " 0 R"};
  spec.pages = {p};
  spec.catalog_extra = "/AcroForm << /Fields [100 0 R] /DA (/Helv 12 Tf 0 g) >>";
  for (int i = 0; i < kDepth; ++i) {
    const std::string kid = std::to_string(101 + i) + " 0 R";
    std::string field = "<< /T (f" + std::to_string(i) + ") /Kids [" + kid + " " + kid + "]";
    if (i > 0) field += " /Parent " + std::to_string(99 + i) + " 0 R";
    spec.objects.push_back(field + " >>");
  }
  spec.objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /V (Zed Quinlan) /Rect [300 400 500 420] /Parent " +
                         std::to_string(99 + kDepth) + " 0 R >>");
  auto doc = open(spec);
  EXPECT_FALSE(pdfium(*doc).form_ready());
  doc->bake_and_scrub();
  EXPECT_EQ(render_words(doc->page_words(0)), "Jane Citizen TFN 123 456 782");
  EXPECT_EQ(doc->rasterised_pages(), (std::set<int>{0}));
  EXPECT_GT(doc->render_page(0, 72)->width(), 0);
}

TEST_F(PdfiumTest, OutlineTitles) {
  DocSpec spec{.pages = {text_page()},
               .catalog_extra = "/Outlines 100 0 R",
               .objects = {"<< /Type /Outlines /First 101 0 R /Last 102 0 R /Count 2 >>",
                           "<< /Title (Jane Citizen) /Parent 100 0 R /Next 102 0 R /First 103 0 R /Last 103 0 R >>",
                           "<< /Title (Tax) /Parent 100 0 R /Prev 101 0 R >>",
                           "<< /Title (Address) /Parent 101 0 R >>"}};
  auto doc = open(spec);
  EXPECT_EQ(doc->toc_titles(), (std::vector<std::string>{"Jane Citizen", "Address", "Tax"}));
  EXPECT_EQ(doc->scrub_toc([](const std::string& t) { return t.find("Jane") != std::string::npos; }), 1);

  // An outline whose items point back at each other still ends.
  spec.objects[2] = "<< /Title (Tax) /Parent 100 0 R /Prev 101 0 R /Next 101 0 R /First 100 0 R >>";
  auto looped = open(spec, "loop.pdf");
  const auto titles = looped->toc_titles();
  ASSERT_GE(titles.size(), 2u);
  EXPECT_EQ(titles[0], "Jane Citizen");
}

TEST_F(PdfiumTest, PasswordDamageAndNonPdfAreDistinct) {
  const auto plain = dir_.path("plain.pdf");
  fixtures::write_file(plain, fixtures::build_pdf({.pages = {text_page()}}));
  const auto locked = dir_.path("locked.pdf");
  fixtures::encrypt_file(plain, locked, "open-sesame");
  auto doc = open_pdf(locked.string());
  EXPECT_TRUE(doc->needs_pass());
  EXPECT_EQ(doc->page_count(), 0);
  doc->close();

  // Encrypted with an empty user password: opens normally.
  const auto empty_pw = dir_.path("empty.pdf");
  fixtures::encrypt_file(plain, empty_pw, "");
  auto open_doc2 = open_pdf(empty_pw.string());
  EXPECT_FALSE(open_doc2->needs_pass());
  EXPECT_EQ(render_words(open_doc2->page_words(0)), "Jane Citizen TFN 123 456 782");

  // A page tree whose /Count claims a page that is not there: PDFium believes
  // the count, qpdf walks the tree, and the two disagree.
  std::string lying = fixtures::build_pdf({.pages = {text_page()}});
  lying.replace(lying.find("/Count 1"), 8, "/Count 2");
  const auto damaged = dir_.path("damaged.pdf");
  fixtures::write_file(damaged, lying);
  try {
    open_pdf(damaged.string());
    ADD_FAILURE() << "a disagreeing page tree opened";
  } catch (const InvalidInput& e) {
    EXPECT_EQ(std::string(e.what()), detail::DAMAGED_MSG + " (page tree: 2 vs 1 pages)");
  }

  // Not a PDF at all: PDFium's own failure, not the damaged-file message.
  const auto junk = dir_.path("junk.pdf");
  fixtures::write_file(junk, "hello, this is not a PDF\n");
  try {
    open_pdf(junk.string());
    ADD_FAILURE() << "junk opened";
  } catch (const InvalidInput&) {
    ADD_FAILURE() << "junk was reported as a damaged PDF";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find(junk.string()), std::string::npos);  // no path in the message
  }
}

TEST_F(PdfiumTest, RecoveryRenderBurnsStagedBoxes) {
  auto doc = open({.pages = {text_page(90)}});
  const WordTuple w = doc->page_words(0).at(0);
  const Rect box{w.x0 - 1, w.y0 - 1, w.x1 + 1, w.y1 + 1};
  doc->redact_boxes(0, {Box{box, {1, 0, 0}, std::nullopt}});  // red: unlike any text pixel
  EXPECT_EQ(doc->staged_boxes(0), (std::vector<Rect>{box}));
  EXPECT_FALSE(doc->rasterized());
  doc->apply_page(0);
  EXPECT_TRUE(doc->rasterized());
  EXPECT_TRUE(doc->rasterised_pages().empty());  // boxes alone are not a reason of its own

  const auto rp = doc->render_for_recovery(0, 144);
  const auto img = platform::decode_png(rp->png());
  EXPECT_EQ(img.width, 792 * 2);  // shown upright, as displayed
  // The bar's pixels map back onto the staged box.
  int bx0 = img.width, by0 = img.height, bx1 = -1, by1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y)[0] == 255 && img.at(x, y)[1] == 0) {
        bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
      }
  ASSERT_GE(bx1, 0);
  const Rect back = rp->to_page(bx0, by0, bx1 + 1, by1 + 1);
  EXPECT_NEAR(back.x0, box.x0, 1.0);
  EXPECT_NEAR(back.y0, box.y0, 1.0);
  EXPECT_NEAR(back.x1, box.x1, 1.0);
  EXPECT_NEAR(back.y1, box.y1, 1.0);
}

// Pseudo-mode boxes: white with the fake value in black; continuations white only.
TEST_F(PdfiumTest, BoxesWithTextDrawTheFakeValue) {
  auto doc = open({.pages = {text_page()}});
  auto& d = pdfium(*doc);
  auto ws = d.page_words(0);
  std::sort(ws.begin(), ws.end(), [](auto& a, auto& b) { return a.row_y != b.row_y ? a.row_y < b.row_y : a.x0 < b.x0; });
  const Rect first{ws[0].x0, ws[0].y0, ws[1].x1, ws[1].y1};  // "Jane Citizen"
  const Rect cont{ws[2].x0, ws[2].y0, ws[5].x1, ws[5].y1};   // "TFN 123 456 782"
  d.redact_boxes(0, {Box{first, {1, 1, 1}, "Ann Lee"}, Box{cont, {1, 1, 1}, ""}});
  const auto img = platform::decode_png(d.render_for_recovery(0, 144)->png());
  auto dark_in = [&](const Rect& r) {
    const Rect px = d.rect_to_px(0, r, 144);
    return dark_box(platform::crop(img, int(px.x0), int(px.y0), int(px.x1) + 1, int(px.y1) + 1)).has_value();
  };
  EXPECT_TRUE(dark_in(first));  // the fake value
  EXPECT_FALSE(dark_in(cont));  // white only: the digits are gone
}

TEST_F(PdfiumTest, ClosedDocumentsRefuseWork) {
  auto doc = open({.pages = {text_page()}});
  auto rp = doc->render_page(0, 72);
  doc->close();
  doc->close();  // twice is harmless
  EXPECT_THROW(rp->to_page(0, 0, 1, 1), std::logic_error);
  EXPECT_THROW(doc->page_words(0), std::logic_error);
}

}  // namespace
}  // namespace engine::pdf

namespace engine::pdf {
namespace {

// Which annotations may stay on a page kept as selectable text.
TEST(KeepableAnnot, OnlyPlainLinks) {
  struct Case {
    const char* annot;
    bool keep;
  };
  constexpr Case kCases[] = {
      {"<< /Subtype /Link >>", true},
      {"<< /Subtype /Link /A << /S /URI /URI (http://a.test) >> >>", true},
      {"<< /Subtype /Link /A << /S /GoTo /D [0 /Fit] >> >>", true},
      {"<< /Subtype /Link /A << /S /URI /URI (http://a.test) /Next << /S /URI /URI (b) >> >> >>", false},
      {"<< /Subtype /Link /A << /S /Launch /F (x.exe) >> >>", false},
      {"<< /Subtype /Link /A << /S /GoToR /F (other.pdf) >> >>", false},
      {"<< /Subtype /Link /A (not a dictionary) >>", false},
      {"<< /Subtype /Link /A null >>", true},  // a null value is an absent key
      {"<< /Subtype /Widget /FT /Tx /V (Jane) >>", false},
      {"<< /Subtype /Popup >>", false},
      {"<< /Contents (no subtype) >>", false},
      {"null", false},
      {"[ /Link ]", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.annot);
    EXPECT_EQ(detail::keepable_annot(QPDFObjectHandle::parse(c.annot)), c.keep);
  }
}

}  // namespace
}  // namespace engine::pdf

namespace engine::pdf {
namespace {

// A document dropped on another thread releases its PDFium handles only once
// that thread holds PDFIUM_LOCK.
TEST(PdfiumThreads, DestructionWaitsForTheLock) {
  fixtures::TempDir dir;
  fixtures::write_file(dir.path("a.pdf"), fixtures::build_pdf({.pages = {text_page()}}));
  std::unique_lock<std::recursive_mutex> lock(PDFIUM_LOCK);
  auto doc = open_doc(dir.path("a.pdf").string());
  ASSERT_FALSE(doc->page_words(0).empty());
  std::atomic<bool> done{false};
  std::thread t([&] {
    doc.reset();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  lock.unlock();
  t.join();
  EXPECT_TRUE(done.load());
}

// Every method takes the lock itself: a read from another thread waits while
// this one holds it, whichever method it is.
TEST(PdfiumThreads, EveryMethodWaitsForTheLock) {
  fixtures::TempDir dir;
  PageSpec linked = text_page();
  linked.annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://a.test) >> >>"};
  fixtures::write_file(dir.path("a.pdf"), fixtures::build_pdf({.pages = {linked}}));
  std::unique_ptr<PdfDoc> doc;
  {
    std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
    doc = open_doc(dir.path("a.pdf").string());
  }
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"page_size", [&] { doc->page_size(0); }},
      {"page_words", [&] { doc->page_words(0); }},
      {"page_link_uris", [&] { doc->page_link_uris(0); }},
      {"toc_titles", [&] { doc->toc_titles(); }},
      {"drop_links", [&] { doc->drop_links([](const std::string&) { return false; }); }},
      {"staged_boxes", [&] { doc->staged_boxes(0); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    std::unique_lock<std::recursive_mutex> lock(PDFIUM_LOCK);
    std::atomic<bool> done{false};
    std::thread t([&] {
      call();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    lock.unlock();
    t.join();
    EXPECT_TRUE(done.load());
  }
}

}  // namespace
}  // namespace engine::pdf
