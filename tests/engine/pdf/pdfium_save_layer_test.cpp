// Saving with the searchable text layer on (the default): tesseract reads the
// redacted page images back, on CHECK_WORKERS threads. Small pages keep the
// reads quick.
#include "engine/pdf/pdfium_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "engine/pdf/pdf_ocr_layer.h"
#include "pdf_fixtures.h"
#include "platform/subprocess.h"

namespace engine::pdf {
namespace {

using fixtures::PageSpec;
using fixtures::text_op;

PageSpec letter(const std::string& name, const std::string& number) {
  PageSpec p;
  p.media = {0, 0, 420, 160};
  p.content = text_op(20, 110, 20, "Dear " + name + ",") + text_op(20, 60, 20, "account " + number + " is closed");
  return p;
}

const std::set<std::u32string> kSurroundings = {U"Dear", U"account", U"is", U"closed"};

struct Abort {};

class PdfiumLayerTest : public ::testing::Test {
 protected:
  void TearDown() override { detail::set_check_workers(0); }

  // Opens the pages, boxes every word but the surroundings, and saves with `workers` readers; returns the copy's bytes.
  std::string boxed_copy(const std::vector<PageSpec>& pages, int workers, std::vector<std::string>* seal = nullptr,
                         bool abort = false) {
    const auto in = dir_.path("in.pdf");
    fixtures::write_file(in, fixtures::build_pdf({.pages = pages}));
    auto doc = open_doc(in.string());
    for (int p = 0; p < doc->page_count(); ++p) {
      std::vector<Box> boxes;
      for (const WordTuple& w : doc->page_words(p))
        if (!kSurroundings.count(w.word)) boxes.push_back(Box{{w.x0 - 1, w.y0 - 1, w.x1 + 1, w.y1 + 1}, {0, 0, 0}, std::nullopt});
      doc->redact_boxes(p, boxes);
      doc->apply_page(p);
    }
    detail::set_check_workers(workers);
    const auto out = dir_.path("out" + std::to_string(workers) + ".pdf");
    doc->save(out.string(), [&](std::string_view phase, int done, int total) {
      if (seal) seal->push_back(std::string(phase) + " " + std::to_string(done) + "/" + std::to_string(total));
      if (abort && done > 0) throw Abort{};
    });
    return fixtures::read_file(out);
  }

  std::lock_guard<std::recursive_mutex> lock_{PDFIUM_LOCK};
  fixtures::TempDir dir_;
};

TEST_F(PdfiumLayerTest, CopyIsSearchableExceptForTheValues) {
  ASSERT_TRUE(pdfium_settings().TEXT_LAYER);
  const std::string bytes = boxed_copy({letter("Jane Citizen", "12345678")}, 1);
  fixtures::write_file(dir_.path("copy.pdf"), bytes);
  const auto r = platform::run_process({"pdftotext", dir_.path("copy.pdf").string(), "-"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Dear"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closed"), std::string::npos) << r.out;
  for (const char* value : {"Jane", "Citizen", "1234", "5678"}) EXPECT_EQ(r.out.find(value), std::string::npos) << r.out;
}

// The reads run side by side but the pages are assembled in order: the copy
// does not depend on the number of workers, and "seal" counts every page.
TEST_F(PdfiumLayerTest, ParallelReadsGiveTheSameBytes) {
  const std::vector<PageSpec> pages = {letter("Jane Citizen", "12345678"), letter("Ann Lee", "87654321"),
                                       letter("Jane Citizen", "11112222"), letter("Ann Lee", "33334444"),
                                       letter("Jane Citizen", "55556666")};
  std::vector<std::string> seal1, seal4;
  const std::string one = boxed_copy(pages, 1, &seal1);
  const std::string four = boxed_copy(pages, 4, &seal4);
  EXPECT_EQ(one, four);
  EXPECT_EQ(seal1, (std::vector<std::string>{"seal 0/5", "seal 1/5", "seal 2/5", "seal 3/5", "seal 4/5", "seal 5/5"}));
  ASSERT_GE(seal4.size(), 2u);
  EXPECT_EQ(seal4.front(), "seal 0/5");
  EXPECT_EQ(seal4.back(), "seal 5/5");
  EXPECT_TRUE(std::is_sorted(seal4.begin(), seal4.end()));
}

// A tesseract that fails leaves image-only pages, and the save goes on.
TEST_F(PdfiumLayerTest, FailingTesseractGivesImagePages) {
  const auto bin = dir_.path("bin");
  std::filesystem::create_directories(bin);
  fixtures::write_file(bin / "tesseract", "#!/bin/sh\ncat >/dev/null\necho 'usage: tesseract' >&2\nexit 1\n");
  std::filesystem::permissions(bin / "tesseract", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const std::string bytes = boxed_copy({letter("Jane Citizen", "12345678"), letter("Ann Lee", "87654321")}, 2);
  ::setenv("PATH", path.c_str(), 1);
  fixtures::write_file(dir_.path("copy.pdf"), bytes);
  const auto r = platform::run_process({"pdftotext", dir_.path("copy.pdf").string(), "-"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find_first_not_of(" \n\f"), std::string::npos) << r.out;
  const auto q = platform::run_process({"qpdf", "--show-npages", dir_.path("copy.pdf").string()});
  EXPECT_EQ(q.out, "2\n");
}

// An abort while pages are being read leaves nothing at the path.
TEST_F(PdfiumLayerTest, AbortWhileReadingWritesNothing) {
  const std::vector<PageSpec> pages(6, letter("Jane Citizen", "12345678"));
  EXPECT_THROW(boxed_copy(pages, 2, nullptr, true), Abort);
  EXPECT_FALSE(std::filesystem::exists(dir_.path("out2.pdf")));
}

}  // namespace
}  // namespace engine::pdf
