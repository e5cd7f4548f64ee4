// The PDF leak gate through the real service: POST /redact_file and a job with
// PII_LEAK_GATE on, a copy the gate refuses (422, nothing written or staged),
// a pixel gate without tesseract, a leak that a cover round fixes, and the
// gate off. Real PDFium, qpdf and tesseract, or a stand-in tesseract on PATH;
// outputs read back with pdftotext, qpdf and pdftoppm + tesseract.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "job_client.h"
#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/subprocess.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kMira = R"([{"text": "Mira Tollan", "type": "PERSON"}])";
const json kRefusal = json::parse(R"j({"error": "leak gate failed \u2014 output withheld",
                                        "leaks": ["'Mira Tollan' (PERSON)"]})j");

// One short page naming the value in its text and in a mailto link; a second
// page that keeps its text and shows the value only as vector paths and inside
// an image; an outline title naming it.
std::string leaky_pdf() {
  fixtures::PageSpec one;
  one.media = {0, 0, 612, 200};
  one.content = fixtures::text_op(72, 170, 12, "Payment of the invoice was made to Mira Tollan today");
  one.annots = {
      "<< /Type /Annot /Subtype /Link /Rect [72 100 300 120] /A << /S /URI /URI (mailto:Mira.Tollan@example.com) >> >>"};
  fixtures::PageSpec two;
  two.media = one.media;
  two.content = fixtures::text_op(72, 170, 12, "Statement of account for the year ended June") +
                fixtures::text_as_paths("Mira Tollan", 72, 140, 0.5) + "q 280 0 0 50 320 90 cm /Im1 Do Q\n";
  two.resources_extra = "/XObject << /Im1 102 0 R >>";
  return fixtures::build_pdf({.pages = {one, two},
                              .catalog_extra = "/Outlines 100 0 R",
                              .objects = {"<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>",
                                          "<< /Title (Letter to Mira Tollan) /Parent 100 0 R >>",
                                          fixtures::image_object(fixtures::text_picture("Mira Tollan"))}});
}

Answer redact_file(const SidecarProcess& svc, const std::string& save_dir, bool deep_gate = false) {
  return answer_of(svc.client().Post("/redact_file", FormItems{
                                                         {"items", kMira, "", ""},
                                                         {"save_dir", save_dir, "", ""},
                                                         {"deep_gate", deep_gate ? "true" : "false", "", ""},
                                                         {"file", leaky_pdf(), "Letter.pdf", ""},
                                                     }));
}

// A folder on PATH with a stand-in tesseract (or none), made under `root`.
std::string stand_in_bin(const std::string& root, const std::string& body) {
  const std::string bin = root + "/bin";
  fs::create_directories(bin);
  if (!body.empty()) {
    std::ofstream(bin + "/tesseract") << "#!/bin/sh\n" << body << "\n";
    ::chmod((bin + "/tesseract").c_str(), 0755);
  }
  return bin;
}

std::string one_thread_ocr(const std::string& pdf) {
  fixtures::TempDir dir;
  platform::run_process({"pdftoppm", "-r", "200", "-png", pdf, (dir.path() / "p").string()});
  platform::ProcessOptions opt;
  opt.env = {{"OMP_THREAD_LIMIT", "1"}};
  std::string out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    out += platform::run_process({"tesseract", e.path().string(), "stdout"}, {}, opt).out;
  return out;
}

