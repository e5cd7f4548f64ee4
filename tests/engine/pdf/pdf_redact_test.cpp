// The PDF pipeline's logic over in-memory documents: boxes in both modes,
// blind pages, links and outline titles, the verdict, the log and the review
// preview. The real backend end to end is tested through the service
// (tests/e2e/pdf_test.cpp).
#include "engine/pdf/pdf_redact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/errors.h"
#include "engine/pdf/unread_ink.h"
#include "fake_doc.h"
#include "pdf_fixtures.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

using ::testing::HasSubstr;
using testing::FakeDoc;
using testing::FakePage;

// Words laid out left to right on one line at `y`, 50 points apart, each 40
// points wide and 10 high.
std::vector<WordTuple> line(double y, const std::vector<std::string>& words, double x = 40) {
  // Word i starts at x + 50 * i. With the default x the first word spans 40 to 80 and the second
  // 90 to 130, which is where the expected rectangles in the tests come from.
  std::vector<WordTuple> out;
  for (const std::string& w : words) {
    out.push_back({x, y, x + 40, y + 10, platform::to_u32(w), y});
    x += 50;
  }
  return out;
}

FakePage page_of(const std::vector<std::vector<std::string>>& lines) {
  FakePage p;
  // Lines sit 20 points apart from y = 100, so the second line's words span 120 to 130.
  double y = 100;
  for (const auto& l : lines) {
    auto ws = line(y, l);
    p.words.insert(p.words.end(), ws.begin(), ws.end());
    y += 20;
  }
  return p;
}

// An empty list still gives a present, empty vector, which run_pdf_doc accepts; leaving the items
// out altogether is refused.
std::vector<ProposalItem> items(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<ProposalItem> out;
  for (const auto& [text, type] : list) out.push_back({text, type});
  return out;
}

struct Outcome {
  PdfRunResult result;
  std::vector<std::string> log;
};

// Overwrites trust_text and log in the caller's options, so a test that needs the OCR plan has to
// call run_pdf_doc itself. The output folder is local to this call: tests look at the result, the
// log and the fake document, not at the file.
Outcome run(FakeDoc& doc, PdfRunOptions opt) {
  fixtures::TempDir dir;
  Outcome r;
  opt.trust_text = true;  // no OCR plan over the fake's layer unless a test asks
  opt.log = [&](const std::string& line) { r.log.push_back(line); };
  r.result = run_pdf_doc(doc, dir.path("out.pdf").string(), opt);
  return r;
}

// 17 words on four lines. "Jorn Veldt" stands whole on the second line and is split between the
// third and fourth; several tests count on both.
const FakePage kWrapped = page_of({{"Client:", "(Mira,", "Tollan", "of", "Sydney"},
                                   {"pays", "to", "Jorn", "Veldt", "monthly"},
                                   {"and", "Jorn"},
                                   {"Veldt", "again", "on", "Fridays", "here"}});

