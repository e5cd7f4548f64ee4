// The MuPDF parity backend against the shipped PDFium backend, in one process.
#include "engine/pdf/mupdf_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_redact.h"
#include "engine/pdf/pdf_text.h"
#include "platform/subprocess.h"
#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

using fixtures::build_pdf;
using fixtures::PageSpec;
using fixtures::TempDir;
using fixtures::text_op;
using fixtures::write_file;

// The page's words in reading order (each backend lists them in an order of
// its own; the text rendition sorts them by row and x).
std::string words_of(PdfDoc& doc, int pno) {
  auto words = doc.page_words(pno);
  std::stable_sort(words.begin(), words.end(), [](const WordTuple& a, const WordTuple& b) {
    if (std::abs(a.y1 - b.y1) > 3) return a.y1 < b.y1;
    return a.x0 < b.x0;
  });
  std::string out;
  for (const WordTuple& w : words) out += platform::to_utf8(w.word) + " ";
  return out;
}

// Opens `path` with the backend PII_PDF_BACKEND names, under the lock.
std::unique_ptr<PdfDoc> open_with(const std::string& backend, const std::string& path) {
  setenv("PII_PDF_BACKEND", backend.c_str(), 1);
  std::lock_guard lock(PDFIUM_LOCK);
  auto doc = open_pdf(path);
  unsetenv("PII_PDF_BACKEND");
  return doc;
}

class MupdfBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    enable_mupdf_backend();
    PageSpec a;
    a.content = text_op(72, 700, 12, "Statement for Jane Citizen") + text_op(72, 680, 12, "Account 12345678");
    PageSpec b;
    b.rotate = 90;
    b.content = text_op(72, 700, 12, "Second page text of it");
    write_file(dir_.path("a.pdf"), build_pdf({.pages = {a, b}}));
  }
  std::string path() const { return dir_.path("a.pdf").string(); }
  TempDir dir_;
};

TEST_F(MupdfBackend, ReadsAndRendersWhatPdfiumReads) {
  auto mu = open_with("mupdf", path());
  auto pf = open_with("pdfium", path());
  std::lock_guard lock(PDFIUM_LOCK);
  ASSERT_EQ(mu->page_count(), 2);
  ASSERT_EQ(pf->page_count(), 2);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(words_of(*mu, p), words_of(*pf, p));
    EXPECT_EQ(mu->page_rotation(p), pf->page_rotation(p));
    const PtPair ms = mu->page_size(p), ps = pf->page_size(p);
    EXPECT_NEAR(ms.x, ps.x, 0.5);
    EXPECT_NEAR(ms.y, ps.y, 0.5);
    // The same word lands on the same redaction-space rectangle.
    auto first = [](std::vector<WordTuple> ws) {
      return *std::min_element(ws.begin(), ws.end(), [](auto& a, auto& b) { return a.x0 + a.y0 < b.x0 + b.y0; });
    };
    const WordTuple mw = first(mu->page_words(p)), pw = first(pf->page_words(p));
    EXPECT_NEAR(mw.x0, pw.x0, 2.0);
    EXPECT_NEAR(mw.y1, pw.y1, 4.0);
    const auto mr = mu->render_page(p, 72), pr = pf->render_page(p, 72);
    EXPECT_EQ(mr->width(), pr->width());
    EXPECT_EQ(mr->height(), pr->height());
    EXPECT_TRUE(mu->page_has_ink(p, 72, INK_FLOOR));
  }
  // A pixel rectangle maps back to the word it shows.
  const auto r = mu->render_page(0, 144);
  const WordTuple w = mu->page_words(0).front();
  const Rect back = r->to_page(w.x0 * 2, w.y0 * 2, w.x1 * 2, w.y1 * 2);
  EXPECT_NEAR(back.x0, w.x0, 0.5);
  EXPECT_NEAR(back.y1, w.y1, 0.5);
}

TEST_F(MupdfBackend, BothBackendsFromTwoThreads) {
  std::vector<std::string> got(2);
  std::thread t1([&] {
    auto mu = open_with("mupdf", path());
    for (int i = 0; i < 5; ++i) got[0] = words_of(*mu, 0), mu->render_page(0, 100);
  });
  std::thread t2([&] {
    for (int i = 0; i < 5; ++i) {
      std::lock_guard lock(PDFIUM_LOCK);
      auto pf = open_pdf(path());
      got[1] = words_of(*pf, 0);
      pf->render_page(0, 100);
    }
  });
  t1.join();
  t2.join();
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], "Statement for Jane Citizen Account 12345678 ");
}

