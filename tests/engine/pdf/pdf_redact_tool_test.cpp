// build/bin/pdf-redact over small PDFs made here: its flags, output files,
// printed lines and exit statuses, with and without the leak gate. The tool
// proposes by itself (the tiny test model, the nets, the organisation
// detector), so the values here are ones the nets find: an e-mail address.
// Outputs are read back with pdftotext and tesseract.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/subprocess.h"
#include "platform/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// The tests start the built binary as a child process, so they judge it only by its exit status,
// its two output streams and the files it leaves. SIDECAR_BIN_DIR has to be defined by the build.
const std::string kTool = std::string(SIDECAR_BIN_DIR) + "/pdf-redact";
// Stands once in digital.pdf and once in scan.pdf, hence the counts of 1 in the expected lines.
// Several expectations and the fake tesseract script spell the address out again, so a change here
// must be repeated there.
const std::string kEmail = "mira.tollan@example.com";

// GoogleTest builds a new fixture for each test, so SetUp writes the model and the three inputs
// anew before each test body.
class PdfRedactTool : public testing::Test {
 protected:
  void SetUp() override {
    platform::write_tiny_model(dir_.path("model").string());
    fixtures::PageSpec page;
    page.media = {0, 0, 612, 200};
    page.content = fixtures::text_op(40, 150, 12, "Tax statement for the financial year") +
                   fixtures::text_op(40, 120, 12, "Questions to " + kEmail + " please");
    fixtures::write_file(dir_.path("digital.pdf"), fixtures::build_pdf({.pages = {page}}));
    // Keeps the page size and replaces only the content, so clean.pdf differs from digital.pdf by
    // its words alone.
    fixtures::PageSpec clean = page;
    clean.content = fixtures::text_op(40, 150, 12, "The quick brown fox jumps over the lazy dog");
    fixtures::write_file(dir_.path("clean.pdf"), fixtures::build_pdf({.pages = {clean}}));
    // Here the address is drawn as pixels, not with a text operator as in digital.pdf, so the same
    // value reaches the tool in a second form.
    platform::RgbImage scan(1400, 500);
    platform::draw_text(scan, 60, 80, "Tax statement for the year", platform::TrueTypeFont::fallback(56), {0, 0, 0});
    platform::draw_text(scan, 60, 240, "Questions to " + kEmail, platform::TrueTypeFont::fallback(56), {0, 0, 0});
    fixtures::write_file(dir_.path("scan.pdf"), platform::image_pdf(scan, 200));
    // Stays empty until stand_in() writes a script into it. The last test relies on that and uses
    // the empty directory as its whole PATH.
    fs::create_directories(dir_.path("bin"));
  }

  platform::ProcessResult run(const std::vector<std::string>& args,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions opt;
    // The entries given override these defaults.
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"FT_MODEL", dir_.path("model").string()}, {"FT_MAXTOK", "8"}, {"OMP_THREAD_LIMIT", "1"}})
      if (std::none_of(env.begin(), env.end(), [&](const auto& e) { return e.first == k; })) opt.env.push_back({k, v});
    opt.env.insert(opt.env.end(), env.begin(), env.end());
    opt.timeout = std::chrono::minutes(3);
    return platform::run_process(argv, {}, opt);
  }
  // Only joins the path and checks nothing, so it also serves for outputs not yet written and for
  // the deliberately absent missing.pdf.
  std::string in(const std::string& name) const { return dir_.path(name).string(); }
  // A stand-in tesseract first on PATH.
  std::pair<std::string, std::string> stand_in(const std::string& body) {
    const fs::path p = dir_.path("bin") / "tesseract";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // script is complete before it is made executable and run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return {"PATH", dir_.path("bin").string() + ":" + ::getenv("PATH")};
  }
  fixtures::TempDir dir_;
};