TEST(RunPdf, BoxesCoverWholeWordsAndPseudoBoxesTheSameRects) {
  FakeDoc tag_doc({kWrapped}), pseudo_doc({kWrapped});
  const auto proposals = items({{"Mira Tollan", "PERSON"}, {"Jorn Veldt", "PERSON"}});
  Outcome tag = run(tag_doc, {.mode = "tag", .items = proposals});
  Outcome pseudo = run(pseudo_doc, {.mode = "pseudo", .items = proposals});

  // "Mira Tollan" inside "(Mira," boxes the whole token; "Jorn Veldt" once on
  // one line and once wrapped over two lines.
  const std::vector<Box>& boxes = tag_doc.staged[0];
  // One box for Mira Tollan, one for the unbroken Jorn Veldt and two for the split one. Fatal, as
  // the indexes below rely on it.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(tag.result.boxes, 4);
  // From the left edge of "(Mira," at 90 to the right edge of "Tollan" at 180, as one box across
  // the gap between them.
  EXPECT_EQ(boxes[0].rect, (Rect{90, 100, 180, 110}));
  for (const Box& b : boxes) {
    EXPECT_EQ(b.fill, (std::array<double, 3>{0, 0, 0}));
    EXPECT_FALSE(b.text.has_value());
  }
  EXPECT_EQ(tag_doc.applied, std::set<int>{0});

  const std::vector<Box>& fakes = pseudo_doc.staged[0];
  ASSERT_EQ(fakes.size(), boxes.size());
  // Counts the boxes that carry text; the others are still painted, but white and blank.
  int drawn = 0;
  for (std::size_t i = 0; i < fakes.size(); ++i) {
    EXPECT_EQ(fakes[i].rect, boxes[i].rect);
    EXPECT_EQ(fakes[i].fill, (std::array<double, 3>{1, 1, 1}));
    ASSERT_TRUE(fakes[i].text.has_value());
    if (!fakes[i].text->empty()) ++drawn;
  }
  // Each span's fake once: the wrapped span's continuation box is blank.
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(*fakes[3].text, "");
  ASSERT_TRUE(pseudo.result.pairs.has_value());
  // The fake is looked up through the pairs, not written out here, so the test does not depend on
  // which name gets picked.
  std::string mira_fake;
  for (const auto& [fake, real] : *pseudo.result.pairs)
    if (real == "Mira Tollan") mira_fake = fake;
  EXPECT_EQ(*fakes[0].text, mira_fake);
  EXPECT_THAT(*pseudo.result.redacted_text, HasSubstr(mira_fake));

  // The bracket before Mira stays in the text although its box covers it, while the comma inside
  // the name goes. The split name becomes one tag; its line break stays and its second half leaves
  // nothing, hence the space before "again".
  EXPECT_EQ(*tag.result.redacted_text,
            "Client: ([PERSON] of Sydney\npays to [PERSON] monthly\nand [PERSON]\n again on Fridays here");
  EXPECT_FALSE(tag.result.pairs.has_value());
  // Counts distinct values: two here, against three occurrences and four boxes.
  EXPECT_EQ(tag.result.n_redacted, 2);
  EXPECT_TRUE(tag.result.ok);
  EXPECT_FALSE(tag.result.vacuous);
  EXPECT_EQ(tag.result.sanitised_pages, 0);
}

TEST(RunPdf, LogsEveryStepAndTheDisabledGate) {
  FakeDoc doc({kWrapped});
  std::vector<std::tuple<std::string, int, int>> ticks;
  Outcome r = run(doc, {.items = items({{"Jorn Veldt", "PERSON"}}),
                    .progress_cb = [&](std::string_view phase, int done, int total) {
                      ticks.emplace_back(std::string(phase), done, total);
                    }});
  // ElementsAre fixes the order and lets no further line in. The lines hold 31, 26, 8 and 27
  // characters, and three line breaks make 95. The last entry needs a process whose environment
  // leaves the gate off.
  EXPECT_THAT(r.log, ::testing::ElementsAre(
                         "input: 1 pages, 17 words, 95 chars", "hiding 1 value(s) / 2 span(s)",
                         "leak gate DISABLED (detect-and-trust) \u2014 delivered WITHOUT re-verification (set "
                         "PII_LEAK_GATE=1 to verify)"));
  // Each phase reports a zero before it starts, then its progress, so one page gives two ticks per
  // phase.
  EXPECT_EQ(ticks, (std::vector<std::tuple<std::string, int, int>>{
                       {"pages", 0, 1}, {"pages", 1, 1}, {"seal", 0, 1}, {"seal", 1, 1}}));
  EXPECT_TRUE(r.result.leaks.empty());
  EXPECT_FALSE(r.result.deep_gated);
  EXPECT_FALSE(r.result.verified);
  EXPECT_FALSE(r.result.ocr_used);
  // With the gate off there is no checking round that would save the copy again.
  EXPECT_EQ(doc.saves.size(), 1u);
}

