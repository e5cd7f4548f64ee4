/*
 * Checks how values that are still readable in a PDF are found, boxed or reported, from single
 * steps up to whole files. Parsing, matching and the ordered reader get hand-made words and fake
 * renders, so their results are exact. Recovery and the gates then run on page pictures and built
 * PDFs, with the real tesseract or with a shell script put before it on PATH. Recovery and the
 * pixel gate treat a failed read differently: recovery warns and adds no boxes, while the gate
 * throws GateCannotVerify. PATH and TMPDIR belong to the whole process, so the tests that change
 * them also set them back.
 */
#include "engine/pdf/pdf_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/errors.h"
#include "engine/pdf/pdf_text.h"
#include "fake_doc.h"
#include "pdf_fixtures.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::FakeDoc;
using testing::FakePage;

// A count of 0 lists a value that was not replaced; the tests below expect such values to be
// neither searched for nor reported.
PerValue values(std::initializer_list<std::tuple<std::string, std::string, int>> entries) {
  PerValue pv;
  for (const auto& [v, t, n] : entries) pv.upsert(v, t).count = n;
  return pv;
}

// Writes boxes as one line so that a whole result compares with a literal. Coordinates are rounded
// to whole points and only the first fill channel is looked at. A box without text prints no
// quotes, while an empty text prints '', which keeps the two apart.
std::string render(const std::vector<Box>& boxes) {
  std::string out;
  for (const Box& b : boxes) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "[%.0f %.0f %.0f %.0f %s", b.rect.x0, b.rect.y0, b.rect.x1, b.rect.y1,
                  b.fill[0] == 0 ? "black" : "white");
    out += buf;
    if (b.text) out += " '" + *b.text + "'";
    out += "]";
  }
  return out;
}

// ---- settings and the box rule

TEST(PdfGateSettings, WorkersAndBoxRule) {
  // Unset, empty and non-numeric settings fall back to 4; a number below 1 is raised to 1 instead,
  // so that some worker remains.
  EXPECT_EQ(detail::parse_workers(std::nullopt), 4);
  EXPECT_EQ(detail::parse_workers("many"), 4);
  EXPECT_EQ(detail::parse_workers(""), 4);
  EXPECT_EQ(detail::parse_workers(" 2 "), 2);
  EXPECT_EQ(detail::parse_workers("0"), 1);
  EXPECT_EQ(detail::parse_workers("-3"), 1);
  const Rect r{1, 2, 3, 4};
  EXPECT_EQ(render({redact_box(r, std::nullopt, true), redact_box(r, std::nullopt, false)}),
            "[1 2 3 4 black][1 2 3 4 black]");
  // The last argument tells the first word of a hit from the rest. With a replacement both boxes
  // are white but only the first carries the text; without one the flag changes nothing.
  EXPECT_EQ(render({redact_box(r, "Ann Lee", true), redact_box(r, "Ann Lee", false)}),
            "[1 2 3 4 white 'Ann Lee'][1 2 3 4 white '']");
}

// ---- TSV to words

// Pixels map to points at 2 pixels a point, shifted by (10, 20).
class HalfRender : public RenderedPage {
 public:
  // The (10, 20) shift is in this mapping only, so a result shows which of the two mappings a
  // field went through.
  Rect to_page(double a, double b, double c, double d) const override {
    return {a / 2 + 10, b / 2 + 20, c / 2 + 10, d / 2 + 20};
  }
  Rect to_display(double a, double b, double c, double d) const override { return {a / 2, b / 2, c / 2, d / 2}; }
};