TEST(PdfLeakGate, ARefusedCopyIsNeitherWrittenNorStaged) {
  fixtures::TempDir root;
  // A tesseract that reads the name in every page's pixels but never as words
  // it could box, and writes no text layer: the gate fails, no round helps.
  const std::string bin = stand_in_bin(
      root.path().string(),
      "cat >/dev/null\nfor a; do last=$a; done\ncase \"$last\" in\n"
      "  tsv) printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n' ;;\n"
      "  pdf) exit 1 ;;\n  *) echo 'Mira Tollan' ;;\nesac");
  SidecarProcess svc({.env = {{"PII_LEAK_GATE", "1"}, {"PATH", bin + ":" + ::getenv("PATH")}}});
  fs::create_directories(root.path("out"));

  Answer a = redact_file(svc, root.path("out").string());
  EXPECT_EQ(a.status, 422) << a.body.dump();
  EXPECT_EQ(a.body["detail"], kRefusal);
  EXPECT_EQ(listing(root.path("out").string()), "");

  const std::string id = start_job(svc, "Letter.pdf", leaky_pdf(), {{"items", kMira}});
  json st = wait_done(svc, id);
  EXPECT_EQ(st["stage"], "error");
  EXPECT_EQ(json::parse(st["error"].get<std::string>()), kRefusal);
  EXPECT_EQ(listing(staged_folder(svc, id)), "");
  Answer save = post_form(svc, "/jobs/" + id + "/save");
  EXPECT_EQ(save.status, 409) << save.body.dump();
  EXPECT_EQ(save.body["detail"]["code"], "nothing_to_save");
  // No scratch directory outlives its run.
  EXPECT_EQ(listing(svc.tmp()), "");
}

TEST(PdfLeakGate, APixelGateWithoutTesseractIsRefusedAsUnverifiable) {
  fixtures::TempDir root;
  const std::string bin = stand_in_bin(root.path().string(), "");
  SidecarProcess svc({.env = {{"PII_LEAK_GATE", "1"}, {"PATH", bin}}});
  fs::create_directories(root.path("out"));
  Answer a = redact_file(svc, root.path("out").string());
  EXPECT_EQ(a.status, 422) << a.body.dump();
  EXPECT_EQ(a.body["detail"]["code"], "internal");
  EXPECT_EQ(a.body["detail"]["detail"], "GateCannotVerify");
  EXPECT_THAT(svc.stderr_text(), HasSubstr("ERROR: tesseract could not be run ("));
  EXPECT_EQ(listing(root.path("out").string()), "");
  EXPECT_EQ(listing(svc.tmp()), "");
}

TEST(PdfLeakGate, ACoverRoundFixesWhatOnlyThePixelsShowAndTheCopyIsDelivered) {
  fixtures::TempDir root;
  SidecarProcess svc({.env = {{"PII_LEAK_GATE", "1"}}});
  fs::create_directories(root.path("out"));
  Answer a = redact_file(svc, root.path("out").string(), /*deep_gate=*/true);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["gate"]["ok"], true);
  EXPECT_EQ(a.body["gate"]["ran"], true);
  EXPECT_EQ(a.body["gate"]["pixel_checked"], true);
  const std::string copy = a.body["saved_path"];
  EXPECT_THAT(platform::run_process({"pdftotext", copy, "-"}).out, Not(HasSubstr("Tollan")));
  EXPECT_THAT(platform::run_process({"qpdf", "--json", "--json-stream-data=none", copy}).out, Not(HasSubstr("Tollan")));
  const std::string pixels = one_thread_ocr(copy);
  EXPECT_THAT(pixels, Not(HasSubstr("Tollan")));
  EXPECT_THAT(pixels, HasSubstr("Statement of account"));

  // The same through a job: the covered copy is staged and delivered.
  const std::string id = start_job(svc, "Letter.pdf", leaky_pdf(), {{"items", kMira}, {"deep_gate", "true"}});
  json st = wait_done(svc, id, std::chrono::seconds(120));
  EXPECT_EQ(st["stage"], "done") << st.dump();
  EXPECT_EQ(st["summary"]["gate"]["ran"], true) << st.dump();
  EXPECT_THAT(listing(staged_folder(svc, id)), HasSubstr("Letter (redacted).pdf"));
  Answer save = post_form(svc, "/jobs/" + id + "/save");
  ASSERT_EQ(save.status, 200) << save.body.dump();
}