TEST(RunPdf, ForcedOcrRasterisesEveryPage) {
  FakeDoc doc({kWrapped, kWrapped});  // pictures blank: OCR reads nothing, no unread ink
  // A value no rendition here would have, so the check below also shows that propose was called.
  std::u32string seen = U"unset";
  Outcome r = run(doc, {.propose = [&](const std::u32string& text) {
                          seen = text;
                          return std::vector<ProposalItem>{};
                        },
                        .force_ocr = true});
  // Two pages without words leave just two line breaks, the 2 chars of the log line. The 17 words
  // of each layer must not reach propose, even though run() sets trust_text.
  EXPECT_EQ(seen, U"\n\n");
  EXPECT_THAT(r.log, ::testing::Contains("broken text layer on page(s) [1, 2] -> rasterize + Apple Vision OCR ..."));
  EXPECT_THAT(r.log, ::testing::Contains("input: 2 pages, 0 words, 2 chars, OCR"));
  EXPECT_TRUE(r.result.ocr_used);
  EXPECT_EQ(r.result.sanitised_pages, 2);
  // Nothing was proposed, yet the run is no failure: replacing the pages' broken layers counts as
  // work done.
  EXPECT_TRUE(r.result.ok);
  EXPECT_TRUE(r.result.blind_pages.empty());
}

TEST(RunPdf, ScanPagesWithATextLayerAreRasterised) {
  // Page 2 has a layer of two words and page 3 has none, so both count as scans; page 1 with its
  // 17 words does not.
  FakePage layered = page_of({{"Mira", "Tollan"}}), bare;  // scan-like: fewer than 5 words
  FakeDoc doc({kWrapped, layered, bare});
  PdfRunOptions opt{.items = items({{"Mira Tollan", "PERSON"}})};
  opt.log = [](const std::string&) {};
  fixtures::TempDir dir;
  std::vector<std::string> log;
  opt.log = [&](const std::string& line) { log.push_back(line); };
  const PdfRunResult r = run_pdf_doc(doc, dir.path("out.pdf").string(), opt);  // with the OCR plan
  EXPECT_THAT(log, ::testing::Contains("scan page(s) [2, 3] -> Apple Vision OCR ..."));
  EXPECT_THAT(log, ::testing::Contains("text layer under scan page(s) [2] is not what OCR reads -> rasterize"));
  // The fake's page numbers start at 0 and the log's at 1, so this is page 2. Page 3 is read by
  // OCR too but has no layer to get rid of.
  EXPECT_EQ(doc.rasterised, std::set<int>{1});
  EXPECT_EQ(r.sanitised_pages, 1);
}