TEST(TsvWords, WordsKeyedByTheirLine) {
  // Rows of level 4 open a line and rows of level 5 are words. Of the six word rows, the blank,
  // short and non-numeric ones are dropped without stopping the parse, and "Tollan" loses its
  // spaces and carriage return.
  const std::string tsv =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
      "5\t1\t1\t1\t1\t1\t0\t0\t10\t10\t90\tBefore\n"  // no line yet: row key 0
      "4\t1\t1\t1\t1\t0\t100\t200\t400\t40\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t100\t204\t80\t30\t96\tMira\n"
      "5\t1\t1\t1\t1\t2\t190\t204\t90\t30\t95\t  \n"  // blank text: no word
      "5\t1\t1\t1\t1\t3\t290\t204\t90\t30\t95\t Tollan \r\n"
      "5\t1\t1\t1\t1\t4\t290\t204\t90\n"  // short line
      "5\t1\t1\t1\t1\t5\tx\t204\t90\t30\t95\tjunk\n";  // not a number
  const std::vector<WordTuple> words = detail::tsv_words(HalfRender(), tsv);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].row_y, 0);
  // Left 100 gives 100 / 2 + 10 = 60 and top 204 gives 122; right 180 and bottom 234 give 100 and
  // 137. The row key 110 is the middle of the line row, (200 + 40 / 2) / 2, in display space
  // without the shift. The word's own middle would give 109.5, so using the line keeps words of
  // different heights in one row.
  EXPECT_EQ(words[1], (WordTuple{60, 122, 100, 137, U"Mira", 110, 50}));
  EXPECT_EQ(words[2].word, U"Tollan");
  EXPECT_EQ(words[2].row_y, 110);
  EXPECT_TRUE(detail::tsv_words(HalfRender(), "").empty());
}

// ---- matching one page

// One line of words, 50 points apart, each 40 wide.
std::vector<WordTuple> line(const std::vector<std::u32string>& words, double y = 100) {
  // Word i starts at x = 50 * i, so "[50 100 90 110" in an expected result means the second word.
  // All words share the row key y + 5 and so form one line.
  std::vector<WordTuple> out;
  double x = 0;
  for (const auto& w : words) {
    out.push_back({x, y, x + 40, y + 10, w, y + 5});
    x += 50;
  }
  return out;
}