TEST_F(PdfRedactTool, UsageErrorsEndWithStatusOne) {
  // The input does not exist either, yet stderr must hold the flag message and nothing else: flags
  // are checked before the file is opened.
  platform::ProcessResult r = run({"--bogus", in("missing.pdf")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "ERROR: unknown flag '--bogus' (known: ['--deep-gate', '--ocr', '--out', '--pdf-only', '--preview', "
            "'--pseudo', '--text-only'])\n");
  r = run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("usage: pdf-redact"));
  // An unreadable input must end with a status other than 0 and 1, which sets it apart from a
  // usage error. The exact number is left open.
  r = run({in("missing.pdf")});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("ERROR: "));
}

TEST_F(PdfRedactTool, GateOffDeliversBesideTheInputAndSaysItWasNotReverified) {
  platform::ProcessResult r = run({in("digital.pdf")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // With no --out the results land beside the input. The record's name is the PDF's name plus
  // ".json".
  const std::string pdf = in("digital.student.redacted.pdf"), md = in("digital.student.pdftext.redacted.md"),
                    js = in("digital.student.redacted.pdf.json");
  EXPECT_THAT(r.out, HasSubstr("leak gate DISABLED (detect-and-trust)"));
  // One unbroken string, so it fixes the order of the lines as well: Markdown, counts, PDF,
  // record, then the delivery notice.
  EXPECT_THAT(r.out, HasSubstr("wrote -> " + md + "\nredacted 1 spans (1 boxes) across 1 values\nwrote -> " + pdf +
                               "\nwrote -> " + js +
                               "\ndelivered 1 redacted value(s) \u2014 NOT re-verified (leak gate disabled; "
                               "PII_LEAK_GATE=1 to verify the output)\n"));
  const json record = json::parse(fixtures::read_file(js));
  // Compares the whole object, so one extra redacted value fails the test just as a missing one
  // would.
  EXPECT_EQ(record["redacted"], json::parse(R"({"mira.tollan@example.com": {"type": "EMAIL", "count": 1}})"));
  EXPECT_TRUE(record["dropped"].is_array());
  EXPECT_THAT(fixtures::read_file(md), HasSubstr("Questions to [EMAIL] please"));
  const std::string text = platform::run_process({"pdftotext", pdf, "-"}).out;
  // Looks for a fragment, so an address that was only partly removed fails too.
  EXPECT_THAT(text, Not(HasSubstr("tollan")));
}

TEST_F(PdfRedactTool, GateOnPassesOnDigitalAndScannedCopies) {
  for (const std::string stem : {"digital", "scan"}) {
    SCOPED_TRACE(stem);
    // The flags follow the input here and precede it in other tests, so both orders must parse.
    // Nothing here creates "out", which leaves that to the tool.
    platform::ProcessResult r = run({in(stem + ".pdf"), "--pseudo", "--pdf-only", "--out", in("out")},
                                    {{"PII_LEAK_GATE", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("re-OCR pixel gate ..."));
    EXPECT_THAT(r.out, HasSubstr("leak gate: PASS \u2014 0 of 1 redacted values survive (text + pixel)\n"));
    EXPECT_TRUE(fs::exists(in("out/" + stem + ".student.pseudonymized.pdf")));
    EXPECT_TRUE(fs::exists(in("out/" + stem + ".student.pseudonymized.pdf.json")));
    EXPECT_FALSE(fs::exists(in("out/" + stem + ".student.pdftext.pseudonymized.md")));
  }
}

TEST_F(PdfRedactTool, TextOnlyLeavesNoPdfAndPreviewWritesPrivatePictures) {
  platform::ProcessResult r = run({"--text-only", in("digital.pdf")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The record is still written and still named after the PDF, though that PDF must not exist.
  EXPECT_THAT(r.out, HasSubstr("wrote -> " + in("digital.student.redacted.pdf.json") + "\n"));
  EXPECT_FALSE(fs::exists(in("digital.student.redacted.pdf")));
  EXPECT_TRUE(fs::exists(in("digital.student.pdftext.redacted.md")));

  r = run({"--preview", in("digital.pdf"), "--out", in("p")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const std::string which : {"before", "after"}) {
    const std::string png = in("p/digital.preview.p1." + which + ".png");
    EXPECT_THAT(r.out, HasSubstr("preview -> " + png + "\n"));
    struct stat st{};
    ASSERT_EQ(::stat(png.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, read and write for
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Without a student model the tool proposes as the service does: the
// built-in tagger and the context rules find the account holder's name.
TEST_F(PdfRedactTool, WithoutAStudentModelTheServicesDetectorsPropose) {
  fixtures::PageSpec page;
  page.media = {0, 0, 612, 200};
  page.content = fixtures::text_op(40, 150, 12, "Account holder: Mira Tollan") +
                 fixtures::text_op(40, 120, 12, "Questions to " + kEmail + " please");
  fixtures::write_file(dir_.path("holder.pdf"), fixtures::build_pdf({.pages = {page}}));
  // This entry displaces run()'s default, so the tiny model written by SetUp is not handed to the
  // tool.
  platform::ProcessResult r = run({in("holder.pdf")}, {{"FT_MODEL", ""}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const json record = json::parse(fixtures::read_file(in("holder.student.redacted.pdf.json")));
  EXPECT_TRUE(record["redacted"].contains("Mira Tollan")) << record.dump();
  const std::string text = platform::run_process({"pdftotext", in("holder.student.redacted.pdf"), "-"}).out;
  // The search is case-sensitive, so the name ("Tollan") and the address ("tollan") each need
  // their own check.
  EXPECT_THAT(text, Not(HasSubstr("Tollan")));
  EXPECT_THAT(text, Not(HasSubstr("tollan")));
}

TEST_F(PdfRedactTool, VacuousRunEndsWithStatusTwo) {
  // The gate is not switched on here, yet a run that redacts nothing must still not end with 0.
  platform::ProcessResult r = run({in("clean.pdf")});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("leak gate: VACUOUS \u2014 0 values were redacted (is the document really PII-free? "
                               "verify manually before sharing)\n"));
}

// The leak is staged: the fake tesseract picks its answer by its last argument and reports the
// address for anything but "tsv" or "pdf", whatever the pixels show. It drains its input first, so
// the writer does not meet a closed pipe.
TEST_F(PdfRedactTool, LeaksQuarantineTheCopyAndWithholdTheValueUnlessAsked) {
  // A tesseract that always reads the address in the pixels, boxes nothing
  // (an empty word table) and writes no text layer.
  auto path = stand_in(
      "cat >/dev/null\nfor a; do last=$a; done\ncase \"$last\" in\n"
      "  tsv) printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n' ;;\n"
      "  pdf) exit 1 ;;\n"
      "  *) echo 'mail mira.tollan@example.com' ;;\nesac");
  const std::string leaked = in("digital.student.redacted.pdf.LEAKED");
  platform::ProcessResult r = run({in("digital.pdf")}, {{"PII_LEAK_GATE", "1"}, path});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nLEAK GATE FAILED \u2014 1 redacted value(s) survive; output quarantined -> " +
                               leaked + "\n  LEAK: EMAIL (value withheld \u2014 QUORV_DEBUG_LEAKS=1 to show)\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("tollan@")));
  EXPECT_TRUE(fs::exists(leaked));
  EXPECT_FALSE(fs::exists(in("digital.student.redacted.pdf")));

  // Runs in the same directory, with the first run's quarantined copy still there. The debug
  // variable changes the printed line, not the status.
  r = run({in("digital.pdf")}, {{"PII_LEAK_GATE", "1"}, {"QUORV_DEBUG_LEAKS", "1"}, path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("  LEAK: 'mira.tollan@example.com' (EMAIL)\n"));
}

TEST_F(PdfRedactTool, PixelGateWithoutTesseractEndsWithStatusOne) {
  // The tool itself still starts because kTool contains a directory, so PATH is not searched for
  // it. A gate that cannot run counts as failed: the finished copy is kept under the .LEAKED name
  // and nothing appears under the delivery name.
  platform::ProcessResult r = run({in("digital.pdf")}, {{"PII_LEAK_GATE", "1"}, {"PATH", dir_.path("bin").string()}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("ERROR: tesseract could not be run ("));
  EXPECT_TRUE(fs::exists(in("digital.student.redacted.pdf.LEAKED")));
  EXPECT_FALSE(fs::exists(in("digital.student.redacted.pdf")));
}

}  // namespace
