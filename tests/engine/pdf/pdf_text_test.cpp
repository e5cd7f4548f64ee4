#include "engine/pdf/pdf_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "engine/errors.h"
#include "fake_doc.h"
#include "pdf_fixtures.h"
#include "engine/regex_nets.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

using testing::FakeDoc;
using testing::FakePage;

WordTuple wt(const char* word, double x0, double row_y, double y0 = 0, double y1 = 0) {
  return WordTuple{x0, y0, x0 + 10, y1, platform::to_u32(word), row_y};
}

std::vector<WordTuple> line_of(const std::vector<std::string>& words, double row_y, double x = 10) {
  std::vector<WordTuple> out;
  for (const std::string& w : words) {
    out.push_back(WordTuple{x, row_y - 8, x + 30, row_y + 2, platform::to_u32(w), row_y});
    x += 40;
  }
  return out;
}

std::string text_of(const std::u32string& t) { return platform::to_utf8(t); }

std::string render(const std::vector<Word>& words) {
  std::ostringstream out;
  for (const Word& w : words) out << w.page << ":" << w.s << "-" << w.e << " ";
  return out.str();
}

TEST(AssemblePage, RowKeysAndOrder) {
  struct Case {
    const char* name;
    std::vector<WordTuple> words;
    double band;
    const char* want;
  };
  const Case cases[] = {
      {"digital rows a hair apart round to two keys",
       {wt("b", 0, 100.06), wt("a", 50, 100.04)}, BAND_DIGITAL, "a\nb"},
      {"one shared row_y is one line ordered by x0",
       {wt("right", 90, 100.05), wt("left", 10, 100.05), wt("mid", 50, 100.05)}, BAND_DIGITAL,
       "left mid right"},
      {"ocr centres 100.0 and 101.4 are keys 33 and 34", {wt("x", 0, 101.4), wt("y", 50, 100.0)}, BAND_OCR,
       "y\nx"},
      {"ocr centres 99.0 and 100.0 share key 33", {wt("second", 50, 99.0), wt("first", 0, 100.0)},
       BAND_OCR, "first second"},
      {"equal key and x0 keep input order", {wt("one", 5, 50), wt("two", 5, 50), wt("three", 5, 50)},
       BAND_DIGITAL, "one two three"},
      {"many bands between rows still one line feed", {wt("top", 0, 10), wt("bottom", 0, 500)},
       BAND_DIGITAL, "top\nbottom"},
      {"no words", {}, BAND_DIGITAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssembledPage page = assemble_page(c.words, c.band);
    EXPECT_EQ(text_of(page.text), c.want);
    ASSERT_EQ(page.records.size(), c.words.size());
    for (const PageRecord& r : page.records) {
      std::u32string word = page.text.substr(r.s, r.e - r.s);
      auto it = std::find_if(c.words.begin(), c.words.end(),
                             [&](const WordTuple& w) { return w.word == word && w.x0 == r.rect.x0; });
      EXPECT_NE(it, c.words.end()) << text_of(word);
    }
  }
}

TEST(AssemblePage, HyphenatedWordsAndScriptsWithoutBlanks) {
  struct Case {
    const char* name;
    std::vector<WordTuple> words;
    const char* want;
  };
  const Case cases[] = {
      {"a word broken at its row's end is written whole; its row's rest starts a line",
       {wt("Mira", 0, 10), wt("Tol\x02", 50, 10), wt("lan", 0, 20), wt("applies", 50, 20), wt("here", 0, 30)},
       "Mira Tollan\napplies\nhere"},
      {"broken over three rows", {wt("Ab\x02", 0, 10), wt("cd\x02", 0, 20), wt("ef", 0, 30), wt("gh", 50, 30)},
       "Abcdef\ngh"},
      {"a mark inside a row or on the last row shows as the hyphen",
       {wt("Tol\x02", 0, 10), wt("next", 50, 10), wt("end\x02", 0, 20)}, "Tol- next\nend-"},
      {"Han, kana and Thai join within a row, not with Latin",
       {wt("Client", 0, 10), wt("\u5f20", 50, 10), wt("\u4f1f", 60, 10), wt("\u30bf\u30ca", 70, 10),
        wt("\u0e2a", 0, 20), wt("\u0e21\u0e0a", 10, 20), wt("Ltd", 20, 20)},
       "Client \u5f20\u4f1f\u30bf\u30ca\n\u0e2a\u0e21\u0e0a Ltd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssembledPage page = assemble_page(c.words, BAND_DIGITAL);
    EXPECT_EQ(text_of(page.text), c.want);
    ASSERT_EQ(page.records.size(), c.words.size());
    for (std::size_t i = 1; i < page.records.size(); ++i) EXPECT_LE(page.records[i - 1].e, page.records[i].s);
  }
}

TEST(ExtractPdfText, PagesSeparatorsAnnotationsAndProgress) {
  FakePage one, two, three;
  one.words = line_of({"Tax", "Return"}, 100);
  one.annotation_words = {WordTuple{300, 50, 400, 70, U"Note", 50}};
  three.words = line_of({"Jane", "Citizen"}, 200);
  three.unreadable = true;
  FakeDoc doc({one, two, three});
  std::vector<std::string> calls;
  std::set<int> unreadable;
  PdfText pt = extract_pdf_text(
      doc, {},
      [&](std::string_view phase, int done, int total) {
        calls.push_back(std::string(phase) + " " + std::to_string(done) + "/" + std::to_string(total));
      },
      &unreadable);
  // Annotation words join their page's rows; an empty page keeps its separator.
  EXPECT_EQ(text_of(pt.text), "Note\nTax Return\n\n\n\nJane Citizen");
  EXPECT_EQ(render(pt.words), "0:0-4 0:5-8 0:9-15 2:19-23 2:24-31 ");
  // Page three starts four characters after page one's text ends.
  EXPECT_EQ(pt.words[3].s, pt.words[2].e + 4);
  EXPECT_EQ(pt.words[0].rect, (Rect{300, 50, 400, 70}));
  EXPECT_EQ(calls, (std::vector<std::string>{"pages 0/3", "pages 1/3", "pages 2/3", "pages 3/3"}));
  EXPECT_EQ(unreadable, std::set<int>{2});
}

TEST(ExtractPdfText, OcrFailureHidesThePageAndGoesOn) {
  FakePage scan, digital;
  scan.annotation_words = {WordTuple{0, 0, 10, 10, U"ignored", 0}};  // never added to OCR pages
  digital.words = line_of({"kept"}, 100);
  FakeDoc doc({scan, digital});
  doc.render_error = "renderer broke";
  std::set<int> unreadable;
  ::testing::internal::CaptureStderr();
  PdfText pt = extract_pdf_text(doc, {0}, {}, &unreadable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARN: OCR failed on page 1 (runtime_error) — the page will be hidden whole\n");
  EXPECT_EQ(text_of(pt.text), "\n\nkept");
  EXPECT_EQ(unreadable, std::set<int>{0});
}

TEST(ExtractPdfText, CallbackAbortPropagates) {
  FakeDoc doc({FakePage{}, FakePage{}});
  int calls = 0;
  auto cancel = [&](std::string_view, int done, int) {
    ++calls;
    if (done == 1) throw JobCancelled();
  };
  EXPECT_THROW(extract_pdf_text(doc, {}, cancel), JobCancelled);
  EXPECT_EQ(calls, 2);
}

PdfText three_pages() {
  FakePage a, b, c;
  a.words = line_of({"alpha", "beta"}, 100);
  b.words = line_of({"gamma"}, 100);
  b.words.push_back(WordTuple{10, 190, 40, 200, U"delta", 200});
  c.words = line_of({"omega"}, 100);
  FakeDoc doc({a, b, c});
  return extract_pdf_text(doc);
}

TEST(DropPages, CutsThePageTextAndShiftsLaterWords) {
  PdfText pt = three_pages();
  ASSERT_EQ(text_of(pt.text), "alpha beta\n\ngamma\ndelta\n\nomega");
  EXPECT_EQ(drop_pages(pt, {}), pt);
  PdfText dropped = drop_pages(pt, {1});
  EXPECT_EQ(text_of(dropped.text), "alpha beta\n\n\n\nomega");
  ASSERT_EQ(dropped.words.size(), 3u);
  const Word& omega = dropped.words[2];
  EXPECT_EQ(text_of(dropped.text.substr(omega.s, omega.e - omega.s)), "omega");
  EXPECT_EQ(omega.rect, pt.words.back().rect);
  PdfText ends = drop_pages(pt, {0, 2});
  EXPECT_EQ(text_of(ends.text), "\n\ngamma\ndelta\n\n");
  EXPECT_EQ(render(ends.words), "1:2-7 1:8-13 ");

  FakePage x;
  x.words = line_of({"x"}, 10);
  FakeDoc with_empty({FakePage{}, x});
  PdfText e = extract_pdf_text(with_empty);
  EXPECT_EQ(drop_pages(e, {0}), e);
}

TEST(WordsInSpan, OverlapSelectsWholeWords) {
  PdfText pt = three_pages();  // alpha 0-5, beta 6-10, gamma 12-17, delta 18-23, omega 25-30
  struct Case {
    std::size_t s, e;
    const char* want;
  };
  const Case cases[] = {
      {4, 7, "0:0-5 0:6-10 "},  // last letter of one word, first of the next
      {2, 2, "0:0-5 "},         // zero-length strictly inside a word
      {5, 6, ""},               // the blank alone
      {10, 12, ""},             // the page separator alone
      {0, 100, "0:0-5 0:6-10 1:12-17 1:18-23 2:25-30 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + "-" + std::to_string(c.e));
    EXPECT_EQ(render(words_in_span(pt.words, c.s, c.e)), c.want);
  }
}

TEST(SpanRects, OneBoxPerLinePerPage) {
  std::vector<Word> words = {
      {0, 0, 4, {10, 100, 40, 112}},   {0, 5, 9, {50, 100.02, 80, 111.98}},  // one line (to 0.1 pt)
      {0, 10, 14, {10, 130, 40, 142}},                                      // wrapped to the next line
      {0, 15, 19, {90, 100, 120, 120}},                                     // same line, taller: apart
      {1, 21, 25, {10, 20, 40, 30}},                                        // next page
  };
  auto got = span_rects(words, 0, 9);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<Rect>{{10, 100, 80, 112}}));
  got = span_rects(words, 2, 12);
  EXPECT_EQ(got[0], (std::vector<Rect>{{10, 100, 80, 112}, {10, 130, 40, 142}}));
  got = span_rects(words, 6, 25);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::vector<Rect>{{50, 100.02, 80, 111.98}, {10, 130, 40, 142}, {90, 100, 120, 120}}));
  EXPECT_EQ(got[1], (std::vector<Rect>{{10, 20, 40, 30}}));
  EXPECT_TRUE(span_rects(words, 30, 40).empty());
}