TEST(RecoverPage, MatchingRules) {
  struct Case {
    const char* name;
    std::vector<std::u32string> words;
    std::string value, type;
    std::string want;
  };
  // A single name must match its capital, or the flower in "a rose garden" would be blacked out; a
  // full name matches in any case. For a labelled number only the digits count: 78123345 is found
  // across "7812", "-" and "3345", and the dash between them is boxed too. Four digits are too few
  // to search for, and a longer run that merely starts with the number is no match.
  const Case cases[] = {
      {"capitalised surname", {U"signed", U"Rose", U"today"}, "Rose", "PERSON", "[50 100 90 110 black]"},
      {"lower-case common word", {U"a", U"rose", U"garden"}, "Rose", "PERSON", ""},
      {"full name in lower case", {U"mira", U"tollan"}, "Mira Tollan", "PERSON",
       "[0 100 40 110 black][50 100 90 110 black]"},
      {"digits of a labelled number", {U"ref", U"7812", U"-", U"3345"}, "TFN 78123345", "ID",
       "[50 100 90 110 black][100 100 140 110 black][150 100 190 110 black]"},
      {"fewer than 5 digits", {U"code", U"1234"}, "PIN 1234", "ID", ""},
      {"run glued to further digits", {U"781233459"}, "TFN 78123345", "ID", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, std::vector<Box>> boxes;
    std::vector<int> order;
    // The page number 2 is the key in boxes and enters order only on a hit. Reading boxes[2] below
    // creates an empty list when nothing matched, so the order check is what proves that no page
    // was recorded.
    const int n = detail::recover_page(2, line(c.words), {{c.value, c.type}}, {}, boxes, order);
    EXPECT_EQ(render(boxes[2]), c.want);
    EXPECT_EQ(n, int(boxes[2].size()));
    EXPECT_EQ(order, c.want.empty() ? std::vector<int>{} : std::vector<int>{2});
  }
}

// Were each word given the replacement, the new name would stand three times in the line. The
// replacer is therefore asked once per hit, and the other boxes only cover.
TEST(RecoverPage, AHitOverThreeWordsFakesOnlyTheFirst) {
  std::map<int, std::vector<Box>> boxes;
  std::vector<int> order;
  int asked = 0;
  Replacer fake = [&](const std::string&, const std::string&) {
    ++asked;
    return std::string("Ada Wren");
  };
  EXPECT_EQ(detail::recover_page(0, line({U"to", U"Mira", U"J.", U"Tollan", U"now"}), {{"Mira J. Tollan", "PERSON"}},
                                 fake, boxes, order),
            3);
  EXPECT_EQ(render(boxes[0]), "[50 100 90 110 white 'Ada Wren'][100 100 140 110 white ''][150 100 190 110 white '']");
  EXPECT_EQ(asked, 1);
}

// ---- the ordered parallel reader

// A render whose PNG is its page number; counts how many are alive.
std::atomic<int> g_alive{0};
// The counter is atomic, so it stays right whichever threads create and free the renders.
class TokenRender : public RenderedPage {
 public:
  explicit TokenRender(int k) {
    png_ = std::to_string(k);
    ++g_alive;
  }
  ~TokenRender() override { --g_alive; }
  Rect to_page(double a, double b, double c, double d) const override { return {a, b, c, d}; }
  Rect to_display(double a, double b, double c, double d) const override { return {a, b, c, d}; }
};

TEST(ReadInOrder, PageOrderAndABoundedWindowWhateverTheWorkers) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::vector<std::string> taken;
    int most_alive = 0;
    // The delays are (30 - page) % 7 ms: pages 0, 1 and 2 wait 2, 1 and 0 ms, so with four workers
    // page 2 tends to be ready before page 0.
    detail::read_in_order(
        30, workers, [&](int k) { return std::make_unique<TokenRender>(k); },
        [](const std::string& png) {
          // Later pages finish first, so order must come from the reader.
          std::this_thread::sleep_for(std::chrono::milliseconds((30 - std::stoi(png)) % 7));
          return detail::PageRead{true, "read " + png, {}};
        },
        [&](int k, const RenderedPage& page, detail::PageRead r) {
          // Sampled while a page is being handed over, when its own render is still alive and
          // later ones may already be waiting.
          most_alive = std::max(most_alive, g_alive.load());
          taken.push_back(std::to_string(k) + ":" + page.png() + ":" + r.text);
        });
    ASSERT_EQ(taken.size(), 30u);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(taken[k], std::to_string(k) + ":" + std::to_string(k) + ":read " + std::to_string(k));
    // One worker may hold 3 renders and four may hold 6, out of 30 pages; memory must follow the
    // number of workers and not the length of the document.
    EXPECT_LE(most_alive, workers + 2);
    EXPECT_EQ(g_alive.load(), 0);
  }
}

