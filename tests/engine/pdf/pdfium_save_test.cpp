// Saving disposed documents with the PDFium backend, without the text layer:
// the copies are read back with qpdf --json, pdftotext and PDFium itself.
#include "engine/pdf/pdfium_backend.h"

#include "engine/pdf/pdfium_internal.h"  // first among qpdf users

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "pdf_fixtures.h"
#include "platform/subprocess.h"

namespace engine::pdf {
namespace {

// The text layer needs tesseract (slow); its tests live beside these. The
// setting is read once, so it is fixed before the first document opens.
const bool kNoTextLayer = (::setenv("PII_PDF_TEXT_LAYER", "0", 1), true);
// Fake values are drawn in the font PII_PDF_FONT names, when it loads.
constexpr const char* kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const bool kFontSet = (::setenv("PII_PDF_FONT", kSerif, 1), true);

using fixtures::DocSpec;
using fixtures::PageSpec;
using fixtures::text_op;
using nlohmann::json;

std::string run(const std::vector<std::string>& argv) {
  const platform::ProcessResult r = platform::run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// qpdf's JSON view of a file: the objects by "N 0 R", the trailer, the pages.
struct QpdfView {
  json objects;
  json trailer;
  std::vector<std::string> pages;
  const json& value(const std::string& ref) const {
    const json& o = objects.at("obj:" + ref);
    return o.contains("value") ? o.at("value") : o.at("stream").at("dict");
  }
};

QpdfView qpdf_view(const std::filesystem::path& path) {
  const json j = json::parse(run({"qpdf", "--json", path.string()}));
  QpdfView v;
  v.objects = j.at("qpdf").at(1);
  v.trailer = v.objects.at("trailer").at("value");
  for (const json& p : j.at("pages")) v.pages.push_back(p.at("object"));
  return v;
}

std::vector<std::string> keys(const json& dict) {
  std::vector<std::string> out;
  for (auto it = dict.begin(); it != dict.end(); ++it) out.push_back(it.key());
  return out;
}

class PdfiumSaveTest : public ::testing::Test {
 protected:
  std::unique_ptr<PdfDoc> open(const DocSpec& spec, const std::string& name = "in.pdf") {
    const auto path = dir_.path(name);
    fixtures::write_file(path, fixtures::build_pdf(spec));
    return open_doc(path.string());
  }
  std::filesystem::path save(PdfDoc& doc, const std::string& name = "out.pdf") {
    const auto path = dir_.path(name);
    doc.save(path.string());
    return path;
  }

  std::lock_guard<std::recursive_mutex> lock_{PDFIUM_LOCK};
  fixtures::TempDir dir_;
};

PageSpec text_page(int rotate = 0) {
  PageSpec p;
  p.rotate = rotate;
  p.content = text_op(72, 700, 12, "Dear Jane Citizen,") + text_op(72, 600, 12, "TFN 123 456 782 on file");
  return p;
}

// The rect of the words of `doc`'s page that read `text`, joined.
Rect words_rect(PdfDoc& doc, int pno, const std::u32string& first, const std::u32string& last) {
  std::optional<Rect> r;
  bool in = false;
  for (const WordTuple& w : doc.page_words(pno)) {
    if (w.word == first) in = true;
    if (!in) continue;
    const Rect wr{w.x0, w.y0, w.x1, w.y1};
    r = r ? Rect{std::min(r->x0, wr.x0), std::min(r->y0, wr.y0), std::max(r->x1, wr.x1), std::max(r->y1, wr.y1)} : wr;
    if (w.word == last) break;
  }
  EXPECT_TRUE(r.has_value());
  return r.value_or(Rect{});
}

// Every channel of the source's catalog and trailer is gone from the copy:
// outline, document information, XMP, embedded files, JavaScript, the open
// action and the form. A page with a text field is an image page.
TEST_F(PdfiumSaveTest, OutputIsAFreshDocumentOfPagesAlone) {
  PageSpec field_page = text_page();
  field_page.annots = {"104 0 R"};
  DocSpec spec{
      .pages = {text_page(), field_page},
      .catalog_extra = "/Outlines 100 0 R /Metadata 101 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 102 0 R] >> "
                       "/JavaScript << /Names [(js) << /S /JavaScript /JS (app.alert('Jane Citizen')) >>] >> >> "
                       "/OpenAction << /S /JavaScript /JS (app.alert('Jane')) >> /AcroForm << /Fields [104 0 R] >> "
                       "/PageLabels << /Nums [0 << /P (Jane) >>] >>",
      .objects = {"<< /Type /Outlines /First 106 0 R /Last 106 0 R /Count 1 >>",
                  "<< /Type /Metadata /Subtype /XML /Length 26 >>\nstream\n<x:xmpmeta>Jane</x:xmpmeta>\nendstream",
                  "<< /Type /Filespec /F (a.txt) /EF << /F 103 0 R >> >>",
                  "<< /Type /EmbeddedFile /Length 4 >>\nstream\nJane\nendstream",
                  fixtures::text_field_object("name", "Zed Quinlan", {300, 400, 500, 420}, "105 0 R"),
                  fixtures::text_field_appearance("Zed Quinlan", 200, 20),
                  "<< /Title (Jane Citizen) /Parent 100 0 R /Dest [4 0 R /Fit] >>"}};
  std::string src = fixtures::build_pdf(spec);
  src.replace(src.find("/Root 1 0 R"), 11, "/Root 1 0 R /Info << /Author (Jane Citizen) >>");
  fixtures::write_file(dir_.path("in.pdf"), src);
  auto doc = open_doc(dir_.path("in.pdf").string());
  doc->bake_and_scrub();
  const auto out = save(*doc);

  const QpdfView v = qpdf_view(out);
  EXPECT_EQ(keys(v.trailer), (std::vector<std::string>{"/ID", "/Root", "/Size"}));
  const json& root = v.value(v.trailer.at("/Root"));
  EXPECT_EQ(keys(root), (std::vector<std::string>{"/Pages", "/Type"}));
  ASSERT_EQ(v.pages.size(), 2u);
  // Nothing in the file carries the name, the field value or the scripts.
  const std::string raw = fixtures::read_file(out);
  for (const char* gone : {"Zed", "JavaScript", "EmbeddedFile", "Widget", "AcroForm", "Metadata", "Outlines"})
    EXPECT_EQ(raw.find(gone), std::string::npos) << gone;
  const std::string text = run({"pdftotext", out.string(), "-"});
  EXPECT_NE(text.find("Dear Jane Citizen"), std::string::npos);  // page 1 keeps its text
  EXPECT_EQ(text.find("Zed"), std::string::npos);                // page 2 is pixels
}

// A page without values keeps its real, selectable text; a boxed page becomes
// an image page whose box covers the value, at the crop area's size, turned
// as the source page was.
TEST_F(PdfiumSaveTest, KeptAndBoxedPages) {
  PageSpec cropped = text_page(90);
  cropped.media = {0, 100, 612, 892};
  cropped.crop = std::array<double, 4>{20, 120, 600, 880};
  auto doc = open({.pages = {text_page(), cropped, text_page(270)}});
  EXPECT_FALSE(doc->rasterized());
  std::vector<Rect> boxes;
  for (int p : {1, 2}) {
    Rect r = words_rect(*doc, p, U"123", U"782");
    r = {r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1};
    boxes.push_back(r);
    doc->redact_boxes(p, {Box{r, {0, 0, 0}, std::nullopt}});
    doc->apply_page(p);
  }
  EXPECT_TRUE(doc->rasterized());
  EXPECT_TRUE(doc->rasterised_pages().empty());
  const auto out = save(*doc);

  const std::string text = run({"pdftotext", out.string(), "-"});
  EXPECT_NE(text.find("TFN 123 456 782 on file"), std::string::npos);  // page 1 as it was
  EXPECT_EQ(text.find("782", text.find("782") + 1), std::string::npos);  // nowhere else
  // With PII_PDF_TEXT_LAYER=0 the image pages carry no text at all, not even
  // the words beside the boxes.
  EXPECT_EQ(text.find("on file", text.find("on file") + 1), std::string::npos);

  auto copy = open_doc(out.string());
  auto& src = dynamic_cast<PdfiumDoc&>(*doc);
  auto& dst = dynamic_cast<PdfiumDoc&>(*copy);
  const double dpi = pdfium_settings().DISPOSE_DPI;
  for (int p : {1, 2}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(dst.page_words(p).empty());  // an image page
    EXPECT_EQ(dst.page_rotation(p), src.page_rotation(p));
    const PtPair a = src.page_size(p), b = dst.page_size(p);
    EXPECT_NEAR(a.x, b.x, 72.0 / dpi);
    EXPECT_NEAR(a.y, b.y, 72.0 / dpi);
    // The box in the copy's own space: its image page starts at (0, 0).
    const PtPair o = src.page_origin(p);
    const Rect box = boxes[p - 1];
    const Rect moved{box.x0 - o.x, box.y0 - o.y, box.x1 - o.x, box.y1 - o.y};
    const auto img = *dst.render_clean(p, dpi);
    const Rect px = dst.rect_to_px(p, moved, dpi);
    int light = 0;
    for (int y = int(px.y0) + 1; y < int(px.y1) - 1; ++y)
      for (int x = int(px.x0) + 1; x < int(px.x1) - 1; ++x)
        if (img.at(x, y)[0] > 40) ++light;
    EXPECT_EQ(light, 0);
    // Every pixel the value inks in the source is black in the copy: the two
    // native renders share one pixel grid from the crop's top-left corner.
    const auto before = *src.render_clean(p, dpi);
    ASSERT_NEAR(before.width, img.width, 1);
    ASSERT_NEAR(before.height, img.height, 1);
    const Rect value = words_rect(*doc, p, U"123", U"782");
    const Rect vpx = src.rect_to_px(p, {value.x0 - 3, value.y0 - 3, value.x1 + 3, value.y1 + 3}, dpi);
    int inked = 0, shown = 0;
    for (int y = std::max(0, int(vpx.y0)); y < std::min({int(vpx.y1), img.height, before.height}); ++y)
      for (int x = std::max(0, int(vpx.x0)); x < std::min({int(vpx.x1), img.width, before.width}); ++x)
        if (before.at(x, y)[0] < 200) {
          ++inked;
          if (img.at(x, y)[0] > 40) ++shown;
        }
    EXPECT_GT(inked, 100);
    EXPECT_EQ(shown, 0);
    // ... and the text beside it is still drawn.
    const Rect tfn = words_rect(*doc, p, U"TFN", U"TFN");
    const Rect tpx = dst.rect_to_px(p, {tfn.x0 - o.x, tfn.y0 - o.y, tfn.x1 - o.x, tfn.y1 - o.y}, dpi);
    int dark = 0;
    for (int y = int(tpx.y0); y < int(tpx.y1); ++y)
      for (int x = int(tpx.x0); x < int(tpx.x1); ++x)
        if (img.at(x, y)[0] < 100) ++dark;
    EXPECT_GT(dark, 20);
  }
}

// A page too large for the pixel ceiling is rendered smaller, but the copy's
// page keeps the crop area's size.
TEST_F(PdfiumSaveTest, ClampedPageKeepsItsSize) {
  PageSpec huge;
  huge.media = {0, 0, 3000, 3000};
  huge.content = text_op(100, 2800, 40, "Jane Citizen");
  auto doc = open({.pages = {huge}});
  auto& d = dynamic_cast<PdfiumDoc&>(*doc);
  const double dpi = d.effective_dpi(0, pdfium_settings().DISPOSE_DPI);
  ASSERT_LT(dpi, pdfium_settings().DISPOSE_DPI);  // clamped
  doc->rasterize_page(0);
  EXPECT_EQ(doc->rasterised_pages(), (std::set<int>{0}));
  auto copy = open_doc(save(*doc).string());
  const PtPair size = copy->page_size(0);
  EXPECT_NEAR(size.x, 3000, 72.0 / dpi);
  EXPECT_NEAR(size.y, 3000, 72.0 / dpi);
}

// Kept pages keep only whitelisted keys; their annotations likewise, so a
// link keeps its /GoTo action but loses /Contents, /AP and a bare /Dest. A
// link dropped for its URI is gone from the copy.
TEST_F(PdfiumSaveTest, KeptPagesAreReducedToTheWhitelists) {
  PageSpec p = text_page();
  p.extra = "/AA << /O << /S /JavaScript /JS (1) >> >> /PieceInfo << /X << /Private (Jane) >> >> /Thumb 100 0 R "
            "/Metadata 100 0 R /B [] /AF [] /Group << /S /Transparency >> /StructParents 0";
  p.annots = {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 20] /A << /S /GoTo /D [0 /Fit] >> /Contents (Jane) "
              "/AP << /N 101 0 R >> /NM (Jane) /Border [0 0 1] >>",
              "<< /Type /Annot /Subtype /Link /Rect [10 30 50 40] /Dest [0 /Fit] /F 4 >>",
              "<< /Type /Annot /Subtype /Link /Rect [10 50 50 60] /A << /S /URI /URI (http://a.test/x) >> >>",
              "<< /Type /Annot /Subtype /Link /Rect [10 70 50 80] /A << /S /URI /URI (mailto:jane%40mail.test) >> >>"};
  auto doc = open({.pages = {p},
                   .objects = {"<< /Length 4 >>\nstream\nJane\nendstream",
                               "<< /Type /XObject /Subtype /Form /BBox [0 0 40 10] /Length 0 >>\nstream\n\nendstream"}});
  doc->bake_and_scrub();
  EXPECT_FALSE(doc->rasterized());
  EXPECT_EQ(doc->drop_links([](const std::string& uri) { return uri.find("jane@") != std::string::npos; }), 1);
  const auto out = save(*doc);
  EXPECT_EQ(fixtures::read_file(out).find("jane"), std::string::npos);
  const QpdfView v = qpdf_view(out);
  const json& page = v.value(v.pages.at(0));
  for (const std::string& k : keys(page))
    EXPECT_NE(std::find(detail::KEEP_PAGE_KEYS.begin(), detail::KEEP_PAGE_KEYS.end(), k), detail::KEEP_PAGE_KEYS.end())
        << k;
  EXPECT_TRUE(page.contains("/Group"));
  EXPECT_TRUE(page.contains("/StructParents"));
  std::vector<std::vector<std::string>> annot_keys;
  for (const json& a : page.at("/Annots")) annot_keys.push_back(keys(a.is_string() ? v.value(a) : a));
  EXPECT_EQ(annot_keys, (std::vector<std::vector<std::string>>{{"/A", "/Border", "/Rect", "/Subtype", "/Type"},
                                                               {"/F", "/Rect", "/Subtype", "/Type"},
                                                               {"/A", "/Rect", "/Subtype", "/Type"}}));
}

// A page with a note and no boxes is rasterised and reported; an abort from
// the seal callback leaves nothing at the path.
TEST_F(PdfiumSaveTest, SealProgressAndAbort) {
  PageSpec note = text_page();
  note.annots = {"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Jane) >>"};
  auto doc = open({.pages = {text_page(), note, text_page()}});
  doc->bake_and_scrub();
  doc->apply_page(2);
  EXPECT_EQ(doc->rasterised_pages(), (std::set<int>{1}));

  std::vector<std::string> seen;
  const auto ok = dir_.path("ok.pdf");
  doc->save(ok.string(), [&](std::string_view phase, int done, int total) {
    seen.push_back(std::string(phase) + " " + std::to_string(done) + "/" + std::to_string(total));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"seal 0/2", "seal 1/2", "seal 2/2"}));
  EXPECT_TRUE(std::filesystem::exists(ok));