// ---- Scan and garble detection ----

std::u32string repeat(char32_t c, std::size_t n) { return std::u32string(n, c); }

TEST(ImpossibleChars, CountsAndThresholds) {
  struct Case {
    const char* name;
    std::u32string text;
    ImpossibleChars want;
    bool garbled;
  };
  std::u32string letters = repeat(U'a', 1000);
  std::u32string ten_of_3 = repeat(U'\x01', 4) + repeat(U'\x02', 3) + repeat(U'\x7f', 3);
  std::u32string many_of_3 = repeat(U'\x01', 9) + repeat(U'\x02', 8) + repeat(U'\x7f', 8);
  const Case cases[] = {
      {"form feeds and vertical tabs: 10 of 2 kinds", repeat(U'\f', 5) + repeat(U'\v', 5), {10, 2, 1.0}, false},
      {"plus one private-use glyph", repeat(U'\f', 5) + repeat(U'\v', 5) + U"\uE001", {11, 3, 1.0}, true},
      {"10 controls in 1000 letters", letters + ten_of_3, {10, 3, 10.0 / 1010}, false},
      {"25 controls in 1000 letters", letters + many_of_3, {25, 3, 25.0 / 1025}, true},
      {"line breaks, tabs and spaces are not counted", U"\r\n\t \u00A0\u3000ab", {0, 0, 0.0}, false},
      {"nothing counted", U"", {0, 0, 0.0}, false},
      {"private-use edges", U"\uE000\uF8FF\uF900", {2, 2, 2.0 / 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImpossibleChars got = detail::impossible_chars(c.text);
    EXPECT_EQ(got.count, c.want.count);
    EXPECT_EQ(got.distinct, c.want.distinct);
    EXPECT_DOUBLE_EQ(got.share, c.want.share);
    EXPECT_EQ(garbled_text(c.text), c.garbled);
  }
}

std::u32string tokens(std::size_t rare, std::size_t common) {
  std::u32string out;
  for (std::size_t i = 0; i < rare; ++i) out += U"zqx ";
  for (std::size_t i = 0; i < common; ++i) out += U"The ";
  return out;
}

TEST(GarbleReason, GlyphsThenDensity) {
  struct Case {
    const char* name;
    std::u32string text;
    const char* want;
  };
  const Case cases[] = {
      {"29 tokens, none common", tokens(29, 0), ""},
      {"40 tokens, 2 common (0.05)", tokens(38, 2), ""},
      {"40 tokens, 1 common (0.025)", tokens(39, 1), "density"},
      {"tokens are ASCII letter runs", U"abc1def\u00E9ghi " + tokens(27, 0), "density"},
      {"glyph proof first", repeat(U'\uE001', 5) + repeat(U'\uE002', 5) + U"\uE003" + tokens(0, 40), "glyphs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(garble_reason(c.text), c.want);
  }
}

// Digital pages in the languages our users write read as well as English
// ones: English common words make up less than 5 % of most of them, so judged
// by English alone they were sent to a confirming OCR read.
TEST(GarbleReason, OtherLanguagesAndScriptsAreReadable) {
  struct Case {
    const char* name;
    std::u32string text;
    const char* want;
  };
  const std::u32string latin_codes = tokens(30, 0);  // 30 ASCII tokens, none a word
  const Case cases[] = {
      {"German", U"Sehr geehrte Frau Müller, anbei erhalten Sie die Unterlagen für die Steuererklärung des Jahres. "
                 U"Bitte prüfen Sie die Angaben und senden Sie uns die unterschriebene Erklärung bis zum Ende des "
                 U"Monats zurück, damit wir die Frist beim Finanzamt einhalten können.", ""},
      {"French", U"Madame, veuillez trouver ci-joint les documents relatifs à votre déclaration de revenus pour "
                 U"l'année écoulée. Nous vous remercions de bien vouloir vérifier les montants indiqués et de nous "
                 U"retourner le formulaire signé avant la fin du mois.", ""},
      {"Spanish", U"Estimada señora García, le enviamos los documentos de su declaración de la renta del año "
                  U"pasado. Por favor revise los importes indicados y devuelva el formulario firmado antes del "
                  U"final del mes para que podamos presentarlo en plazo.", ""},
      {"Italian", U"Gentile signora Rossi, le inviamo i documenti relativi alla sua dichiarazione dei redditi per "
                  U"l'anno scorso. La preghiamo di verificare gli importi indicati e di restituire il modulo "
                  U"firmato entro la fine del mese, come concordato con il suo consulente.", ""},
      {"Portuguese", U"Prezada senhora Silva, enviamos em anexo os documentos da sua declaração de imposto de "
                     U"renda do ano passado. Por favor verifique os valores indicados e devolva o formulário "
                     U"assinado até o final do mês para que possamos enviar no prazo.", ""},
      {"Dutch", U"Geachte mevrouw De Vries, hierbij ontvangt u de documenten voor uw belastingaangifte van het "
                U"afgelopen jaar. Wij vragen u de bedragen te controleren en het ondertekende formulier voor het "
                U"einde van de maand aan ons terug te sturen.", ""},
      {"Vietnamese", U"Kính gửi ông Nguyễn Văn An, chúng tôi gửi kèm theo các tài liệu về tờ khai thuế thu nhập "
                     U"cá nhân của năm vừa qua. Xin vui lòng kiểm tra các số tiền được ghi trong tờ khai và gửi "
                     U"lại cho chúng tôi trước ngày cuối tháng.", ""},
      {"Russian among Latin codes", latin_codes + U"Уважаемый господин Иванов, направляем вам документы по "
                                    U"налоговой декларации за прошлый год. Просим проверить указанные суммы и "
                                    U"вернуть подписанную форму до конца месяца.", ""},
      {"letters shifted by three (debris)", U"Wkh wd{ uhwxuq iru wkh bhdu hqghg Mxqh vkrzv dq dprxqw ri lqfrph "
                                            U"iurp doo vrxufhv dqg wkh wd{ zlwkkhog eb wkh hpsorbhu iru wkh "
                                            U"shulrg wr wkh hqg ri wkh uhwxuq", "density"},
      // Each Russian word carries a Latin look-alike (x, c, p, e, o, k): a broken encoding.
      {"Cyrillic and Latin mixed inside words", latin_codes + U"Уважаемыx гоcподин Петpов напpавляем докумeнты "
                                                U"налогoвой деkлараций пpошлый гoд пpосим пpовеpить cуммы",
       "density"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(detail::letter_tokens(c.text).size(), detail::GARBLED_MIN_TOKENS);
    EXPECT_EQ(garble_reason(c.text), c.want);
    // Judged on their own words, not by English fragments ("a", "i" of
    // Vietnamese letters split at their accents).
    EXPECT_EQ(detail::readable_language(c.text) || detail::readable_script(c.text), *c.want == '\0');
  }
}

TEST(ScanPages, FewWordsOrAPageSizedImage) {
  std::vector<WordTuple> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(wt("w", i, 10));
  auto page = [&](std::vector<Rect> images, PtPair size) {
    FakePage p;
    p.words = fifty;
    p.image_boxes = std::move(images);
    p.size = size;
    return p;
  };
  FakePage four;
  four.words = line_of({"a", "b", "c", "d"}, 10);
  FakePage sixty = page({{0, 0, 100, 60}}, {100, 100});
  FakePage half = page({{0, 0, 100, 50}, {0, 50, 40, 60}}, {100, 100});  // the largest covers exactly 50 %
  FakePage zero_area = page({{0, 0, 100, 60}}, {0, 100});
  FakeDoc doc({four, sixty, half, zero_area});
  EXPECT_EQ(scan_pages(doc), (std::vector<int>{0, 1}));
  EXPECT_TRUE(needs_ocr(doc));
  FakeDoc clean({half});
  EXPECT_FALSE(needs_ocr(clean));
}

FakePage digital_page(std::u32string raw = U"Total income amount for the year") {
  std::vector<WordTuple> ws;
  for (int i = 0; i < 6; ++i) ws.push_back(wt("word", 10 + 40 * i, 10));
  FakePage p;
  p.words = ws;
  p.raw_text = std::move(raw);
  return p;
}

// Only the garbled page, the scan, and a page with a trace of the broken font
// (one private-use glyph, too few to condemn it) are read from their pixels.
TEST(OcrPlan, OneGarbledPageOfTen) {
  std::vector<FakePage> pages(10, digital_page());
  pages[4].raw_text = repeat(U'\uE001', 4) + repeat(U'\uE002', 4) + repeat(U'\uE003', 4);
  pages[7] = FakePage{};  // a scan: read from pixels anyway
  pages[8].raw_text += U" \uE002";
  FakeDoc doc(pages);
  EXPECT_EQ(garbled_pages(doc), std::vector<int>{4});
  OcrPlan plan = ocr_plan(doc);
  EXPECT_EQ(plan.ocr, (std::set<int>{4, 7, 8}));
  EXPECT_EQ(plan.rasterise, std::set<int>{4});
  EXPECT_EQ(ocr_mode(doc), "force");
  EXPECT_EQ(doc.renders, 0);  // proof needs no pixels
}

TEST(OcrPlan, ScansOnlyAreReadNotRasterised) {
  FakeDoc doc({digital_page(), FakePage{}, digital_page()});
  EXPECT_EQ(ocr_plan(doc), (OcrPlan{{1}, {}}));
  EXPECT_EQ(ocr_mode(doc), "skip");
  FakeDoc clean({digital_page()});
  EXPECT_EQ(ocr_plan(clean), OcrPlan{});
  EXPECT_EQ(ocr_mode(clean), "");
}

TEST(GarbledPages, DensitySuspectThatCannotBeJudgedIsCondemned) {
  // 40 tokens, none common, but only 11 distinct of three or more letters.
  std::u32string layer;
  const char32_t* eleven[] = {U"qzx", U"wvk", U"jjq", U"xqv", U"zzk", U"kqw", U"vvq", U"qqj", U"wxz", U"jkv", U"zqj"};
  for (int i = 0; i < 40; ++i) layer += std::u32string(eleven[i % 11]) + U" ";
  FakeDoc doc({digital_page(layer)});
  EXPECT_EQ(layer_matches_pixels(doc, 0, layer), std::nullopt);
  EXPECT_EQ(garbled_pages(doc), std::vector<int>{0});
  EXPECT_EQ(garbled_pages(doc, false), std::vector<int>{0});
  EXPECT_EQ(doc.renders, 0);
  // The hint uses the proof signal only: a density suspect gets none.
  EXPECT_EQ(ocr_mode(doc), "");
}

// A layer that reads like no language but says what the page shows (a table
// of codes and names) is cleared by the pixels; one that says something else
// is condemned. Real on-device OCR of a drawn page.
TEST(GarbledPages, DensitySuspectIsSettledAgainstThePixels) {
  const std::vector<std::string> row1 = {"Kowalczyk", "Brzeczyszczykiewicz", "Szczepanski"};
  const std::vector<std::string> row2 = {"Wojciechowski", "Kaczmarek", "Grabowski"};
  const std::vector<std::string> row3 = {"Zielinski", "Jankowski", "Mazurek"};
  const std::vector<std::string> row4 = {"Krawczyk", "Piotrowski", "Dabrowski"};
  platform::RgbImage picture(1300, 560);
  platform::TrueTypeFont font = platform::TrueTypeFont::fallback(40);
  int y = 50;
  std::u32string shown;
  for (const auto* row : {&row1, &row2, &row3, &row4}) {
    testing::draw_words(picture, font, 80, y, *row);
    for (const std::string& w : *row) shown += platform::to_u32(w) + U" ";
    y += 120;
  }
  std::u32string layer;
  for (int i = 0; i < 3; ++i) layer += shown;  // 36 tokens, 12 distinct, no common word
  ASSERT_EQ(garble_reason(layer), "density");

  FakePage page = digital_page(layer);
  page.picture = picture;
  page.size = {1300 * 72 / 300.0, 560 * 72 / 300.0};
  FakeDoc doc({page});
  EXPECT_EQ(layer_matches_pixels(doc, 0, layer), true);
  EXPECT_TRUE(garbled_pages(doc).empty());
  EXPECT_EQ(garbled_pages(doc, false), std::vector<int>{0});

  std::u32string other;
  for (int i = 0; i < 3; ++i)
    other += U"Qwrtzp Vbnmxq Plkjhg Zxcvbq Mnbvcx Lkjhgf Poiuyt Asdfgh Yxcvbn Qazwsx Edcrfv Tgbyhn ";
  FakePage wrong = page;
  wrong.raw_text = other;
  FakeDoc lying({wrong});
  EXPECT_EQ(layer_matches_pixels(lying, 0, other), false);
  EXPECT_EQ(garbled_pages(lying), std::vector<int>{0});
}

TEST(ErrorKind, NamesTheClassWithoutItsNamespace) {
  EXPECT_EQ(detail::error_kind(std::runtime_error("x")), "runtime_error");
  EXPECT_EQ(detail::error_kind(InvalidInput("x")), "InvalidInput");
}

// ---- Real PDFs (PDFium, qpdf, on-device OCR) ----

// A page whose font maps every letter to a private-use code point through its
// /ToUnicode map: the glyphs print normally, but the text layer is garbage.
// The text is drawn by a form XObject so the page's own /F1 stays Helvetica.
fixtures::DocSpec private_use_layer_doc() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /PUA def "
      "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfrange "
      "<20> <20> <0020> <41> <5A> <E041> <61> <7A> <E061> endbfrange endcmap "
      "CMapName currentdict /CMap defineresource pop end end";
  std::string form =
      "BT /F2 28 Tf 40 110 Td (Jane Citizen lives at) Tj 0 -40 Td (Wattle Street Sydney) Tj ET";
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  // Small pages keep the OCR reads quick.
  fixtures::PageSpec digital;
  digital.media = {0, 0, 420, 170};
  digital.content = fixtures::text_op(30, 120, 14, "Statement of account for the year ended June") +
                    fixtures::text_op(30, 100, 14, "Total income amount and tax withheld");
  fixtures::PageSpec broken;
  broken.media = {0, 0, 420, 170};
  broken.resources_extra = "/XObject << /Fm1 100 0 R >>";
  broken.content = "q /Fm1 Do Q\n";
  fixtures::DocSpec doc;
  doc.pages = {digital, broken};
  doc.objects = {
      stream("/Type /XObject /Subtype /Form /BBox [0 0 420 170] /Resources << /Font << /F2 101 0 R >> >>", form),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 102 0 R >>",
      stream("", cmap),
  };
  return doc;
}

class RealPdf : public ::testing::Test {
 protected:
  PdfDoc& open(const std::string& bytes) {
    fixtures::write_file(dir_.path("doc.pdf"), bytes);
    doc_ = open_pdf(dir_.path("doc.pdf").string());
    return *doc_;
  }
  void TearDown() override { doc_.reset(); }

  std::lock_guard<std::recursive_mutex> lock_{PDFIUM_LOCK};
  fixtures::TempDir dir_;
  std::unique_ptr<PdfDoc> doc_;
};

TEST_F(RealPdf, PrivateUseGlyphLayerIsGarbledAndReadFromPixels) {
  PdfDoc& doc = open(fixtures::build_pdf(private_use_layer_doc()));
  std::u32string raw = doc.page_raw_text(1);
  ASSERT_TRUE(garbled_text(raw)) << platform::to_utf8(raw);
  EXPECT_EQ(garble_reason(raw), "glyphs");
  EXPECT_EQ(garble_reason(doc.page_raw_text(0)), "");
  EXPECT_EQ(ocr_mode(doc), "force");
  OcrPlan plan = ocr_plan(doc);
  EXPECT_EQ(plan, (OcrPlan{{1}, {1}}));  // the clean page keeps its layer

  std::set<int> unreadable;
  PdfText pt = extract_pdf_text(doc, plan.ocr, {}, &unreadable);
  EXPECT_TRUE(unreadable.empty());
  std::string text = platform::to_utf8(pt.text);
  EXPECT_THAT(text, ::testing::HasSubstr("Jane Citizen lives at\nWattle Street Sydney"));
  // "Citizen" is printed at x 40 + width of "Jane " in 28-point Helvetica, on
  // the baseline 110 of a page 170 points high: redaction-space y 60.
  std::size_t at = pt.text.find(U"Citizen");
  auto hit = std::find_if(pt.words.begin(), pt.words.end(), [&](const Word& w) { return w.s == at; });
  ASSERT_NE(hit, pt.words.end());
  EXPECT_EQ(hit->page, 1);
  const double x0 = 40 + 28 * (0.500 + 0.556 + 0.556 + 0.556 + 0.278);  // J a n e space, Helvetica widths
  EXPECT_NEAR(hit->rect.x0, x0, 3);
  EXPECT_NEAR(hit->rect.x1, x0 + 28 * (0.722 + 0.222 + 0.278 + 0.222 + 0.5 + 0.556 + 0.556), 4);
  EXPECT_LE(hit->rect.y0, 60 - 28 * 0.718 + 1);  // cap height above the baseline
  EXPECT_GE(hit->rect.y1, 60 - 1);
  EXPECT_GE(hit->rect.y0, 60 - 28 - 4);
  EXPECT_LE(hit->rect.y1, 60 + 28 * 0.25);
}

// Three lines drawn so that they read upright once the page's /Rotate is
// applied: turned `degrees` anticlockwise in the unrotated page, each next
// line 20 points further across the text's direction.
std::string turned_lines(int degrees, double x, double y, const std::vector<std::string>& lines) {
  static const int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
  const int q = degrees / 90 % 4;
  std::string out;
  for (const std::string& line : lines) {
    out += fixtures::turned_text_op(x, y, 12, degrees, line);
    x += 20 * kSin[q];
    y -= 20 * kCos[q];
  }
  return out;
}

// A /Rotate page whose text reads upright on screen runs up, down or backwards
// in the unrotated page. Read by unrotated rows it came out a word a line in
// scrambled order, and the tax file number split over three lines was found by
// no detector.
TEST_F(RealPdf, RotatedPagesReadInTheirDisplayOrder) {
  const std::vector<std::string> lines = {"Commonwealth Bank Office", "TFN: 876 543 210 on record",
                                          "Client Jane Citizen"};
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    fixtures::PageSpec page;
    page.rotate = rotate;
    page.content = turned_lines(rotate, 300, 400, lines);
    PdfDoc& doc = open(fixtures::build_pdf({.pages = {page}}));
    PdfText pt = extract_pdf_text(doc);
    EXPECT_EQ(text_of(pt.text), "Commonwealth Bank Office\nTFN: 876 543 210 on record\nClient Jane Citizen");
    std::vector<ProposalItem> found = net_items(pt.text);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const ProposalItem& it) {
      return it.text == "876 543 210" && it.type == "NATIONAL_ID";
    }));
    // Rectangles stay in the unrotated page: "876" lies along its line, the
    // second one, whose baseline is 20 points from the first.
    const std::size_t at = pt.text.find(U"876");
    auto w = std::find_if(pt.words.begin(), pt.words.end(), [&](const Word& x) { return x.s == at; });
    ASSERT_NE(w, pt.words.end());
    const bool upright = rotate % 180 == 0;
    const double along = upright ? w->rect.x1 - w->rect.x0 : w->rect.y1 - w->rect.y0;
    const double across = upright ? w->rect.y1 - w->rect.y0 : w->rect.x1 - w->rect.x0;
    EXPECT_GT(along, across);
    const double baseline[4] = {792 - 380, 320, 792 - 420, 280};  // redaction space
    const double centre = upright ? (w->rect.y0 + w->rect.y1) / 2 : (w->rect.x0 + w->rect.x1) / 2;
    EXPECT_NEAR(centre, baseline[rotate / 90], 8);
  }
}