// The PNG "3" is the page at index 3. Its read may fail while earlier pages are still in work, yet
// the exception must wait for its turn, so pages 0, 1 and 2 are handed over first and nothing
// after them.
TEST(ReadInOrder, AFailingReadSurfacesAtItsPageAndAFailingTakeAbandonsReads) {
  std::vector<int> taken;
  EXPECT_THROW(detail::read_in_order(
                   8, 3, [](int k) { return std::make_unique<TokenRender>(k); },
                   [](const std::string& png) -> detail::PageRead {
                     if (png == "3") throw GateCannotVerify("page 4");
                     return {};
                   },
                   [&](int k, const RenderedPage&, detail::PageRead) { taken.push_back(k); }),
               GateCannotVerify);
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2}));

  // Reads that would take long are not waited for once the run fails.
  const auto t0 = std::chrono::steady_clock::now();
  // Page 0 is read at once and the last callback throws at page 1, while the other reads sleep for
  // 3 seconds. Waiting for them would break the 2 second limit below. The read function captures
  // nothing, so one still running after the call cannot touch a local of this test.
  EXPECT_THROW(detail::read_in_order(
                   6, 3, [](int k) { return std::make_unique<TokenRender>(k); },
                   [](const std::string& png) {
                     if (png != "0") std::this_thread::sleep_for(std::chrono::seconds(3));
                     return detail::PageRead{};
                   },
                   [](int, const RenderedPage&, detail::PageRead) {}, [](int k) {
                     if (k == 1) throw JobCancelled();
                   }),
               JobCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// ---- recovery with the real tesseract

// A FakeDoc that records what is staged on it and reports a page origin.
class StagingDoc : public FakeDoc {
 public:
  using FakeDoc::FakeDoc;
  // Boxes are appended for each page and applying only notes the page number, so a test can still
  // look at the boxes after the run and see the order in which pages were applied.
  std::map<int, std::vector<Box>> staged;
  std::vector<int> applied;
  PtPair origin{0, 0};
  void redact_boxes(int pno, const std::vector<Box>& boxes) override {
    auto& l = staged[pno];
    l.insert(l.end(), boxes.begin(), boxes.end());
  }
  void apply_page(int pno) override { applied.push_back(pno); }
  PtPair page_origin(int) override { return origin; }
};

// A page picture at 300 dpi with one line of large text.
FakePage picture_page(const std::string& text) {
  FakePage p;
  // At 300 dpi this is 336 x 62.4 points, and the text starts 14.4 points from the left and 19.2
  // from the top. An empty text leaves the page white.
  platform::RgbImage image(1400, 260);
  if (!text.empty()) platform::draw_text(image, 60, 80, text, platform::TrueTypeFont::fallback(64), {0, 0, 0});
  p.picture = image;
  p.picture_dpi = 300;
  return p;
}

// Pages 0 and 2 hold the values searched for below, page 1 holds none, and page 3 has the surname
// alone, which a search for the full name does not find.
std::vector<FakePage> recovery_pages() {
  return {picture_page("Paid to Mira Tollan"), picture_page("Nothing here at all"),
          picture_page("Reference 4417 2208 9913"), picture_page("Signed by Tollan")};
}

TEST(RecoverCrossEngine, BoxesWhatTesseractStillReadsAlikeForOneAndFourWorkers) {
  // The account number has no spaces while page 2 shows it in three groups, so it is found only by
  // joining digits across words.
  const PerValue pv = values({{"Mira Tollan", "PERSON", 1}, {"Acct 441722089913", "ID", 1}, {"Unused", "ID", 0}});
  fixtures::TempDir scratch;
  const char* old_tmp = ::getenv("TMPDIR");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> restore = old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt;
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  std::map<int, std::vector<Box>> first;
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    StagingDoc doc(recovery_pages());
    std::vector<std::string> ticks;
    RecoverOptions opt;
    opt.workers = workers;
    opt.progress_cb = [&](std::string_view phase, int done, int total) {
      ticks.push_back(std::string(phase) + " " + std::to_string(done) + "/" + std::to_string(total));
    };
    const int n = recover_cross_engine(doc, {0, 1, 2}, pv, opt);
    // One tick comes before the first page and one after each page. The total counts the pages
    // asked for, not the four in the document, and pages without a hit tick too.
    EXPECT_EQ(ticks, (std::vector<std::string>{"check 0/3", "check 1/3", "check 2/3", "check 3/3"}));
    // Page 1 has no hit, so it must not be applied.
    EXPECT_EQ(doc.applied, (std::vector<int>{0, 2}));
    ASSERT_EQ(doc.staged[0].size(), 2u);  // "Mira" and "Tollan"
    // Tesseract may read the three digit groups as one word or several, so only the presence of a
    // box is fixed, not their number.
    EXPECT_GE(doc.staged[2].size(), 1u);  // the digit run
    EXPECT_EQ(n, int(doc.staged[0].size() + doc.staged[2].size()));
    // "Tollan" sits right of "Mira", both on the text line (y 80..160 px at 300 dpi).
    EXPECT_LT(doc.staged[0][0].rect.x1, doc.staged[0][1].rect.x0);
    // 80 and 160 pixels are 19.2 and 38.4 points; the limits leave some room for the edges
    // tesseract reports.
    EXPECT_GT(doc.staged[0][0].rect.y0, 12);
    EXPECT_LT(doc.staged[0][0].rect.y1, 45);
    // The run with one worker comes first and is the reference; the run with four must give the
    // same boxes in the same order.
    if (workers == 1) first = doc.staged;
    else EXPECT_EQ(doc.staged, first);
  }
  // TMPDIR pointed at this folder during both runs, so a page picture left behind there would show
  // up.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  restore ? ::setenv("TMPDIR", restore->c_str(), 1) : ::unsetenv("TMPDIR");
}