  struct Abort {};
  const auto aborted = dir_.path("aborted.pdf");
  EXPECT_THROW(doc->save(aborted.string(),
                         [](std::string_view, int done, int) {
                           if (done == 1) throw Abort{};
                         }),
               Abort);
  EXPECT_FALSE(std::filesystem::exists(aborted));
  // Saving again after more staging builds a new copy from the current sets.
  doc->apply_page(0);
  auto again = open_doc(save(*doc, "again.pdf").string());
  EXPECT_TRUE(again->page_words(0).empty());
}

// A kept page's link into a rasterised page must not drag that page's source
// content into the copy along with its destination.
TEST_F(PdfiumSaveTest, LinksIntoRasterisedPagesBringNothingAlong) {
  PageSpec kept = text_page();
  kept.content = text_op(72, 700, 12, "See the next page");
  kept.annots = {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 20] /A << /S /GoTo /D [6 0 R /Fit] >> >>"};
  auto doc = open({.pages = {kept, text_page()}});  // the second page is object 6
  const Rect r = words_rect(*doc, 1, U"TFN", U"file");
  doc->redact_boxes(1, {Box{r, {0, 0, 0}, std::nullopt}});
  doc->apply_page(1);
  const auto out = save(*doc);
  const auto plain = dir_.path("plain.pdf");
  run({"qpdf", "--qdf", "--object-streams=disable", "--stream-data=uncompress", out.string(), plain.string()});
  const std::string raw = fixtures::read_file(plain);
  EXPECT_NE(raw.find("See the next page"), std::string::npos);
  EXPECT_EQ(raw.find("782"), std::string::npos);
  EXPECT_EQ(raw.find("Citizen"), std::string::npos);
}

// An inherited MediaBox and Rotate travel with a kept page.
TEST_F(PdfiumSaveTest, InheritedAttributesTravelWithKeptPages) {
  auto doc = open({.pages = {text_page(), text_page()}, .inherit_media = true});
  auto copy = open_doc(save(*doc).string());
  EXPECT_EQ(copy->page_size(0), (PtPair{612, 792}));
  EXPECT_EQ(copy->page_words(0), doc->page_words(0));
}

// A pseudo-mode box shows its fake value in the PII_PDF_FONT font, at
// fontsize_for of the box height, from the box's top-left corner (read off
// the recovery render, which is the raster that save writes).
TEST_F(PdfiumSaveTest, FakeValuesUseTheConfiguredFont) {
  auto doc = open({.pages = {text_page()}});
  auto& d = dynamic_cast<PdfiumDoc&>(*doc);
  const Rect box = words_rect(*doc, 0, U"Jane", U"Citizen,");
  doc->redact_boxes(0, {Box{box, {1, 1, 1}, "Ann Lee"}});
  doc->apply_page(0);
  const double dpi = pdfium_settings().DISPOSE_DPI;
  const auto shown = platform::decode_png(doc->render_for_recovery(0, dpi)->png());
  const Rect px = d.rect_to_px(0, box, dpi);
  const long long size = std::llround(fontsize_for(box.y1 - box.y0) * dpi / 72);
  auto drawn_with = [&](const platform::TrueTypeFont& font) {
    platform::RgbImage img(shown.width, shown.height);
    platform::draw_text(img, px.x0, px.y0, "Ann Lee", font, {0, 0, 0});
    return platform::crop(img, int(px.x0), int(px.y0), int(px.x1), int(px.y1));
  };
  const auto got = platform::crop(shown, int(px.x0), int(px.y0), int(px.x1), int(px.y1));
  EXPECT_EQ(got, drawn_with(*platform::TrueTypeFont::load(kSerif, double(size))));
  EXPECT_NE(got, drawn_with(platform::TrueTypeFont::fallback(double(size))));
}

TEST(FitPageExtent, ScalesOnlyWhatDrifted) {
  const platform::RgbImage img(100, 50);
  for (const auto& [w, h, changed] : std::vector<std::tuple<double, double, bool>>{{36, 18, false}, {40, 20, true}}) {
    SCOPED_TRACE(w);
    const std::string bytes = platform::image_pdf(img, 200);
    QPDF pdf;
    pdf.processMemoryFile("t", bytes.data(), bytes.size());
    detail::fit_page_extent(pdf, w, h);
    QPDFObjectHandle page = pdf.getAllPages().at(0);
    const auto r = page.getKey("/MediaBox").getArrayAsRectangle();
    EXPECT_NEAR(r.urx - r.llx, w, 1e-6);
    EXPECT_NEAR(r.ury - r.lly, h, 1e-6);
    const auto buf = page.getKey("/Contents").getStreamData(qpdf_dl_generalized);
    const std::string data(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    EXPECT_EQ(data.rfind("q 1.11111111 0 0 1.11111111 0 0 cm\n", 0) == 0, changed) << data;
  }
}

}  // namespace
}  // namespace engine::pdf