TEST(PdfLeakGate, RecoveryBoxesWhatTheOnDeviceOcrMisreadOnAScan) {
  // The on-device OCR reads at 40 dpi: the large print (the name among it, so
  // it is redacted) but not the small print; tesseract's recovery reads that.
  fixtures::TempDir root;
  SidecarProcess svc({.env = {{"PII_LEAK_GATE", "1"}, {"VISION_DPI", "40"}}});
  fs::create_directories(root.path("out"));
  platform::RgbImage scan(1700, 900);
  const auto big = platform::TrueTypeFont::fallback(90), small = platform::TrueTypeFont::fallback(36);
  platform::draw_text(scan, 120, 80, "STATEMENT OF ACCOUNT", big, {0, 0, 0});
  platform::draw_text(scan, 120, 250, "FOR THE YEAR ENDED", big, {0, 0, 0});
  platform::draw_text(scan, 120, 420, "MIRA TOLLAN", big, {0, 0, 0});
  platform::draw_text(scan, 120, 650, "Paid to Mira Tollan", small, {0, 0, 0});
  Answer a = answer_of(svc.client().Post("/redact_file", FormItems{
                                                             {"items", kMira, "", ""},
                                                             {"save_dir", root.path("out").string(), "", ""},
                                                             {"file", platform::image_pdf(scan, 200), "Scan.pdf", ""},
                                                         }));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["gate"]["pixel_checked"], true);
  const std::string pixels = one_thread_ocr(a.body["saved_path"]);
  EXPECT_THAT(pixels, Not(HasSubstr("Tollan")));
  EXPECT_THAT(pixels, HasSubstr("STATEMENT"));
}

// A tesseract that boxes nothing and takes a minute over every gate page: a
// job must stop while the pixel gate waits, and a service told to stop must
// not leave the unredacted upload of a run still checking behind.
TEST(PdfLeakGate, ASlowPixelGateStopsOnCancelAndOnSigterm) {
  fixtures::TempDir root;
  const std::string bin = stand_in_bin(
      root.path().string(),
      "cat >/dev/null\nfor a; do last=$a; done\ncase \"$last\" in\n"
      "  tsv) printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n' ;;\n"
      "  pdf) exit 1 ;;\n  *) sleep 40 ;;\nesac");
  SidecarProcess svc({.env = {{"PII_LEAK_GATE", "1"}, {"PATH", bin + ":" + ::getenv("PATH")}}});
  const auto in_gate = [&](const std::string& id) {
    return eventually(
        [&] {
          const json p = job_status(svc, id)["progress"];
          return p.is_object() && p["phase"] == "gate";
        },
        std::chrono::seconds(60));
  };

  const std::string id = start_job(svc, "Letter.pdf", leaky_pdf(), {{"items", kMira}, {"deep_gate", "true"}});
  ASSERT_TRUE(in_gate(id)) << job_status(svc, id).dump();
  ASSERT_EQ(post_form(svc, "/jobs/" + id + "/cancel").status, 200);
  json st = wait_done(svc, id, std::chrono::seconds(10));
  EXPECT_EQ(st["stage"], "cancelled") << st.dump();
  EXPECT_TRUE(eventually([&] { return listing(svc.tmp()).empty(); }, std::chrono::seconds(5))) << listing(svc.tmp());

  const std::string second = start_job(svc, "Letter.pdf", leaky_pdf(), {{"items", kMira}, {"deep_gate", "true"}});
  ASSERT_TRUE(in_gate(second));
  EXPECT_NE(listing(svc.tmp()), "");
  EXPECT_EQ(svc.terminate(), 0);
  EXPECT_EQ(listing(svc.tmp()), "");
}

// A scanned letter whose account lines are printed faint: one at 60 % grey
// and broken by toner drop-out, which the reader misreads ("Mira Tolan"),
// one lighter still, which it does not read at all. The name the user
// supplied must not show in the copy, in either mode, with the gate on or
// off; a copy that cannot be made clean is withheld, naming the leak.
std::string faint_scan() {
  platform::RgbImage scan(2550, 1650);  // 8.5 x 5.5 in at 300 dpi
  const auto body = platform::TrueTypeFont::fallback(42);
  platform::draw_text(scan, 150, 150, "Statement of account for the period ended 30 June", body, {0, 0, 0});
  platform::draw_text(scan, 150, 300, "Please retain this notice for your records", body, {0, 0, 0});
  platform::RgbImage line(2300, 80);
  platform::draw_text(line, 0, 10, "Account holder Mira Tollan", platform::TrueTypeFont::fallback(32), {100, 100, 100});
  std::mt19937 rng(7);
  for (int y = 0; y < line.height; ++y)
    for (int x = 0; x < line.width; ++x) {
      std::uint8_t* p = line.at(x, y);
      if (p[0] < 250 && rng() % 100 < 45) p[0] = p[1] = p[2] = 255;
      std::copy_n(p, 3, scan.at(150 + x, 450 + y));
    }
  platform::draw_text(scan, 150, 600, "Joint holder Mira Tollan", platform::TrueTypeFont::fallback(30), {150, 150, 150});
  platform::draw_text(scan, 150, 750, "Closing balance as shown overleaf", body, {0, 0, 0});
  platform::draw_text(scan, 150, 900, "Thank you for banking with us", body, {0, 0, 0});
  return platform::image_pdf(scan, 300);
}