// A scan stored a quarter turn anticlockwise and shown upright by /Rotate 90.
// tesseract reads it as displayed; its words must keep the order they were
// read in, as the reader's do. Ordered by their unrotated x instead, a word
// with tall letters came before one without ("Holder account now") and a
// value of two words was not found.
TEST(RecoverCrossEngine, SidewaysScanShownUprightKeepsItsReadingOrder) {
  platform::RgbImage upright(1400, 260);
  platform::draw_text(upright, 60, 80, "account Holder now", platform::TrueTypeFont::fallback(64), {0, 0, 0});
  const platform::RgbImage stored = platform::rotate_cw(upright, 270);
  // The turned picture is 260 x 1400 pixels, so the page is 62.4 x 336 points and one pixel of the
  // scan stays 1/300 inch.
  const double w = stored.width * 72.0 / 300, h = stored.height * 72.0 / 300;  // a 300 dpi scan
  fixtures::PageSpec page;
  page.media = {0, 0, w, h};
  page.rotate = 90;
  char cm[96];
  // PDF draws an image into a unit square; this matrix stretches it over the whole page.
  std::snprintf(cm, sizeof cm, "q %.4f 0 0 %.4f 0 0 cm /Im1 Do Q", w, h);
  page.content = cm;
  page.resources_extra = "/XObject << /Im1 100 0 R >>";
  fixtures::TempDir dir;
  fixtures::write_file(dir.path("scan.pdf"), fixtures::build_pdf({.pages = {page}, .objects = {fixtures::image_object(stored)}}));

  // Declared before the document and the render, so it is released after both are destroyed.
  std::lock_guard lock(PDFIUM_LOCK);
  std::unique_ptr<PdfDoc> doc = open_pdf(dir.path("scan.pdf").string());
  const std::unique_ptr<RenderedPage> render = doc->render_for_recovery(0, RECOVER_DPI);
  const std::vector<WordTuple> words = detail::tsv_words(*render, detail::tesseract_tsv(render->png()));
  // Checks the word order by itself first. The recovery below depends on it: a value of two words
  // matches only if they follow each other, and it then gives one box for each word.
  EXPECT_EQ(platform::to_utf8(assemble_page(words, BAND_OCR).text), "account Holder now");
  EXPECT_EQ(recover_cross_engine(*doc, {0}, values({{"account Holder", "OTHER", 1}})), 2);
  EXPECT_EQ(doc->staged_boxes(0).size(), 2u);
}