TEST_F(MupdfBackend, RedactionRemovesTheWordsAndSaves) {
  auto mu = open_with("mupdf", path());
  const auto words = mu->page_words(0);
  // Box "Jane Citizen" in tag mode and the account number in pseudo mode
  // (white with an empty text: still a redaction with a replacement).
  Rect name{words[2].x0, words[2].y0, words[3].x1, words[3].y1};
  Rect acct{words[5].x0, words[5].y0, words[5].x1, words[5].y1};
  mu->redact_boxes(0, {Box{name, {0, 0, 0}, std::nullopt}, Box{acct, {1, 1, 1}, std::string()}});
  mu->apply_page(0);
  EXPECT_EQ(words_of(*mu, 0), "Statement for Account ");
  mu->rasterize_page(1, 72);
  EXPECT_EQ(mu->rasterised_pages(), std::set<int>{1});
  EXPECT_FALSE(mu->rasterized());
  EXPECT_EQ(words_of(*mu, 1), "");
  const std::string out = dir_.path("out.pdf").string();
  mu->save(out);
  auto again = open_with("mupdf", out);
  EXPECT_EQ(again->page_count(), 2);
  EXPECT_EQ(words_of(*again, 0), "Statement for Account ");
}

TEST_F(MupdfBackend, DamagedAndLockedFiles) {
  write_file(dir_.path("bad.pdf"), "%PDF-1.4 nothing else");
  EXPECT_THROW(open_with("mupdf", dir_.path("bad.pdf").string())->page_count(), std::runtime_error);
  fixtures::encrypt_file(dir_.path("a.pdf"), dir_.path("locked.pdf"), "secret");
  EXPECT_TRUE(open_with("mupdf", dir_.path("locked.pdf").string())->needs_pass());
}