// What a careful reader makes of a PDF's pixels: 300 dpi grey, adaptive
// thresholding that keeps faint strokes, text looked for anywhere.
std::string careful_ocr(const std::string& pdf) {
  fixtures::TempDir dir;
  platform::run_process({"pdftoppm", "-r", "300", "-gray", "-png", pdf, (dir.path() / "p").string()});
  platform::ProcessOptions opt;
  opt.env = {{"OMP_THREAD_LIMIT", "1"}};
  std::string out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    out += platform::run_process({"tesseract", e.path().string(), "stdout", "--psm", "11", "-c", "thresholding_method=2"},
                                 {}, opt)
               .out;
  return out;
}

TEST(PdfLeakGate, AFaintLineIsCoveredOrTheCopyWithheldInBothModesGateOnAndOff) {
  fixtures::TempDir root;
  // The readback sees the name on the scan itself, so it can see it in a copy.
  fixtures::write_file(root.path("faint.pdf"), faint_scan());
  const std::string original = careful_ocr(root.path("faint.pdf").string());
  ASSERT_THAT(original, HasSubstr("Tollan")) << original;
  for (const bool gate : {true, false}) {
    SidecarProcess svc(gate ? Options{.env = {{"PII_LEAK_GATE", "1"}}} : Options{});
    for (const std::string mode : {"tag", "pseudo"}) {
      SCOPED_TRACE(mode + (gate ? " gate on" : " gate off"));
      const std::string out = root.path(mode + (gate ? "_on" : "_off")).string();
      fs::create_directories(out);
      Answer a = answer_of(svc.client().Post("/redact_file", FormItems{
                                                                 {"items", kMira, "", ""},
                                                                 {"mode", mode, "", ""},
                                                                 {"save_dir", out, "", ""},
                                                                 {"file", faint_scan(), "Faint.pdf", ""},
                                                             }));
      if (a.status == 422) {
        EXPECT_EQ(a.body["detail"], kRefusal);
        EXPECT_EQ(listing(out), "");
        continue;
      }
      ASSERT_EQ(a.status, 200) << a.body.dump();
      EXPECT_EQ(a.body["gate"]["ran"], gate);
      const std::string pixels = careful_ocr(a.body["saved_path"]);
      EXPECT_THAT(pixels, Not(HasSubstr("Tollan"))) << pixels;
      EXPECT_THAT(pixels, Not(HasSubstr("Tolan"))) << pixels;
      EXPECT_THAT(pixels, HasSubstr("Statement")) << pixels;
    }
  }
}

TEST(PdfLeakGate, GateOffDeliversWithoutRereading) {
  fixtures::TempDir root;
  SidecarProcess svc;  // the service gets only the environment it is given: no PII_LEAK_GATE
  fs::create_directories(root.path("out"));
  Answer a = redact_file(svc, root.path("out").string());
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["gate"]["ok"], true);
  EXPECT_EQ(a.body["gate"]["ran"], false);  // nothing re-read the copy
  EXPECT_EQ(a.body["gate"]["pixel_checked"], false);
  EXPECT_TRUE(fs::exists(a.body["saved_path"].get<std::string>()));
  // A job says the same in its status and its result.
  const std::string id = start_job(svc, "Letter.pdf", leaky_pdf(), {{"items", kMira}});
  const json st = wait_done(svc, id);
  ASSERT_EQ(st["stage"], "done") << st.dump();
  EXPECT_EQ(st["summary"]["gate"]["ran"], false);
  EXPECT_EQ(get(svc, "/jobs/" + id + "/result").body["gate"]["ran"], false);
}

}  // namespace
}  // namespace sidecar::e2e