TEST(RunPdf, Verdicts) {
  {
    SCOPED_TRACE("nothing found: vacuous, no preview");
    FakeDoc doc({kWrapped});
    // No box and no rasterised page means the copy would equal the input in substance, so the run
    // is vacuous and not ok, and the requested preview is left unset.
    Outcome r = run(doc, {.items = items({{"Nobody Here", "PERSON"}}), .want_pages = true});
    EXPECT_FALSE(r.result.ok);
    EXPECT_TRUE(r.result.vacuous);
    EXPECT_FALSE(r.result.pages.has_value());
    EXPECT_EQ(r.result.n_redacted, 0);
  }
  {
    SCOPED_TRACE("a page the backend rasterises for its own reason is delivered");
    FakeDoc doc({kWrapped});
    doc.rasterised = {0};
    // The same empty result as a run that finds nothing, but the rasterised page makes it ok.
    Outcome r = run(doc, {.items = items({})});
    EXPECT_TRUE(r.result.ok);
    EXPECT_EQ(r.result.sanitised_pages, 1);
  }
  {
    SCOPED_TRACE("an unreadable layer is hidden whole and its words leave the rendition");
    FakePage bad = page_of({{"Secret", "Mira", "Tollan", "ledger", "entry"}});
    bad.unreadable = true;
    bad.rotation = 90;
    FakeDoc doc({kWrapped, bad});
    doc.rasterised = {1};  // the backend rasterises such a page itself
    // No items are given, so whatever is hidden on page 2 is hidden because of its layer.
    Outcome r = run(doc, {.items = items({}), .want_pages = true});
    EXPECT_EQ(r.result.blind_pages, std::vector<int>{2});
    EXPECT_EQ(r.result.sanitised_pages, 0);  // blind pages are not counted
    EXPECT_TRUE(r.result.ok);
    EXPECT_THAT(*r.result.redacted_text, ::testing::Not(HasSubstr("Secret")));
    EXPECT_THAT(r.log, ::testing::Contains("unreadable text layer on page(s) [2] -> hiding them whole"));
    // One black box over the whole unrotated page (612 x 792 displayed turned
    // back).
    ASSERT_EQ(doc.staged[1].size(), 1u);
    // Boxes are staged in the page's unrotated space, so the displayed 612 x 792 becomes 792 x 612
    // under the 90 degree turn.
    EXPECT_EQ(doc.staged[1][0], (Box{{0, 0, 792, 612}, {0, 0, 0}, std::nullopt}));
    // Its preview mark carries no value; the picture is turned upright.
    ASSERT_TRUE(r.result.pages.has_value());
    ASSERT_EQ(r.result.pages->size(), 2u);
    const PreviewPage& p2 = (*r.result.pages)[1];
    ASSERT_EQ(p2.marks.size(), 1u);
    EXPECT_FALSE(p2.marks[0].value.has_value());
    // Marks are fractions of the upright picture, so the whole page is 0, 0, 1, 1 whatever its
    // rotation.
    EXPECT_EQ(p2.marks[0].box, (NormBox{0, 0, 1, 1}));
    // Two pixels per point, or 144 dpi, gives 1224 x 1584 with the sides as displayed.
    EXPECT_EQ(p2.w, 612 * 2);
    EXPECT_EQ(p2.h, 792 * 2);
  }
}

TEST(RunPdf, Refusals) {
  FakeDoc doc({kWrapped});
  // Items are supplied so that the mode is the one thing left to refuse.
  EXPECT_THROW(run(doc, {.mode = "blur", .items = items({})}), InvalidInput);
  try {
    run(doc, {});
    ADD_FAILURE() << "ran without proposals";
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(), "items or propose required");
  }
  FakeDoc locked({kWrapped});
  locked.locked = true;
  try {
    run(locked, {.items = items({})});
    ADD_FAILURE() << "a locked document ran";
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(), "this PDF is password-protected \u2014 decrypt it first.");
  }
  // The refusal comes before a copy is written.
  EXPECT_TRUE(locked.saves.empty());
}

TEST(RunPdf, LinksAndOutlineTitlesThatCarryAValue) {
  FakePage p = page_of({{"Write", "to", "mira.tollan@example.com", "for", "details"}});
  // The second link spells the @ as %40, so it is found only if the URI is decoded before the
  // comparison.
  p.links = {"mailto:mira.tollan@example.com", "https://example.org/u?m=mira.tollan%40example.com",
             "https://example.org/help"};
  FakeDoc doc({p});
  doc.toc = {"Statement for mira.tollan@example.com", "Summary"};
  Outcome r = run(doc, {.items = items({{"mira.tollan@example.com", "EMAIL"}})});
  // Links that carry no value must survive, or the copy would lose working references.
  EXPECT_EQ(doc.page_link_uris(0), std::vector<std::string>{"https://example.org/help"});
  EXPECT_THAT(r.log, ::testing::Contains("dropped 2 link(s) whose URI carried a redacted value"));
  EXPECT_THAT(r.log, ::testing::Contains("scrubbed 1 bookmark title(s) carrying a redacted value"));
}