// The whole pipeline on the parity backend: the value is gone from the copy
// as pdftotext reads it, the rest of the page keeps its text.
TEST_F(MupdfBackend, RunPdfRedactsThroughTheParityBackend) {
  for (const char* mode : {"tag", "pseudo"}) {
    SCOPED_TRACE(mode);
    setenv("PII_PDF_BACKEND", "mupdf", 1);
    PdfRunOptions opt;
    opt.mode = mode;
    opt.items = std::vector<ProposalItem>{{"Jane Citizen", "PERSON"}};
    opt.log = [](const std::string&) {};
    const std::string out = dir_.path(std::string(mode) + ".pdf").string();
    const PdfRunResult r = run_pdf(path(), out, opt);
    unsetenv("PII_PDF_BACKEND");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.n_redacted, 1);
    const auto text = platform::run_process({"pdftotext", out, "-"});
    EXPECT_EQ(text.out.find("Citizen"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Statement for"), std::string::npos) << text.out;
    // The turned second page has words enough to keep its text layer.
    EXPECT_NE(text.out.find("Second page text of it"), std::string::npos) << text.out;
  }
}

// A page shown turned (/Rotate 90) whose three words make it scan-like, so
// run_pdf reads it from its pixels. The recogniser finds it sideways, reads
// it at a further quarter turn, and orders the words along the line in the
// frame of that turned render: both backends must give the same words, in
// the same order, on the same redaction-space boxes (the MuPDF render once
// keyed them in the unturned frame and read "page Second text").
TEST_F(MupdfBackend, RotatedPageReadFromPixelsAlikeOnBothBackends) {
  PageSpec a;
  a.content = text_op(72, 700, 12, "Statement for Jane Citizen");
  PageSpec b;
  b.rotate = 90;
  b.content = text_op(72, 700, 18, "Second page text");
  write_file(dir_.path("turned.pdf"), build_pdf({.pages = {a, b}}));
  const std::string file = dir_.path("turned.pdf").string();
  auto mu = open_with("mupdf", file);
  auto pf = open_with("pdfium", file);
  std::lock_guard lock(PDFIUM_LOCK);
  const PdfText mt = extract_pdf_text(*mu, {1});
  const PdfText pt = extract_pdf_text(*pf, {1});
  EXPECT_EQ(platform::to_utf8(mt.text), "Statement for Jane Citizen\n\nSecond page text");
  EXPECT_EQ(mt.text, pt.text);
  ASSERT_EQ(mt.words.size(), pt.words.size());
  const std::vector<WordTuple> layer = pf->page_words(1);
  for (std::size_t i = 0; i < mt.words.size(); ++i) {
    SCOPED_TRACE(i);
    const Rect m = mt.words[i].rect, p = pt.words[i].rect;
    ASSERT_EQ(mt.words[i].page, pt.words[i].page);
    // Text-layer boxes differ by design (font box against glyph box).
    if (mt.words[i].page == 0) continue;
    EXPECT_NEAR(m.x0, p.x0, 2.0);
    EXPECT_NEAR(m.y0, p.y0, 2.0);
    EXPECT_NEAR(m.x1, p.x1, 2.0);
    EXPECT_NEAR(m.y1, p.y1, 2.0);
  }
  // The OCR boxes of the turned page cover the words of its text layer.
  for (const WordTuple& w : layer) {
    SCOPED_TRACE(platform::to_utf8(w.word));
    const auto hit = std::find_if(mt.words.begin(), mt.words.end(), [&](const Word& x) {
      return x.page == 1 && mt.text.substr(x.s, x.e - x.s) == w.word;
    });
    ASSERT_NE(hit, mt.words.end());
    EXPECT_LE(hit->rect.x0, w.x0 + 1);
    EXPECT_GE(hit->rect.x1, w.x1 - 1);
    EXPECT_LE(hit->rect.y0, w.y0 + 1);
    EXPECT_GE(hit->rect.y1, w.y1 - 1);
  }
}

// The shared corpus of real files: beside the source tree, or where
// SIDECAR_CORPUS points.
std::filesystem::path corpus_pdf(const std::string& name) {
  if (const char* env = std::getenv("SIDECAR_CORPUS")) return std::filesystem::path(env) / "pdf" / name;
  return std::filesystem::path(SIDECAR_SOURCE_DIR) / ".." / "shared" / "corpus" / "pdf" / name;
}

// MuPDF's save recurses once per level of nesting and writes a stream's
// indirect /Length into the stream as the object it resolves to. A length
// that refers to its own stream (a real fuzzed file) once made that endless
// and overflowed the stack; a chain of objects deeper than the stack holds
// did the same. Both now end in the process that saves, not in a crash.
TEST_F(MupdfBackend, SaveSurvivesHostileNesting) {
  // A chain of 100000 dictionaries, each naming the next, from the catalog.
  fixtures::DocSpec deep{.pages = {PageSpec{.content = text_op(72, 700, 12, "Deep chain")}}};
  const int n = 100000;
  deep.catalog_extra = "/Chain 100 0 R";
  for (int i = 0; i < n; ++i)
    deep.objects.push_back(i + 1 < n ? "<< /Next " + std::to_string(101 + i) + " 0 R >>" : "<< >>");
  write_file(dir_.path("deep.pdf"), build_pdf(deep));
  {
    auto mu = open_with("mupdf", dir_.path("deep.pdf").string());
    try {
      mu->save(dir_.path("deep-out.pdf").string());
      ADD_FAILURE() << "saved a chain nested " << n << " deep";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot save: objects nested more than 25000 levels deep");
    }
  }

  const auto self_length = corpus_pdf("pdfjs__poppler-91414-0-53.pdf");
  if (!std::filesystem::exists(self_length)) GTEST_SKIP() << "no corpus at " << self_length;
  auto mu = open_with("mupdf", self_length.string());
  const std::string out = dir_.path("self.pdf").string();
  mu->save(out);
  // The copy holds what MuPDF read (its /Count is no number: no page), and
  // qpdf finds no syntax or stream error in it.
  EXPECT_EQ(open_with("mupdf", out)->page_count(), mu->page_count());
  const auto check = platform::run_process({"qpdf", "--check", out});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// pdf-parity reports, never fails: one line per file, unreadable files as
// "could not open (<backend>): <message>", and the closing count.
TEST_F(MupdfBackend, ParityToolReportsEveryFile) {
  write_file(dir_.path("bad.pdf"), "%PDF-1.4 nothing else");
  fixtures::encrypt_file(dir_.path("a.pdf"), dir_.path("locked.pdf"), "secret");
  const std::string tool = std::string(SIDECAR_BIN_DIR) + "/pdf-parity";
  const auto r = platform::run_process({tool, dir_.path().string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("a.pdf: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bad.pdf: differ: could not open (pdfium): "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("locked.pdf: differ: could not open (pdfium): the file is password-protected"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("3 files, "), std::string::npos) << r.out;
  EXPECT_EQ(platform::run_process({tool}).exit_code, 2);
  EXPECT_EQ(platform::run_process({tool, "--json"}).exit_code, 2);
}

TEST(BoundedDpi, ShrinksByTenthsUntilTheRenderFits) {
  EXPECT_EQ(bounded_dpi(5000, 5000, 300), 72);
  EXPECT_EQ(bounded_dpi(612, 792, 300), 300);
  EXPECT_EQ(bounded_dpi(0, 792, 300), 300);
}

}  // namespace
}  // namespace engine::pdf