TEST(RecoverCrossEngine, OnlyNamedValuesAndShiftedToTheLivePage) {
  const PerValue pv = values({{"Mira Tollan", "PERSON", 1}, {"Tollan", "PERSON", 1}, {"Zed", "PERSON", 0}});
  StagingDoc live(recovery_pages());
  StagingDoc saved(recovery_pages());
  live.origin = {5, 7};
  int ticks = 0;
  RecoverOptions none;
  // "Zed" has count 0 and "Nobody" is not among the values, so nothing is left to search for. The
  // call must then return 0 without a progress tick.
  none.only = std::set<std::string>{"Zed", "Nobody"};
  none.progress_cb = [&](std::string_view, int, int) { ++ticks; };
  EXPECT_EQ(recover_cross_engine(live, {0, 1, 2, 3}, pv, none), 0);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(saved.renders, 0);

  RecoverOptions only;
  only.only = std::set<std::string>{"Tollan"};
  only.read_doc = &saved;
  only.replacer = [](const std::string&, const std::string&) { return std::string("Wren"); };
  // The full name is left out by `only`, so the surname is searched for by itself, and page 3
  // shows it once.
  EXPECT_EQ(recover_cross_engine(live, {3}, pv, only), 1);
  // Pages are rendered from read_doc and the live document only receives boxes. This also covers
  // the first call, which had no other document to render from.
  EXPECT_EQ(live.renders, 0);
  ASSERT_EQ(live.staged[3].size(), 1u);
  EXPECT_EQ(live.staged[3][0].text, "Wren");
  // Read at origin (0, 0) on the saved copy, staged at (5, 7) on the live page.
  StagingDoc again(recovery_pages());
  EXPECT_EQ(recover_cross_engine(again, {3}, pv, RecoverOptions{.only = std::set<std::string>{"Tollan"}}), 1);
  const Rect a = again.staged[3][0].rect, b = live.staged[3][0].rect;
  EXPECT_EQ(b, (Rect{a.x0 + 5, a.y0 + 7, a.x1 + 5, a.y1 + 7}));
}

// ---- stand-in tesseract programs

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(scratch_.path("bin"));
    fs::create_directories(dir_);
    // Kept as a copy, since install changes PATH and a test may call it more than once.
    old_path_ = ::getenv("PATH");
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  // `body` as the program tesseract, first on PATH; an empty body leaves
  // PATH holding only a folder without tesseract.
  void install(const std::string& body) {
    if (body.empty()) {
      ::setenv("PATH", dir_.c_str(), 1);
      return;
    }
    fs::path p = dir_ / "tesseract";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before anything runs it.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  // Returns the message instead of throwing, so a test can compare the whole text; a gate that
  // wrongly passes shows up as "(no failure)".
  std::string gate_error() {
    StagingDoc doc({picture_page("Mira Tollan")});
    try {
      ocr_gate_text(doc, 2);
    } catch (const GateCannotVerify& e) {
      return e.what();
    }
    return "(no failure)";
  }
  // Recovery's boxes, with its warning on stderr.
  std::pair<int, std::string> recover() {
    // Both pages show the value plainly, so a result of 0 boxes comes from the failed reads and
    // not from a lack of hits.
    StagingDoc doc({picture_page("Mira Tollan"), picture_page("Mira Tollan")});
    ::testing::internal::CaptureStderr();
    const int n = recover_cross_engine(doc, {0, 1}, values({{"Mira Tollan", "PERSON", 1}}));
    return {n, ::testing::internal::GetCapturedStderr()};
  }
  fixtures::TempDir scratch_;
  fs::path dir_;
  std::string old_path_;
};

TEST_F(StandIn, NoTesseractOnPath) {
  install("");
  EXPECT_EQ(gate_error(),
            "ERROR: tesseract could not be run (No such file or directory: 'tesseract') — the pixel gate cannot "
            "verify (brew install tesseract).");
  auto [n, err] = recover();
  EXPECT_EQ(n, 0);
  // Pages 0 and 1 are reported as 1 and 2, and both share one warning.
  EXPECT_THAT(err, HasSubstr("WARN: tesseract could not read page(s) [1, 2] for cross-engine recovery (could not be run"));
}