TEST(RunPdf, PreviewMarksAndWords) {
  FakeDoc doc({kWrapped});
  // Staged before the run and tied to no proposal, so the preview has no value to show for it.
  doc.redact_boxes(0, {Box{{500, 500, 510, 510}, {0, 0, 0}, std::nullopt}});  // as recovery would
  Outcome r = run(doc, {.items = items({{"Jorn Veldt", "PERSON"}}), .want_pages = true});
  ASSERT_TRUE(r.result.pages.has_value());
  ASSERT_EQ(r.result.pages->size(), 1u);
  const PreviewPage& p = (*r.result.pages)[0];
  EXPECT_EQ(p.w, 612 * 2);
  EXPECT_EQ(p.img.substr(0, 3), "\xFF\xD8\xFF");
  // Two span boxes with their value, then the box that came from no span.
  ASSERT_EQ(p.marks.size(), 4u);
  // Marks 0 to 2 belong to Jorn Veldt: one for the unbroken name and two for the halves of the
  // split one. Mark 3 is the box staged above.
  EXPECT_EQ(p.marks[0].value, "Jorn Veldt");
  EXPECT_EQ(p.marks[0].type, "PERSON");
  // Left, top, width and height as fractions of the page. The name spans 140 to 230 across and 120
  // to 130 down, so 140 / 612 = 0.22876, 120 / 792 = 0.15152, 90 / 612 = 0.14706 and 10 / 792 =
  // 0.01263.
  EXPECT_EQ(p.marks[0].box, (NormBox{0.22876, 0.15152, 0.14706, 0.01263}));
  EXPECT_EQ(p.marks[2].value, "Jorn Veldt");
  EXPECT_FALSE(p.marks[3].value.has_value());
  EXPECT_EQ(p.words.size(), 17u);
  EXPECT_EQ(p.words[0].t, "Client:");

  FakeDoc no_preview({kWrapped});
  no_preview.clean_render = false;
  Outcome none = run(no_preview, {.items = items({{"Jorn Veldt", "PERSON"}}), .want_pages = true});
  // A preview that was tried and failed is present but empty, unlike one that was skipped, which
  // is unset.
  ASSERT_TRUE(none.result.pages.has_value());
  EXPECT_TRUE(none.result.pages->empty());
  EXPECT_TRUE(none.result.ok);  // the redaction itself is unaffected
}

TEST(RunPdf, NoPreviewPastThePageLimit) {
  // One page more than the limit of 40.
  FakeDoc doc(std::vector<FakePage>(41, kWrapped));
  Outcome r = run(doc, {.items = items({{"Jorn Veldt", "PERSON"}}), .want_pages = true});
  EXPECT_FALSE(r.result.pages.has_value());
  EXPECT_THAT(r.log, ::testing::Contains("41 pages (> 40) \u2014 skipping the picture preview to bound memory; "
                                         "the redacted copy is unaffected"));
}

TEST(OcrBlindPages, UnreadInkOnFewWords) {
  // Four words against five tests the word limit, with the ink shares set per page below.
  FakePage four_inked = page_of({{"a", "b", "c", "d"}}), four_clean = four_inked, blank, five = page_of({{"a", "b", "c", "d", "e"}});
  four_inked.unread_ink = 0.01;
  four_clean.unread_ink = 0.0004;
  five.unread_ink = 0.5;
  FakeDoc doc({four_inked, four_clean, blank, five});
  const PdfText pt = extract_pdf_text(doc);
  // Pages go in counted from 0 and come out counted from 1. The first page has few words and
  // enough ink. The second has too little ink, the third none set, and the fifth word clears the
  // last page despite its share of 0.5.
  EXPECT_EQ(ocr_blind_pages(doc, pt, {0, 1, 2, 3}), std::vector<int>{1});
  // The inked page is not in the list asked about, so it is not reported.
  EXPECT_EQ(ocr_blind_pages(doc, pt, {1, 2, 3}), std::vector<int>{});
}