// Text turned on an upright page (a label up the margin) keeps its words in
// their own order on a line of their own.
TEST_F(RealPdf, RotatedLabelOnAnUprightPageIsOneLine) {
  fixtures::PageSpec page;
  page.content = fixtures::text_op(72, 700, 12, "Statement for Jane Citizen") +
                 fixtures::text_op(72, 680, 12, "Account 062-000 1234 5678") +
                 fixtures::turned_text_op(40, 500, 10, 90, "Copy for the tax office");
  PdfDoc& doc = open(fixtures::build_pdf({.pages = {page}}));
  EXPECT_EQ(text_of(extract_pdf_text(doc).text),
            "Statement for Jane Citizen\nAccount 062-000 1234 5678\nCopy for the tax office");
}

// PDFium reads a hyphen at a line end as U+0002 and runs the two lines
// together. The word is written whole, and a value across the break is boxed
// on both lines.
TEST_F(RealPdf, HyphenatedLineEndsAreWrittenWhole) {
  fixtures::PageSpec page;
  page.content = fixtures::text_op(72, 700, 12, "Payee: Mira Tol-") +
                 fixtures::text_op(72, 686, 12, "lan applies for the refund") +
                 fixtures::text_op(72, 672, 12, "Dear Robert, the Steuer-") +
                 fixtures::text_op(72, 658, 12, "erkl\xe4rung is due");
  PdfDoc& doc = open(fixtures::build_pdf({.pages = {page}}));
  PdfText pt = extract_pdf_text(doc);
  EXPECT_EQ(text_of(pt.text), "Payee: Mira Tollan\napplies for the refund\nDear Robert, the Steuererkl\u00e4rung\nis due");
  const std::size_t at = pt.text.find(U"Mira Tollan");
  ASSERT_NE(at, std::u32string::npos);
  auto rects = span_rects(pt.words, at, at + 11);
  ASSERT_EQ(rects.size(), 1u);
  ASSERT_EQ(rects[0].size(), 2u);  // "Mira Tol" on the first line, "lan" on the second
  EXPECT_NEAR(rects[0][0].y1, 792 - 700, 4);
  EXPECT_NEAR(rects[0][1].y1, 792 - 686, 4);
  EXPECT_NEAR(rects[0][1].x0, 72, 1);
  EXPECT_EQ(garble_reason(doc.page_raw_text(0)), "");
  EXPECT_EQ(detail::impossible_chars(doc.page_raw_text(0)).count, 0u);
}

