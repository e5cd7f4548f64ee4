// The gate steps of run_pdf with the leak gate on: cross-engine recovery of
// OCR pages, the gate over the saved copy, the cover-and-deliver loop and
// quarantine. Real PDFium, qpdf and tesseract; stand-in tesseract programs
// where a test needs one that misleads, hangs or is missing. Outputs are read
// back with pdftoppm, pdftotext, qpdf and the tesseract program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/errors.h"
#include "engine/pdf/pdf_gate.h"
#include "engine/pdf/pdf_redact.h"
#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/subprocess.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Read once per process: the gate on; the on-device OCR at a resolution too low
// for small print, so that only tesseract's recovery reads it.
const bool kEnv = (::setenv("PII_LEAK_GATE", "1", 1), ::setenv("VISION_DPI", "40", 1),
                   ::setenv("PII_TESS_TIMEOUT_S", "20", 1), true);

const std::string kName = "Mira Tollan";
const std::vector<std::string> kNameLeak = {"'Mira Tollan' (PERSON)"};

// A short page (few pixels to read) with a text layer of more than five words
// (so it is no scan) plus `extra`.
fixtures::PageSpec text_page(const std::string& line, const std::string& extra = "") {
  fixtures::PageSpec p;
  p.media = {0, 0, 612, 200};
  p.content = fixtures::text_op(72, 170, 12, line) + extra;
  return p;
}


// What tesseract (the program) reads on every page of a PDF, via pdftoppm.
std::string pixels_text(const fs::path& pdf) {
  fixtures::TempDir dir;
  platform::ProcessResult r = platform::run_process({"pdftoppm", "-r", "200", "-png", pdf.string(), (dir.path() / "p").string()});
  if (r.exit_code != 0) throw std::runtime_error("pdftoppm failed: " + r.err);
  std::string out;
  platform::ProcessOptions one_thread;
  one_thread.env = {{"OMP_THREAD_LIMIT", "1"}};  // OpenMP threads crawl on a busy machine
  for (const auto& e : fs::directory_iterator(dir.path()))
    out += platform::run_process({"tesseract", e.path().string(), "stdout"}, {}, one_thread).out + "\n";
  return out;
}

class LeakGate : public ::testing::Test {
 protected:
  PdfRunResult run(const fixtures::DocSpec& spec, PdfRunOptions opt = {}) {
    fixtures::write_file(dir_.path("in.pdf"), fixtures::build_pdf(spec));
    if (!opt.items) opt.items = std::vector<ProposalItem>{{kName, "PERSON"}};
    opt.log = [&](const std::string& line) { log_.push_back(line); };
    return run_pdf(dir_.path("in.pdf").string(), out().string(), opt);
  }
  fs::path out() const { return dir_.path("out.pdf"); }
  bool logged(const std::string& part) const {
    for (const std::string& l : log_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  fixtures::TempDir dir_;
  std::vector<std::string> log_;
};

// Page 1 names the value in its text (a span box); page 2 keeps its text
// layer and shows the value only in its pixels: the pixel gate reads it, a
// cover round boxes it, and the copy is delivered without it.
class PixelOnly : public LeakGate {
 protected:
  void check(const fixtures::DocSpec& spec) {
    PdfRunOptions opt;
    opt.deep_gate = true;
    PdfRunResult r = run(spec, opt);
    EXPECT_TRUE(r.leaks.empty());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.verified);
    EXPECT_TRUE(r.deep_gated);
    EXPECT_EQ(r.out_pdf, out().string());
    EXPECT_TRUE(logged("re-OCR pixel gate ..."));
    EXPECT_TRUE(logged("cover-and-deliver round 1: boxed ")) << ::testing::PrintToString(log_);
    EXPECT_TRUE(logged(" occurrence(s) of 1 surviving value(s)"));
    EXPECT_FALSE(logged("cover-and-deliver round 2"));
    const std::string seen = pixels_text(out());
    EXPECT_THAT(seen, Not(HasSubstr("Tollan")));
    EXPECT_THAT(seen, HasSubstr("Statement of account"));  // the rest of page 2 survives
  }
};

TEST_F(PixelOnly, ValueDrawnAsVectorPaths) {
  check({{text_page("Payment of the invoice was made to Mira Tollan today"),
          text_page("Statement of account for the year ended June", fixtures::text_as_paths(kName, 72, 140, 0.6))}});
}

TEST_F(PixelOnly, ValueInsideAnImage) {
  fixtures::DocSpec spec{{text_page("Payment of the invoice was made to Mira Tollan today"),
                          text_page("Statement of account for the year ended June", "q 336 0 0 60 72 60 cm /Im1 Do Q\n")}};
  spec.pages[1].resources_extra = "/XObject << /Im1 100 0 R >>";
  spec.objects = {fixtures::image_object(fixtures::text_picture(kName))};
  check(spec);
}

TEST_F(LeakGate, LinkTargetsAndOutlineTitlesNeverReachTheCopy) {
  fixtures::DocSpec spec{{text_page("Payment of the invoice was made to Mira Tollan today")}};
  spec.pages[0].annots = {
      "<< /Type /Annot /Subtype /Link /Rect [72 100 300 120] /A << /S /URI /URI (mailto:Mira.Tollan@example.com) >> >>",
      "<< /Type /Annot /Subtype /Link /Rect [72 60 300 80] /A << /S /URI /URI (https://x.example/?n=Mira%20Tollan) >> >>"};
  spec.catalog_extra = "/Outlines 100 0 R";
  spec.objects = {"<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>",
                  "<< /Title (Letter to Mira Tollan) /Parent 100 0 R /Dest [4 0 R /Fit] >>"};
  PdfRunResult r = run(spec);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.leaks.empty());
  const std::string json = platform::run_process({"qpdf", "--json", "--json-stream-data=none", out().string()}).out;
  ASSERT_FALSE(json.empty());
  EXPECT_THAT(platform::lower(json), Not(HasSubstr("tollan")));
}

