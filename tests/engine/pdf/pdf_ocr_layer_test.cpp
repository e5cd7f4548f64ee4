/*
 * Turns small drawn pictures into searchable PDFs with image_to_searchable_pdf and checks the
 * bytes, the recorded resolution and the warnings that come back. Two cases run the real tesseract
 * and read its PDF with pdfinfo and pdftotext; the others put a shell script of that name on PATH,
 * so arguments, exit codes and delays are under the test's control. A failed run must give an
 * empty optional plus one exact line on stderr, so stderr capture has to start before the call.
 * PATH is shared by the whole process, and the fixture puts it back after each case.
 */
#include "engine/pdf/pdf_ocr_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/image.h"
#include "platform/subprocess.h"

namespace engine::pdf {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A file that was never written reads as an empty string, so a script that did not run shows up as
// a failed comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The 1200 x 300 size is part of the first test: it fixes the page size that pdfinfo is expected
// to report.
platform::RgbImage text_image(const std::string& text) {
  platform::RgbImage image(1200, 300);
  platform::draw_text(image, 80, 100, text, platform::TrueTypeFont::fallback(60), {0, 0, 0});
  return image;
}

// PATH with a folder of stand-in programs in front (or instead) for one test.
class FakeTesseract : public testing::Test {
 protected:
  // mkdtemp overwrites the X's in place, so the template has to be a writable array. PATH is saved
  // here, before install or a test changes it.
  void SetUp() override {
    char tmpl[] = "/tmp/ocr_layer_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_path_ = ::getenv("PATH");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // PATH no longer names the folder by the time it is deleted.
    fs::remove_all(dir_);
  }
  // Installs `body` as a shell script named tesseract and puts it first on PATH.
  void install(const std::string& body) {
    fs::path p = dir_ / "tesseract";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  // Holds the script and whatever the script records, so a test can read the files back after the
  // call.
  fs::path dir_;
  std::string old_path_;
};

TEST(ImageToSearchablePdf, RealTesseractWritesAOnePagePdfWithItsText) {
  std::optional<std::string> pdf = image_to_searchable_pdf(text_image("HELLO SEARCHABLE WORLD"), 150);
  ASSERT_TRUE(pdf);
  // Fatal, because the tools below would otherwise be fed something that is no PDF.
  ASSERT_EQ(pdf->compare(0, 4, "%PDF"), 0);
  // The PDF goes in through standard input, which is what the "-" argument asks pdfinfo to read.
  platform::ProcessResult info = platform::run_process({"pdfinfo", "-"}, *pdf);
  EXPECT_THAT(info.out, testing::ContainsRegex("Pages: +1\n"));
  // 1200 x 300 pixels at 150 dpi is 576 x 144 points.
  EXPECT_THAT(info.out, HasSubstr("576 x 144 pts"));
  platform::ProcessResult text = platform::run_process({"pdftotext", "-", "-"}, *pdf);
  EXPECT_THAT(text.out, HasSubstr("HELLO SEARCHABLE WORLD"));
}

TEST(ImageToSearchablePdf, WordsUnderBoxesStayOutOfTheLayer) {
  platform::RgbImage image(1200, 400);
  platform::TrueTypeFont font = platform::TrueTypeFont::fallback(60);
  platform::draw_text(image, 80, 60, "VISIBLE HEADING", font, {0, 0, 0});
  platform::draw_text(image, 80, 240, "SECRET NAME", font, {0, 0, 0});
  // Painted after the text, so the name's pixels are gone before tesseract sees the picture. The
  // rectangle starts 20 pixels left of and above the point where the name is drawn.
  platform::fill_rect(image, 60, 220, 1000, 330, {0, 0, 0});
  std::optional<std::string> pdf = image_to_searchable_pdf(image, 150);
  ASSERT_TRUE(pdf);
  platform::ProcessResult text = platform::run_process({"pdftotext", "-", "-"}, *pdf);
  EXPECT_THAT(text.out, HasSubstr("VISIBLE HEADING"));
  EXPECT_THAT(text.out, testing::Not(HasSubstr("SECRET")));
  EXPECT_THAT(text.out, testing::Not(HasSubstr("NAME")));
}

TEST_F(FakeTesseract, ArgumentsEnvironmentAndRecordedResolution) {
  // The script saves its arguments, the thread limit and its input to three files, then prints a
  // fake PDF. In a printf format %% stands for one percent sign, so the output starts with %PDF.
  install("echo \"$@\" > " + (dir_ / "args").string() + "\necho \"$OMP_THREAD_LIMIT\" > " +
          (dir_ / "omp").string() + "\ncat > " + (dir_ / "png").string() + "\nprintf '%%PDF-1.5 fake'");
  std::optional<std::string> pdf = image_to_searchable_pdf(platform::RgbImage(40, 20), 199.7);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(*pdf, "%PDF-1.5 fake");
  // The argument is cut to a whole number, 199.7 to 199, while the PNG keeps the finer value
  // checked below.
  EXPECT_EQ(read_file(dir_ / "args"), "stdin stdout --dpi 199 pdf\n");
  EXPECT_EQ(read_file(dir_ / "omp"), "1\n");
  // The PNG records 199.7 dpi as pixels per metre (pHYs, unit 1).
  std::string png = read_file(dir_ / "png");
  auto at = png.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  // PNG integers are big-endian. Going through uint8_t first stops bytes above 127 from being
  // sign-extended where char is signed.
  auto u32 = [&](std::size_t i) {
    return (unsigned(uint8_t(png[i])) << 24) | (unsigned(uint8_t(png[i + 1])) << 16) |
           (unsigned(uint8_t(png[i + 2])) << 8) | unsigned(uint8_t(png[i + 3]));
  };
  // The match is on the chunk's type, so its data starts 4 bytes on: horizontal density, vertical
  // density at 8, the unit at 12. 199.7 / 0.0254 is 7862.2, stored as 7862.
  EXPECT_EQ(u32(at + 4), unsigned(std::lround(199.7 / 0.0254)));
  EXPECT_EQ(u32(at + 8), unsigned(std::lround(199.7 / 0.0254)));
  EXPECT_EQ(png[at + 12], 1);
}

TEST_F(FakeTesseract, EveryFailureWarnsAndGivesNothing) {
  struct Case {
    const char* name;
    std::string script;
    std::string warning;
  };
  // Longer than the 200 characters the warning keeps. The script puts two spaces in front, and the
  // expected text still has 200 u's, so trimming comes before cutting.
  std::string usage(300, 'u');
  const Case cases[] = {
      {"usage and exit 1", "cat >/dev/null; printf '  " + usage + "\\n' >&2; exit 1",
       "WARN: tesseract failed building the text layer (exit 1) — redacted page kept as an image; "
       "redaction itself is unaffected. " +
           usage.substr(0, 200) + "\n"},
      {"invalid UTF-8 in stderr", "cat >/dev/null; printf 'bad \\377 byte' >&2; exit 2",
       "WARN: tesseract failed building the text layer (exit 2) — redacted page kept as an image; "
       "redaction itself is unaffected. bad \xEF\xBF\xBD byte\n"},
      {"not a PDF", "cat >/dev/null; echo hello",
       "WARN: tesseract wrote no text layer — redacted page kept as an image; redaction itself is "
       "unaffected.\n"},
      {"empty output", "exit 0",
       "WARN: tesseract wrote no text layer — redacted page kept as an image; redaction itself is "
       "unaffected.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same script file; the next call picks up the new body.
    install(c.script);
    testing::internal::CaptureStderr();
    std::optional<std::string> pdf = image_to_searchable_pdf(platform::RgbImage(40, 20), 72);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_FALSE(pdf);
  }
}

// ctest runs this case with PII_TESS_TIMEOUT_S=3. The limit is read once per
// process and holds for every tesseract run, so the cases with the real
// tesseract, which a busy machine can slow past a few seconds, keep the default.
TEST_F(FakeTesseract, TimeOutKillsTheRun) {
  if (TESS_TIMEOUT_S() != 3) GTEST_SKIP() << "needs PII_TESS_TIMEOUT_S=3 in its environment";
  // exec makes sleep take the shell's place, so killing the child ends the sleep itself and leaves
  // no grandchild holding the output pipe open.
  install("exec sleep 60");
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  std::optional<std::string> pdf = image_to_searchable_pdf(platform::RgbImage(40, 20), 72);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARN: tesseract took over 3s building the text layer — redacted page kept as an image; "
            "redaction itself is unaffected.\n");
  EXPECT_FALSE(pdf);
  // Well above the 3 second limit to allow for a slow machine, yet half of the script's 60
  // seconds, so waiting for the script to finish would fail.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(FakeTesseract, MissingProgramNamesTheSystemError) {
  ::setenv("PATH", dir_.c_str(), 1);  // an empty folder: no tesseract anywhere
  testing::internal::CaptureStderr();
  std::optional<std::string> pdf = image_to_searchable_pdf(platform::RgbImage(40, 20), 72);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(pdf);
  // The program never started, so the message carries the system's error text and no exit code.
  EXPECT_EQ(err,
            "WARN: tesseract could not be run (No such file or directory: 'tesseract') — redacted page "
            "kept as an image (no selectable text layer); redaction itself is unaffected.\n");
}

TEST(EnvInt, WholeNumbersOrTheDefaultWithAWarning) {
  struct Case {
    const char* value;
    int want;
    bool warns;
  };
  // Unset and empty both mean the default without a warning, and spaces around a number are
  // accepted. "1.5" is refused, not cut to 1.
  const Case cases[] = {{nullptr, 120, false}, {"", 120, false}, {"45", 45, false},
                        {" 7 ", 7, false},     {"abc", 120, true}, {"1.5", 120, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("ENV_INT_TEST", c.value, 1);
    } else {
      ::unsetenv("ENV_INT_TEST");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(detail::env_int("ENV_INT_TEST", 120), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.warns ? "WARN: ENV_INT_TEST is not a whole number of seconds — using 120\n" : "");
  }
  ::unsetenv("ENV_INT_TEST");
}

}  // namespace
}  // namespace engine::pdf