// Chinese, Japanese and Thai drawn a character at a time: PDFium puts a blank
// between the characters, which split every name. The glyphs are Helvetica's;
// the font's /ToUnicode map makes them Han, kana and Thai in the text layer.
TEST_F(RealPdf, ScriptsWithoutBlanksJoinWithinALine) {
  const std::u32string chars = U"\u5f20\u4f1f\u4f4f\u5728\u5317\u4eac\u5c71\u7530\u30bf\u30ca\u30ab"
                               U"\u0e2a\u0e21\u0e0a\u0e32\u0e22";
  std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def "
                     "1 begincodespacerange <00> <FF> endcodespacerange " +
                     std::to_string(chars.size()) + " beginbfchar ";
  char buf[32];
  for (std::size_t i = 0; i < chars.size(); ++i) {
    std::snprintf(buf, sizeof buf, "<%02zX> <%04X> ", 0x41 + i, unsigned(chars[i]));
    cmap += buf;
  }
  cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  // Characters 0-5, 6-10 and 11-15 on three lines, one Tj each, spaced apart.
  auto run = [](std::size_t from, std::size_t to, double y, double advance) {
    std::string out = "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (Client) Tj 40 0 Td /F2 12 Tf ";
    for (std::size_t i = from; i < to; ++i) out += "(" + std::string(1, char(0x41 + i)) + ") Tj " + std::to_string(advance) + " 0 Td ";
    return out + "ET\n";
  };
  const std::string form = run(0, 6, 700, 16) + run(6, 11, 680, 16) + run(11, 16, 660, 9);
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  fixtures::PageSpec page;
  page.resources_extra = "/XObject << /Fm1 100 0 R >>";
  page.content = "q /Fm1 Do Q\n";
  fixtures::DocSpec spec;
  spec.pages = {page};
  spec.objects = {
      stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 101 0 R >> >>",
             form),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 102 0 R >>",
      stream("", cmap),
  };
  PdfDoc& doc = open(fixtures::build_pdf(spec));
  EXPECT_EQ(text_of(extract_pdf_text(doc).text),
            "Client \u5f20\u4f1f\u4f4f\u5728\u5317\u4eac\nClient \u5c71\u7530\u30bf\u30ca\u30ab\n"
            "Client \u0e2a\u0e21\u0e0a\u0e32\u0e22");
}