// Regions of ink that no word box explains, on a white 200 x 100 grey image:
// a word-sized blob is one, letters a few pixels apart join into one, a speck
// and a ruled line are none, and ink inside a word box is read.
TEST(UnreadInkRegions, WordsNotSpecksOrRules) {
  std::vector<std::uint8_t> g(200 * 100, 255);
  // The right and bottom edges are left out, as in the rectangles expected below: a fill to 30
  // paints up to pixel 29.
  const auto fill = [&](int x0, int y0, int x1, int y1, std::uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) g[std::size_t(y) * 200 + x] = v;
  };
  fill(20, 20, 30, 30, 150);    // a letter, faint
  fill(33, 20, 43, 30, 150);    // the next letter, 3 pixels on
  fill(150, 80, 153, 83, 0);    // a speck of 9 pixels
  fill(10, 60, 190, 61, 0);     // a rule
  fill(100, 20, 130, 32, 0);    // a word that was read
  fill(160, 30, 166, 45, 0);    // a mark no one read
  const std::vector<Rect> read = {{100, 20, 130, 32}};
  std::string got;
  for (const Rect& r : unread_ink_regions(g.data(), 200, 100, read))
    got += "(" + std::to_string(int(r.x0)) + "," + std::to_string(int(r.y0)) + "," + std::to_string(int(r.x1)) + "," +
           std::to_string(int(r.y1)) + ")";
  // The two letters come back as one region from 20 to 43, across the gap, and their grey of 150
  // still counts as ink. The second region is the unread mark; the speck, the rule and the read
  // word are missing.
  EXPECT_EQ(got, "(20,20,43,30)(160,30,166,45)");
  // One word box over the whole image accounts for all the ink in it.
  EXPECT_EQ(unread_ink_regions(g.data(), 200, 100, {{0, 0, 200, 100}}).size(), 0u);
}

TEST(Preview, RotatedBoxesAndFirstPageFit) {
  // A quarter turn swaps width and height. At 90 the new left is 1 - 0 - 0.2 = 0.8 and the new top
  // is the old left; at 270 the new top is 1 - 0 - 0.1 = 0.9.
  EXPECT_EQ(detail::rot_box({0, 0, 0.1, 0.2}, 90), (NormBox{0.8, 0, 0.2, 0.1}));
  EXPECT_EQ(detail::rot_box({0, 0, 0.1, 0.2}, 180), (NormBox{0.9, 0.8, 0.1, 0.2}));
  EXPECT_EQ(detail::rot_box({0, 0, 0.1, 0.2}, 270), (NormBox{0, 0.9, 0.2, 0.1}));

  struct Case {
    PtPair size;  // displayed
    int rotation;
    std::optional<std::pair<int, int>> picture;
  };
  // The expected sizes stay within 2200 pixels a side. 1100 points at 144 dpi make exactly 2200
  // and 2200 points need 72 dpi, while 158401 points at 1 dpi come to just over 2200, so there is
  // no picture.
  const Case cases[] = {
      {{1100, 500}, 0, std::pair{2200, 1000}},  // fits at exactly 144 dpi
      {{2200, 500}, 0, std::pair{2200, 500}},   // 72 dpi
      {{500, 2200}, 90, std::pair{500, 2200}},  // turned upright
      {{158401, 10}, 0, std::nullopt},          // not even 1 dpi fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.x);
    FakePage p;
    p.size = c.size;
    p.rotation = c.rotation;
    FakeDoc doc({p});
    auto img = first_page_image(doc);
    // Fatal, so the size check below has an expected size to read whenever a picture was made.
    ASSERT_EQ(img.has_value(), c.picture.has_value());
    if (img) EXPECT_EQ((std::pair{img->w, img->h}), *c.picture);
  }
}

}  // namespace
}  // namespace engine::pdf
