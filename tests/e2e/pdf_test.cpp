// PDF redaction through the real service: POST /redact_file, a background job
// with page pictures and POST /ingest, over a digital, a scanned and a mixed
// PDF the test makes itself, in both modes; and hostile files. Copies are read
// back with tools that are not ours: pdftotext, pdftoppm, pdfimages and qpdf.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "job_client.h"
#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/subprocess.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::DocSpec;
using fixtures::PageSpec;

// The values of every fixture, and the words each copy must still show.
const std::string kItems =
    R"([{"text": "Mira Tollan", "type": "PERSON"}, {"text": "mira.tollan@example.com", "type": "EMAIL"},)"
    R"( {"text": "4417 2208 9913", "type": "BANK_ACCOUNT"}])";
// Every spelling a value may leave behind in a copy's bytes or text.
const std::vector<std::string> kTraces = {"Mira", "Tollan", "mira.tollan", "tollan%40", "4417", "9913"};

std::string run_tool(const std::vector<std::string>& argv) {
  platform::ProcessResult r = platform::run_process(argv, "", {.timeout = std::chrono::seconds(60)});
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// A raw 8-bit grey image object of `image`.
std::string image_object(const platform::RgbImage& image) {
  const platform::GrayImage g = platform::to_gray(image);
  const std::string data(g.pixels.begin(), g.pixels.end());
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(g.width) + " /Height " +
         std::to_string(g.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A scanned half-letter page: a picture of three lines of large text (enough
// words that OCR needs no rotation probe) drawn over the whole page, with an
// invisible OCR layer under it that repeats the name. The image is object
// `image_no`.
PageSpec scan_page(int image_no) {
  PageSpec p;
  p.media = {0, 0, 612, 396};
  p.resources_extra = "/XObject << /Im1 " + std::to_string(image_no) + " 0 R >>";
  p.content = "BT 3 Tr /F1 12 Tf 72 300 Td (Payment from Mira Tollan) Tj ET\nq 612 0 0 396 0 0 cm /Im1 Do Q\n";
  return p;
}

platform::RgbImage scan_picture() {
  platform::RgbImage image(1275, 825);  // 150 dpi
  const platform::TrueTypeFont font = platform::TrueTypeFont::fallback(40);
  platform::draw_text(image, 90, 120, "Payment received from Mira Tollan today", font, {0, 0, 0});
  platform::draw_text(image, 90, 260, "for the trust fund in the usual way", font, {0, 0, 0});
  platform::draw_text(image, 90, 400, "with thanks from the whole office team", font, {0, 0, 0});
  return image;
}

// Page 1 carries the values in every channel a PDF has: glyphs, an invisible
// text run, /ActualText, a filled form field, a note, links (mailto: and
// percent-encoded); the catalog adds an outline, XMP, an embedded file,
// JavaScript and an open action, the trailer document information.
DocSpec digital_spec() {
  PageSpec one;
  one.content = fixtures::text_op(72, 700, 12, "Statement for Mira Tollan, account 4417 2208 9913") +
                fixtures::text_op(72, 680, 12, "Contact mira.tollan@example.com for any queries") +
                "BT 3 Tr /F1 12 Tf 72 640 Td (Mira Tollan) Tj ET\n"
                "/Span << /ActualText (Mira Tollan) >> BDC " + fixtures::text_op(72, 620, 12, "M. T.") + "EMC\n" +
                fixtures::text_op(72, 600, 12, "Balance carried forward as shown below");
  one.annots = {"104 0 R",
                "<< /Type /Annot /Subtype /Text /Rect [400 500 420 520] /Contents (Call Mira Tollan back) >>",
                "<< /Type /Annot /Subtype /Link /Rect [72 676 300 692] /A << /S /URI /URI "
                "(mailto:mira.tollan@example.com) >> >>",
                "<< /Type /Annot /Subtype /Link /Rect [72 560 300 580] /A << /S /URI /URI "
                "(https://example.org/u?m=mira.tollan%40example.com) >> >>"};
  PageSpec two;
  two.content = fixtures::text_op(72, 700, 12, "Quarterly summary of the fund performance");
  return {.pages = {one, two},
          .catalog_extra = "/Outlines 100 0 R /Metadata 101 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 102 0 R] "
                           ">> /JavaScript << /Names [(js) << /S /JavaScript /JS (app.alert('Mira Tollan')) >>] >> >> "
                           "/OpenAction << /S /JavaScript /JS (app.alert('Mira Tollan')) >> /AcroForm << /Fields "
                           "[104 0 R] >>",
          .objects = {"<< /Type /Outlines /First 106 0 R /Last 106 0 R /Count 1 >>",
                      "<< /Type /Metadata /Subtype /XML /Length 34 >>\nstream\n<x:xmpmeta>Mira Tollan</x:xmpmeta>\n"
                      "endstream",
                      "<< /Type /Filespec /F (a.txt) /EF << /F 103 0 R >> >>",
                      "<< /Type /EmbeddedFile /Length 11 >>\nstream\nMira Tollan\nendstream",
                      fixtures::text_field_object("holder", "Mira Tollan", {300, 520, 500, 540}, "105 0 R"),
                      fixtures::text_field_appearance("Mira Tollan", 200, 20),
                      "<< /Title (Mira Tollan statement) /Parent 100 0 R /Dest [4 0 R /Fit] >>"}};
}

std::string with_info(std::string pdf) {
  pdf.replace(pdf.find("/Root 1 0 R"), 11, "/Root 1 0 R /Info << /Author (Mira Tollan) >>");
  return pdf;
}

// The fixtures, made once for the whole file.
struct Fixtures {
  std::string digital, scanned, mixed;
  Fixtures() {
    digital = with_info(fixtures::build_pdf(digital_spec()));
    const std::string picture = image_object(scan_picture());
    scanned = fixtures::build_pdf({.pages = {scan_page(100)}, .objects = {picture}});
    PageSpec text;
    text.content = fixtures::text_op(72, 700, 12, "Account 4417 2208 9913 held by Mira Tollan") +
                   fixtures::text_op(72, 680, 12, "Opening balance and closing balance");
    mixed = fixtures::build_pdf({.pages = {text, scan_page(100)}, .objects = {picture}});
  }
};
const Fixtures& fx() {
  static const Fixtures f;
  return f;
}

struct Posted {
  int status = 0;
  json body;
};

Posted post_file(const SidecarProcess& svc, const std::string& path, const std::string& name, const std::string& data,
                 const std::map<std::string, std::string>& fields) {
  FormItems form;
  for (const auto& [k, v] : fields) form.push_back({k, v, "", ""});
  form.push_back({"file", data, name, "application/pdf"});
  // A first OCR read on a busy machine may take longer than the usual limit.
  Client client = svc.client();
  client.set_read_timeout(300);
  auto res = client.Post(path, form);
  if (!res) return {};
  return {res->status, json::parse(res->body, nullptr, false)};
}

// Pixels of page `page` of a PDF rendered at `dpi` in grey.
platform::GrayImage render(const std::string& pdf, int page, int dpi = 72) {
  const std::string out = pdf + ".p" + std::to_string(page);
  run_tool({"pdftoppm", "-r", std::to_string(dpi), "-gray", "-png", "-singlefile", "-f", std::to_string(page), "-l",
            std::to_string(page), pdf, out});
  std::ifstream in(out + ".png", std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return platform::decode_png_gray(png);
}

struct WordBox {
  std::string word;
  double x0, y0, x1, y1;  // points, top-left origin
};
// The words of a PDF's first page with their boxes, as pdftotext reads them.
std::vector<WordBox> source_words(const std::string& pdf) {
  const std::string html = run_tool({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
  std::vector<WordBox> out;
  const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  return out;
}

double mean_in(const platform::GrayImage& g, const WordBox& b) {
  double sum = 0;
  int n = 0;
  for (int y = int(b.y0) + 1; y < int(b.y1) - 1 && y < g.height; ++y)
    for (int x = int(b.x0) + 1; x < int(b.x1) - 1 && x < g.width; ++x) {
      sum += g.pixels[std::size_t(y) * g.width + x];
      ++n;
    }
  return n ? sum / n : -1;
}

// Pages of a PDF that are images, as pdfimages lists them.
std::string image_pages(const std::string& pdf) {
  std::string out;
  std::istringstream lines(run_tool({"pdfimages", "-list", pdf}));
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    if (i < 2) continue;  // the two header lines
    std::istringstream cols(line);
    std::string page;
    cols >> page;
    if (out.find("[" + page + "]") == std::string::npos) out += "[" + page + "]";
  }
  return out;
}

class PdfE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc_ = new SidecarProcess({.env = {{"PII_PREVIEW_HOLD_BUDGET", "314572800"}}});
    out_ = svc_->root() + "/saved";
    fs::create_directories(out_);
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << svc_->stderr_text();
    // Nothing of any run stays in the scratch area or the staging folders of
    // finished synchronous runs.
    EXPECT_EQ(listing(svc_->tmp()), "");
  }

  // Redacts `data` into its own save folder; the copy's path ("" when none).
  static std::string redact(const std::string& name, const std::string& data, const std::string& mode, json* body = nullptr,
                            const std::string& items = kItems) {
    const std::string dir = out_ + "/" + mode + "-" + std::to_string(counter_++);
    fs::create_directories(dir);
    Posted p = post_file(*svc_, "/redact_file", name, data, {{"mode", mode}, {"items", items}, {"save_dir", dir}});
    EXPECT_EQ(p.status, 200) << p.body.dump();
    if (body) *body = p.body;
    return p.body.value("saved_path", "");
  }

  // None of the values' traces in the copy's bytes (streams decompressed by
  // qpdf) or its text.
  static void expect_clean(const std::string& copy) {
    const std::string qdf = copy + ".qdf";
    run_tool({"qpdf", "--qdf", "--object-streams=disable", copy, qdf});
    const std::string raw = fixtures::read_file(qdf);
    const std::string text = run_tool({"pdftotext", copy, "-"});
    for (const std::string& t : kTraces) {
      // Digits alone occur in any file's object numbers and offsets.
      if (t.find_first_not_of("0123456789") != std::string::npos)
        EXPECT_EQ(raw.find(t), std::string::npos) << t << " in the bytes of " << copy;
      EXPECT_EQ(text.find(t), std::string::npos) << t << " in the text of " << copy;
    }
    for (const char* gone : {"/Outlines", "/Names", "/OpenAction", "/AcroForm", "/Metadata", "/Info", "/JavaScript",
                             "/EmbeddedFile", "/URI", "/ActualText", "/Annots"})
      EXPECT_EQ(raw.find(gone), std::string::npos) << gone << " in " << copy;
  }

  static SidecarProcess* svc_;
  static std::string out_;
  static int counter_;
};
SidecarProcess* PdfE2e::svc_ = nullptr;
std::string PdfE2e::out_;
int PdfE2e::counter_ = 0;

TEST_F(PdfE2e, DigitalCopyInBothModesKeepsNoValueInAnyChannel) {
  const std::string src = out_ + "/digital.pdf";
  fixtures::write_file(src, fx().digital);
  const std::vector<WordBox> words = source_words(src);

  json tag_body, pseudo_body;
  const std::string tag = redact("Statement.pdf", fx().digital, "tag", &tag_body);
  const std::string pseudo = redact("Statement.pdf", fx().digital, "pseudo", &pseudo_body);
  ASSERT_NE(tag, "");
  ASSERT_NE(pseudo, "");
  EXPECT_EQ(fs::path(tag).filename(), "Statement (redacted).pdf");
  EXPECT_EQ(fs::path(pseudo).filename(), "Statement (safe copy).pdf");
  expect_clean(tag);
  expect_clean(pseudo);

  EXPECT_EQ(tag_body["kind"], "pdf");
  EXPECT_EQ(tag_body["gate"]["ok"], true);
  EXPECT_EQ(tag_body["gate"]["n_redacted"], 3);
  EXPECT_EQ(tag_body["gate"]["pixel_checked"], false);
  EXPECT_NE(tag_body["redacted"].get<std::string>().find("Statement for [PERSON], account [BANK_ACCOUNT]"),
            std::string::npos)
      << tag_body["redacted"];
  EXPECT_FALSE(tag_body.contains("pairs"));
  ASSERT_TRUE(pseudo_body["pairs"].is_object());
  EXPECT_FALSE(pseudo_body["pairs"].empty());

  // Page 1 is an image page in both copies; page 2 keeps its real text.
  EXPECT_EQ(image_pages(tag), "[1]");
  EXPECT_EQ(image_pages(pseudo), "[1]");
  const std::string text = run_tool({"pdftotext", tag, "-"});
  EXPECT_NE(text.find("Quarterly summary of the fund performance"), std::string::npos);
  // The text layer of the rebuilt page shows what surrounds the values.
  EXPECT_NE(text.find("Statement for"), std::string::npos) << text;

  // The box covers the whole ink of every value: solid black in tag mode,
  // white with the fake drawn in it in pseudo mode. The ink's extent is
  // poppler's, whose glyph hinting may reach one 144-dpi pixel past the
  // outline PDFium measures, and edges are smoothed: two pixels are spared
  // on each side. The page keeps its size.
  const platform::GrayImage s = render(src, 1, 144), t = render(tag, 1, 144), p = render(pseudo, 1, 144);
  EXPECT_EQ(t.width, 1224);
  EXPECT_EQ(t.height, 1584);
  int boxed = 0;
  for (const WordBox& w : words) {
    if (w.word != "Mira" && w.word != "Tollan," && w.word != "4417" && w.word.find("tollan@") == std::string::npos)
      continue;
    SCOPED_TRACE(w.word);
    WordBox ink{w.word, 1e9, 1e9, -1, -1};  // the source's ink, in pixels
    for (int y = int(2 * w.y0); y <= int(2 * w.y1); ++y)
      for (int x = int(2 * w.x0); x <= int(2 * w.x1); ++x)
        if (s.pixels[std::size_t(y) * s.width + x] < 128)
          ink = {w.word, std::min<double>(ink.x0, x), std::min<double>(ink.y0, y), std::max<double>(ink.x1, x + 1),
                 std::max<double>(ink.y1, y + 1)};
    if (ink.x1 < 0) continue;  // the invisible run
    ++boxed;
    int shown = 0;
    for (int y = int(ink.y0) + 2; y < int(ink.y1) - 2; ++y)
      for (int x = int(ink.x0) + 2; x < int(ink.x1) - 2; ++x)
        if (t.pixels[std::size_t(y) * t.width + x] >= 60) ++shown;
    EXPECT_EQ(shown, 0);
    EXPECT_GT(mean_in(p, ink), 150);
  }
  EXPECT_GE(boxed, 4);  // the visible runs (the invisible one has no ink)
}

TEST_F(PdfE2e, ScannedAndMixedCopiesInBothModes) {
  for (const auto& [name, data] : {std::pair{"scan.pdf", fx().scanned}, std::pair{"mixed.pdf", fx().mixed}}) {
    for (const std::string mode : {"tag", "pseudo"}) {
      SCOPED_TRACE(std::string(name) + " " + mode);
      json body;
      const std::string copy = redact(name, data, mode, &body);
      ASSERT_NE(copy, "") << body.dump();
      expect_clean(copy);
      EXPECT_EQ(body["gate"]["pixel_checked"], false);  // the gate is off in this build
      EXPECT_EQ(image_pages(copy), std::string(name) == "scan.pdf" ? "[1]" : "[1][2]");
      EXPECT_EQ(body["blind_pages"], json::array());
      // The scan's page was read by OCR: its value was found there.
      EXPECT_NE(body["redacted"].get<std::string>().find(mode == "tag" ? "[PERSON]" : "Payment received"),
                std::string::npos)
          << body["redacted"];
    }
  }
}

TEST_F(PdfE2e, JobCarriesPagePicturesWithinTheBudget) {
  const std::string id = start_job(*svc_, "Statement.pdf", fx().digital, {{"items", kItems}, {"hold", "true"}});
  const json st = wait_done(*svc_, id);
  ASSERT_EQ(st["stage"], "done") << st.dump();
  EXPECT_EQ(st["summary"]["has_pages"], true);
  const json r = get(*svc_, "/jobs/" + id + "/result").body;
  ASSERT_EQ(r["pages"].size(), 2u);
  const json& p1 = r["pages"][0];
  EXPECT_EQ(p1["img"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_EQ(p1["w"], 1224);  // 144 dpi
  bool named = false;
  for (const json& m : p1["marks"]) named = named || m["value"] == "Mira Tollan";
  EXPECT_TRUE(named) << p1["marks"].dump();
  EXPECT_FALSE(p1["words"].empty());
  EXPECT_EQ(listing(staged_folder(*svc_, id)), "Statement (redacted).pdf");
  EXPECT_EQ(post_form(*svc_, "/jobs/" + id + "/discard").status, 200);

  // A held job whose pictures pass the budget keeps its copy but not them.
  SidecarProcess tight({.env = {{"PII_PREVIEW_HOLD_BUDGET", "1000"}}});
  const std::string held = start_job(tight, "Statement.pdf", fx().digital, {{"items", kItems}, {"hold", "true"}});
  const json done = wait_done(tight, held);
  ASSERT_EQ(done["stage"], "done") << done.dump();
  EXPECT_EQ(done["summary"]["has_pages"], false);
  EXPECT_EQ(done["summary"]["staged"], true);
  EXPECT_TRUE(get(tight, "/jobs/" + held + "/result").body["pages"].is_null());
}

TEST_F(PdfE2e, IngestGivesTheFirstRead) {
  Posted d = post_file(*svc_, "/ingest", "Statement.pdf", fx().digital, {});
  ASSERT_EQ(d.status, 200) << d.body.dump();
  EXPECT_EQ(d.body["kind"], "pdf");
  EXPECT_EQ(d.body["pages"], 2);
  EXPECT_EQ(d.body["ocr_plan"], "");
  EXPECT_EQ(d.body["notice"], "");
  EXPECT_NE(d.body["text"].get<std::string>().find("Statement for Mira Tollan"), std::string::npos);
  EXPECT_EQ(d.body["page"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(d.body["page_w"], 1224);
  EXPECT_EQ(d.body["page_h"], 1584);

  Posted s = post_file(*svc_, "/ingest", "scan.pdf", fx().scanned, {});
  ASSERT_EQ(s.status, 200) << s.body.dump();
  EXPECT_EQ(s.body["ocr_plan"], "skip");
  EXPECT_EQ(s.body["notice"], "scanned pages will be read with on-device OCR when you Protect");
  EXPECT_EQ(s.body["pages"], 1);

  const fs::path locked = fs::path(out_) / "locked.pdf";
  fixtures::write_file(fs::path(out_) / "plain.pdf", fx().digital);
  fixtures::encrypt_file(fs::path(out_) / "plain.pdf", locked, "secret");
  Posted l = post_file(*svc_, "/ingest", "locked.pdf", fixtures::read_file(locked), {});
  EXPECT_EQ(l.status, 422);
  EXPECT_EQ(l.body["detail"], "PDF is password-protected \u2014 decrypt it first");
}

// Hostile files: each gets its refusal or a copy, in bounded time, and leaves
// nothing behind but a finished copy.
TEST_F(PdfE2e, BadInput) {
  const fs::path plain = fs::path(out_) / "plain.pdf", locked = fs::path(out_) / "locked.pdf";
  fixtures::write_file(plain, fx().digital);
  fixtures::encrypt_file(plain, locked, "secret");

  PageSpec giant;
  giant.media = {0, 0, 14400, 14400};  // 200 x 200 inches
  giant.content = fixtures::text_op(72, 14000, 12, "Mira Tollan");
  PageSpec small;
  small.content = fixtures::text_op(72, 700, 12, "Nothing to see on this page");
  std::vector<PageSpec> many(2000, small);
  many[1234].content = fixtures::text_op(72, 700, 12, "Signed by Mira Tollan");
  std::string looping = fixtures::build_pdf({.pages = {small}});
  looping.replace(looping.find("/Kids [4 0 R ]"), 14, "/Kids [4 0 R 2 0 R]");

  struct Case {
    std::string name, data;
    int status;
    std::string detail_prefix;  // of a refusal
  };
  const std::string damaged = fx().digital.substr(0, fx().digital.size() / 2);
  const Case cases[] = {
      {"damaged", damaged, 422, "PDF redaction failed: "},
      {"not a PDF", "GIF89a this is a picture, not a PDF", 422, "PDF redaction failed: "},
      {"locked", fixtures::read_file(locked), 422, "This PDF is password-protected."},
      {"giant page", fixtures::build_pdf({.pages = {giant}}), 200, ""},
      {"2,000 pages", fixtures::build_pdf({.pages = many}), 200, ""},
      {"looping page tree", looping, 422, "PDF redaction failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = out_ + "/bad-" + std::to_string(counter_++);
    fs::create_directories(dir);
    Posted p = post_file(*svc_, "/redact_file", "in.pdf", c.data, {{"items", kItems}, {"save_dir", dir}});
    EXPECT_EQ(p.status, c.status) << p.body.dump();
    if (c.status == 422) {
      EXPECT_EQ(p.body["detail"].get<std::string>().rfind(c.detail_prefix, 0), 0u) << p.body.dump();
      EXPECT_EQ(listing(dir), "");
    } else {
      EXPECT_EQ(listing(dir), "in (redacted).pdf");
      expect_clean(dir + "/in (redacted).pdf");
    }
    EXPECT_EQ(listing(svc_->tmp()), "");
  }
  EXPECT_TRUE(svc_->wait_healthy());
}

}  // namespace
}  // namespace sidecar::e2e