// ctest runs this case with PII_TESS_TIMEOUT_S=4. The limit is read once per
// process and holds for every tesseract run, so the cases with the real
// tesseract, which a busy machine can slow past a few seconds, keep the default.
TEST_F(StandIn, HangingTesseractIsKilledAtTheLimit) {
  if (TESS_TIMEOUT_S() != 4) GTEST_SKIP() << "needs PII_TESS_TIMEOUT_S=4 in its environment";
  // With exec, sleep takes the place of the shell, so killing the started process ends the sleep
  // itself and leaves no child behind.
  install("exec sleep 30");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(gate_error(), "ERROR: tesseract timed out on a gate page — the pixel gate cannot verify.");
  auto [n, err] = recover();
  EXPECT_EQ(n, 0);
  EXPECT_THAT(err, HasSubstr("(timed out after 4s)"));
  // One gate page and two recovery pages take at most three limits of 4 seconds, 12 in all, even
  // one after another. A single sleep left to finish would take 30.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST_F(StandIn, FailingOrGarbageTesseractIsReportedWithItsErrorCut) {
  // The script first drains its input, so the caller can finish writing to it. It then prints
  // "usage: " and 300 times x; the message is cut at 200 characters, which leaves 7 + 193.
  install("cat >/dev/null; printf 'usage: %0300d' 0 | tr 0 x >&2; exit 1");
  const std::string want = "ERROR: tesseract failed on a gate page (exit 1): usage: " + std::string(193, 'x');
  EXPECT_EQ(gate_error(), want);
  auto [n, err] = recover();
  EXPECT_EQ(n, 0);
  EXPECT_THAT(err, HasSubstr("(failed (exit 1): usage: " + std::string(193, 'x') + ")"));

  // Here the program exits with 0 but prints no table header. That must count as a failed read, or
  // the page would pass for one without text.
  install("cat >/dev/null; echo 'Mira Tollan\tgarbage'; echo 'oops' >&2");
  std::tie(n, err) = recover();
  EXPECT_EQ(n, 0);
  EXPECT_THAT(err, HasSubstr("(wrote no word table: oops)"));
}

// ---- the gate over saved copies built here

// A page that keeps its text layer ("Statement of account") plus `extra`.
fixtures::PageSpec text_page(const std::string& extra = "") {
  fixtures::PageSpec p;
  p.content = fixtures::text_op(72, 720, 14, "Statement of account") + extra;
  return p;
}


class Gate : public ::testing::Test {
 protected:
  GateResult gate(const fixtures::DocSpec& spec, bool pixel, std::vector<std::string>* log = nullptr) {
    // Each call overwrites the same file, so after a call the folder holds the copy that was gated
    // last.
    const fs::path p = dir_.path("copy.pdf");
    fixtures::write_file(p, fixtures::build_pdf(spec));
    return gate_pdf(p.string(), pv_, pixel, [&](const std::string& l) {
      if (log) log->push_back(l);
    });
  }
  fixtures::TempDir dir_;
  // The surname alone has count 0, so a surviving "Mira Tollan" is reported once and not a second
  // time for "Tollan".
  PerValue pv_ = values({{"Mira Tollan", "PERSON", 2}, {"m.tollan@example.com", "EMAIL", 1}, {"Tollan", "PERSON", 0}});
};