TEST_F(LeakGate, RecoveryBoxesWhatTheOnDeviceOcrMisreadOnAScan) {
  // A scanned page: large print the on-device OCR reads at its low resolution
  // (the name among it, so it is a redacted value), and the name again in small
  // print that only tesseract's recovery read makes out.
  platform::RgbImage scan(1700, 900);  // 8.5 x 4.5 inches at 200 dpi
  platform::TrueTypeFont big = platform::TrueTypeFont::fallback(90), small = platform::TrueTypeFont::fallback(36);
  platform::draw_text(scan, 120, 80, "STATEMENT OF ACCOUNT", big, {0, 0, 0});
  platform::draw_text(scan, 120, 250, "FOR THE YEAR ENDED", big, {0, 0, 0});
  platform::draw_text(scan, 120, 420, "MIRA TOLLAN", big, {0, 0, 0});
  platform::draw_text(scan, 120, 650, "Paid to Mira Tollan", small, {0, 0, 0});
  fixtures::write_file(dir_.path("in.pdf"), platform::image_pdf(scan, 200));
  PdfRunOptions opt;
  opt.items = std::vector<ProposalItem>{{kName, "PERSON"}};
  opt.log = [&](const std::string& line) { log_.push_back(line); };
  PdfRunResult r = run_pdf(dir_.path("in.pdf").string(), out().string(), opt);
  EXPECT_TRUE(r.ocr_used);
  // What the on-device OCR did not read at all is covered as unread ink
  // before recovery looks; what it misread, recovery boxes.
  EXPECT_TRUE(logged("cross-engine recovery: ") || logged("OCR left ink unread on page(s) [1]"))
      << ::testing::PrintToString(log_);
  EXPECT_TRUE(r.leaks.empty());
  EXPECT_THAT(pixels_text(out()), Not(HasSubstr("Tollan")));
}