// A digital letter in German needs no OCR to be trusted: judged by English
// common words alone its layer was suspect and every such page was read again
// from its pixels.
TEST_F(RealPdf, GermanLetterKeepsItsLayerWithoutOcr) {
  const char* lines[] = {
      "Sehr geehrte Frau M\xfcller, anbei erhalten Sie die Unterlagen f\xfcr die Steuererkl\xe4rung.",
      "Wir bitten Sie, die angegebenen Betr\xe4ge zu pr\xfcfen und uns das unterschriebene Formular bis",
      "zum Ende des Monats zur\xfcckzusenden, damit wir die Frist beim Finanzamt einhalten k\xf6nnen.",
      "Bei Fragen zu den Eink\xfcnften oder den Abz\xfcgen rufen Sie uns bitte unter der Nummer an."};
  fixtures::PageSpec page;
  double y = 700;
  for (const char* line : lines) {
    page.content += fixtures::text_op(40, y, 10, line);
    y -= 14;
  }
  PdfDoc& doc = open(fixtures::build_pdf({.pages = {page}}));
  const std::u32string raw = doc.page_raw_text(0);
  std::size_t english = 0;
  const std::vector<std::string> ascii = detail::letter_tokens(raw);
  for (const std::string& t : ascii) english += detail::COMMON_WORDS().count(t);
  ASSERT_GE(ascii.size(), detail::GARBLED_MIN_TOKENS);
  ASSERT_LT(double(english) / double(ascii.size()), detail::GARBLED_MAX_DENSITY);  // suspect in English
  EXPECT_EQ(garble_reason(raw), "");
  EXPECT_EQ(ocr_plan(doc), OcrPlan{});
}

}  // namespace
}  // namespace engine::pdf