TEST_F(Gate, ValuesSurvivingOnlyInSideTextOrAnInvisibleLayer) {
  struct Case {
    const char* name;
    fixtures::DocSpec spec;
    std::vector<std::string> want;
  };
  fixtures::DocSpec mailto{{text_page()}};
  mailto.pages[0].annots = {
      "<< /Type /Annot /Subtype /Link /Rect [72 600 300 620] /A << /S /URI /URI (mailto:m.tollan@example.com) >> >>"};
  fixtures::DocSpec escaped{{text_page()}};
  // The address is encoded twice: %2520 decodes to %20 and only then to a space, so a single
  // decoding would miss the name.
  escaped.pages[0].annots = {
      "<< /Type /Annot /Subtype /Link /Rect [72 600 300 620] /A << /S /URI /URI "
      "(https://example.org/p?who=Mira%2520Tollan) >> >>"};
  // The entries are objects 100 and 101 by their place in the list, and the destination 4 0 R is
  // the first page, since build_pdf numbers pages from 4.
  fixtures::DocSpec outline{{text_page()}};
  outline.catalog_extra = "/Outlines 100 0 R";
  outline.objects = {"<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>",
                     "<< /Title (Letter to Mira Tollan) /Parent 100 0 R /Dest [4 0 R /Fit] >>"};
  // Text mode 3 paints nothing, but the characters stay in the text layer and can be copied out.
  fixtures::DocSpec invisible{{text_page("BT 3 Tr /F1 12 Tf 72 500 Td (Mira Tollan) Tj ET\n")}};
  fixtures::DocSpec clean{{text_page()}};
  const Case cases[] = {
      {"mailto link", mailto, {"'m.tollan@example.com' (EMAIL)"}},
      {"percent-encoded link", escaped, {"'Mira Tollan' (PERSON)"}},
      {"outline title", outline, {"'Mira Tollan' (PERSON)"}},
      {"invisible text layer", invisible, {"'Mira Tollan' (PERSON)"}},
      {"clean copy", clean, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    GateResult g = gate(c.spec, false, &log);
    EXPECT_EQ(g.leaks, c.want);
    EXPECT_EQ(g.surviving.size(), c.want.size());
    // Without the pixel gate no progress line is written, even when values survive.
    EXPECT_TRUE(log.empty());
  }
}

TEST_F(Gate, PixelGateReadsValuesDrawnAsPathsOrInsideAnImage) {
  // Both pages show the same picture in the same place: 560 x 100 pixels at 0.6 points are 336 x
  // 60, and a top edge at 600 means a bottom edge at 540, the origin given to the image.
  fixtures::DocSpec paths{{text_page(fixtures::text_as_paths("Mira Tollan", 72, 600, 0.6))}};
  fixtures::DocSpec image{{text_page("q 336 0 0 60 72 540 cm /Im1 Do Q\n")}};
  image.pages[0].resources_extra = "/XObject << /Im1 100 0 R >>";
  image.objects = {fixtures::image_object(fixtures::text_picture("Mira Tollan"))};
  for (const fixtures::DocSpec* spec : {&paths, &image}) {
    // Run without the pixel gate first, to show that the leak found below can come only from
    // reading the rendered page.
    EXPECT_TRUE(gate(*spec, false).leaks.empty()) << "no glyph: the text gate cannot see it";
    std::vector<std::string> log;
    GateResult g = gate(*spec, true, &log);
    EXPECT_EQ(g.leaks, (std::vector<std::string>{"'Mira Tollan' (PERSON)"}));
    EXPECT_EQ(g.surviving, (std::set<std::string>{"Mira Tollan"}));
    EXPECT_EQ(log, (std::vector<std::string>{"re-OCR pixel gate ..."}));
  }
}

TEST_F(Gate, WithoutTesseractTheTextGateStillRunsAndThePixelGateCannotVerify) {
  fixtures::DocSpec outline{{text_page()}};
  outline.catalog_extra = "/Outlines 100 0 R";
  outline.objects = {"<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>",
                     "<< /Title (Mira Tollan) /Parent 100 0 R >>"};
  // The test folder holds no tesseract, so with PATH set to it alone a gate that needs the program
  // must throw, while the outline title is still found without it.
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", dir_.path().c_str(), 1);
  EXPECT_EQ(gate(outline, false).leaks, (std::vector<std::string>{"'Mira Tollan' (PERSON)"}));
  EXPECT_THROW(gate(outline, true), GateCannotVerify);
  ::setenv("PATH", old_path.c_str(), 1);
  // Both functions open the file that the last gate call left behind: the first finds the outline
  // title, which is not drawn on the page, and the second reads the visible line now that PATH is
  // restored.
  EXPECT_THAT(gate_side_text(dir_.path("copy.pdf").string()), HasSubstr("Mira Tollan"));
  EXPECT_THAT(ocr_gate_text(dir_.path("copy.pdf").string()), HasSubstr("Statement of account"));
}

}  // namespace
}  // namespace engine::pdf