// PATH with a folder of stand-in programs in front (or alone).
class StandInTesseract : public LeakGate {
 protected:
  void SetUp() override {
    old_path_ = ::getenv("PATH");
    bin_ = dir_.path("bin");
    fs::create_directories(bin_);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  void install(const std::string& body) {
    std::ofstream(bin_ / "tesseract") << "#!/bin/sh\n" << body << "\n";
    ::chmod((bin_ / "tesseract").c_str(), 0755);
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  std::string old_path_;
  fs::path bin_;
};

// A tesseract that always reads the name: as plain text for the pixel gate,
// as two words of a word table for recovery (when `table`), and that writes
// no text layer.
std::string misleading(bool table) {
  std::string tsv = "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'";
  if (table)
    tsv += "; printf '4\\t1\\t1\\t1\\t1\\t0\\t100\\t100\\t400\\t40\\t-1\\t\\n"
           "5\\t1\\t1\\t1\\t1\\t1\\t100\\t100\\t150\\t40\\t96\\tMira\\n"
           "5\\t1\\t1\\t1\\t1\\t2\\t270\\t100\\t230\\t40\\t96\\tTollan\\n'";
  return "cat >/dev/null\n"
         "for a; do last=$a; done\n"
         "case \"$last\" in\n"
         "  tsv) " + tsv + " ;;\n"
         "  pdf) echo 'no layer' >&2; exit 1 ;;\n"
         "  *) echo 'Mira Tollan' ;;\n"
         "esac";
}

TEST_F(StandInTesseract, ALeakSurvivingTwoRoundsIsQuarantined) {
  install(misleading(true));
  PdfRunResult r = run({{text_page("Payment of the invoice was made to Mira Tollan today")}});
  EXPECT_EQ(r.leaks, kNameLeak);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.vacuous);
  EXPECT_TRUE(r.verified);
  EXPECT_TRUE(logged("cover-and-deliver round 1: boxed 2 occurrence(s) of 1 surviving value(s)"));
  EXPECT_TRUE(logged("cover-and-deliver round 2: boxed 2 occurrence(s) of 1 surviving value(s)"));
  EXPECT_FALSE(logged("cover-and-deliver round 3"));
  EXPECT_EQ(r.out_pdf, out().string() + ".LEAKED");
  EXPECT_TRUE(fs::exists(r.out_pdf));
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_FALSE(r.pages);
}

TEST_F(StandInTesseract, ARoundThatBoxesNothingEndsTheLoop) {
  install(misleading(false));
  PdfRunResult r = run({{text_page("Payment of the invoice was made to Mira Tollan today")}});
  EXPECT_EQ(r.leaks, kNameLeak);
  EXPECT_FALSE(logged("cover-and-deliver round"));
  EXPECT_EQ(r.out_pdf, out().string() + ".LEAKED");
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(StandInTesseract, AValueOnlyInTheInvisibleLayerOfARasterisedPageIsQuarantined) {
  // The text layer written for the rasterised page carries the value (invisible
  // text); its pixels do not: nothing to box, the copy is quarantined.
  fixtures::PageSpec layer;
  layer.media = {0, 0, 612, 200};
  layer.content = "BT 3 Tr /F1 12 Tf 72 170 Td (Payment made to Mira Tollan) Tj ET\n";
  fixtures::write_file(bin_ / "layer.pdf", fixtures::build_pdf({.pages = {layer}}));
  install("cat >/dev/null\nfor a; do last=$a; done\ncase \"$last\" in\n"
          "  tsv) printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n' ;;\n"
          "  pdf) cat '" + (bin_ / "layer.pdf").string() + "' ;;\n"
          "  *) echo 'Payment of the invoice was made to' ;;\nesac");
  PdfRunResult r = run({{text_page("Payment of the invoice was made to Mira Tollan today")}});
  EXPECT_EQ(r.leaks, kNameLeak);
  EXPECT_EQ(r.out_pdf, out().string() + ".LEAKED");
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_THAT(platform::run_process({"pdftotext", r.out_pdf, "-"}).out, HasSubstr("Mira Tollan"));
}

// The on-device OCR reads the scan's name as "Mira Tolan" (so it is printed):
// the user's value "Mira Tollan" is not in the rendition. The checker, which
// reads the pixels its own way, reads "Mira Tollan": recovery boxes it and the
// pixel gate names it, though the rendition never showed it.
TEST_F(StandInTesseract, AValueTheRenditionDidNotShowIsLookedForInThePixels) {
  install(misleading(true));
  platform::RgbImage scan(1700, 900);
  const auto big = platform::TrueTypeFont::fallback(90);
  platform::draw_text(scan, 120, 80, "STATEMENT OF ACCOUNT", big, {0, 0, 0});
  platform::draw_text(scan, 120, 250, "FOR THE YEAR ENDED", big, {0, 0, 0});
  platform::draw_text(scan, 120, 420, "MIRA TOLAN", big, {0, 0, 0});
  fixtures::write_file(dir_.path("in.pdf"), platform::image_pdf(scan, 200));
  PdfRunOptions opt;
  opt.items = std::vector<ProposalItem>{{kName, "PERSON"}};
  opt.log = [&](const std::string& line) { log_.push_back(line); };
  PdfRunResult r = run_pdf(dir_.path("in.pdf").string(), out().string(), opt);
  EXPECT_TRUE(r.ocr_used);
  EXPECT_EQ(r.dropped, std::vector<std::string>{kName}) << r.redacted_text.value_or("");
  EXPECT_TRUE(logged("cross-engine recovery: 2 extra box(es)")) << ::testing::PrintToString(log_);
  EXPECT_EQ(r.leaks, kNameLeak);
  EXPECT_EQ(r.out_pdf, out().string() + ".LEAKED");
}

TEST_F(StandInTesseract, WithoutTesseractThePixelGateCannotVerifyAndTheCopyIsQuarantined) {
  ::setenv("PATH", bin_.c_str(), 1);  // a folder without tesseract
  try {
    run({{text_page("Payment of the invoice was made to Mira Tollan today")}});
    FAIL() << "the pixel gate passed without tesseract";
  } catch (const GateCannotVerify& e) {
    EXPECT_THAT(e.what(), HasSubstr("ERROR: tesseract could not be run ("));
    EXPECT_THAT(e.what(), HasSubstr("— the pixel gate cannot verify (brew install tesseract)."));
  }
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_TRUE(fs::exists(out().string() + ".LEAKED"));
}

}  // namespace
}  // namespace engine::pdf
