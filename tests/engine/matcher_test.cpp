/*
 * Checks how a known value is found again in raw document text. Text is decoded and normalised
 * together with a map back to raw offsets, searched once for exact matches and once with
 * separators removed, and hits that cut a word or a figure are rejected. Tables pin each stage on
 * its own, then the whole search. Random texts compare the search with a plainly written reference
 * and check general invariants. The flattened form of a document is cached across calls, so the
 * cache tests begin by forgetting it.
 */
#include "engine/matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unicode.h"

namespace engine {
namespace {

using platform::to_u32;
using platform::to_utf8;

// Spans as "start-end 'raw text'" joined by "; ".
std::string render(const std::vector<RawSpan>& spans, std::u32string_view text) {
  std::string out;
  // Offsets count code points of the UTF-32 text, so the slice has to be cut before it is
  // converted to UTF-8.
  for (auto [s, e] : spans) {
    if (!out.empty()) out += "; ";
    out += std::to_string(s) + "-" + std::to_string(e) + " '" +
           to_utf8(text.substr(s, e - s)) + "'";
  }
  return out;
}

// Runs the steps a caller would: convert, normalise, search. Passing the raw text turns on the
// figure and money guards; with_text = false shows what the search accepts without them.
std::string find(std::string_view text, std::string_view value, bool with_text = true) {
  std::u32string t = to_u32(text);
  Normalized doc = normalize(t);
  std::vector<RawSpan> spans =
      with_text ? find_spans(doc, to_u32(value), t) : find_spans(doc, to_u32(value));
  return render(spans, t);
}

// The normalised text with each character's raw range, e.g. "a[0,1) [1,2)".
std::string mapped(const Normalized& n) {
  std::string out;
  // Several normalised characters may share a raw range, and one may cover many raw characters, so
  // start and end are printed for each.
  for (std::size_t i = 0; i < n.norm.size(); ++i)
    out += to_utf8(n.norm.substr(i, 1)) + "[" + std::to_string(n.map.start(i)) + "," +
           std::to_string(n.map.end(i)) + ")";
  return out;
}

// Each run of punctuation and blanks becomes one space, or one line feed if the run holds one, and
// runs at the edges disappear. Escapes are decoded first and repeatedly: "%2520" becomes "%20" and
// then a space.
TEST(Normalize, FoldsCasePunctuationAndWhitespace) {
  struct Case { const char* name; const char* text; const char* want; };
  const Case cases[] = {
      {"slash and spaces", "ACME / HOLDINGS Pty Ltd", "acme holdings pty ltd"},
      {"dots", "Acme Holdings Pty. Ltd.", "acme holdings pty ltd"},
      {"markup", "Vos<br>Hale", "vos br hale"},
      {"file name with escape", "docs/Mira%20Tollan.pdf", "docs mira tollan pdf"},
      {"line feed wins the run", "a ,\n b\r\nc  d", "a\nb\nc d"},
      {"edges dropped", "  -- a --  ", "a"},
      {"only punctuation", " ,;- ", ""},
      {"combining mark separates", "Cafe\u0301s", "cafe s"},
      {"capital I with dot", "İzmir", "i\u0307zmir"},
      {"digits of any script", "Nº ١٢", "nº ١٢"},
      {"stray bad escape", "Mira%FFTollan", "mira tollan"},
      {"double escape", "Mira%2520Tollan", "mira tollan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8(normalize(to_u32(c.text)).norm), c.want);
    // Values and documents must normalise alike; if the two functions drifted apart, a value could
    // miss its own spelling in the text.
    EXPECT_EQ(to_utf8(normalized_value(to_u32(c.text))), c.want);
  }
}

// A separator maps to just the first raw character of its run: in "A, b" the space stands for
// [1,2) although the run is two long. A decoded letter covers all its escapes, as é does with
// [1,7). A letter that lower-cases to two code points gives both the same range.
TEST(Normalize, MapsBackToRawText) {
  struct Case { const char* text; const char* want; };
  const Case cases[] = {
      {"A, b", "a[0,1) [1,2)b[3,4)"},
      {"İ.", "i[0,1)\u0307[0,1)"},
      {"a%20B", "a[0,1) [1,2)b[4,5)"},
      {"x%C3%A9", "x[0,1)é[1,7)"},
      {"a%2520b", "a[0,1) [1,2)b[6,7)"},
      {"%FF%41", "a[3,6)"},          // U+FFFD [0,3) is a separator before 'a'
      {"%E2%82%41", "a[0,9)"},       // U+FFFD and 'A' come from one byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mapped(normalize(to_u32(c.text))), c.want);
  }
  Normalized n = normalize(to_u32("docs/Mira%20Tollan.pdf"));
  // "docs/Mira" takes nine raw characters and "%20" three more, so the "t" at normalised index 10
  // lies at raw index 12.
  EXPECT_EQ(n.map.start(10), 12u);  // the 't' of 'tollan', after the escape
}

// Decoded text with each character's raw range.
std::string decoded(std::string_view text) {
  // The replacement character is printed as "?" to keep the expected strings readable; no input in
  // the table holds a literal question mark.
  Decoded d = percent_decoded(to_u32(text));
  std::string out;
  for (std::size_t i = 0; i < d.text.size(); ++i)
    out += (d.text[i] == platform::kReplacement ? std::string("?") : to_utf8(d.text.substr(i, 1))) +
           "[" + std::to_string(d.map.start(i)) + "," + std::to_string(d.map.end(i)) + ")";
  return out;
}

// Each round of decoding strips one "25". "%252525252541" holds five of them, so five rounds leave
// "%41" and the sixth gives "A". With one more "25" the limit of six rounds is reached at "%41",
// which then stays literal, its percent sign covering [0,13). Invalid bytes become replacement
// characters that keep the raw range they came from.
TEST(PercentDecoded, ComposesRoundsAndAttributesBytes) {
  struct Case { const char* name; const char* text; const char* want; };
  const Case cases[] = {
      {"no escape", "a%", "a[0,1)%[1,2)"},
      {"lower-case hex", "%e2%82%ac", "€[0,9)"},
      {"multi-byte then ascii", "%C3%A9%41", "é[0,6)A[6,9)"},
      {"bad byte then good", "%FF%41", "?[0,3)A[3,6)"},
      {"interrupted sequence", "%E2%82%41", "?[0,9)A[0,9)"},
      {"truncated at run end", "%C3x", "?[0,3)x[3,4)"},
      {"bad byte then dangling lead", "%C3%E9x", "?[0,3)?[3,6)x[6,7)"},
      // The value's span must be the value: 'é' spans both of its escapes.
      {"broken lead then a whole character", "%E2%C3%A9", "?[0,3)é[3,9)"},
      {"two runs", "%41-%42", "A[0,3)-[3,4)B[4,7)"},
      {"double encoded", "%2541", "A[0,5)"},
      {"six rounds", "%252525252541", "A[0,13)"},
      {"seventh stays literal", "%25252525252541", "%[0,13)4[13,14)1[14,15)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.text), c.want);
  }
}

// Covers both passes. The exact pass wants the normalised value with a word edge on each side; the
// bridged pass ignores separators, so "Tol lan" can match "Tollan", but it refuses short values
// such as "Mira". Results list exact hits before bridged ones, not in text order, which is why
// 18-29 comes before 0-13 in one case. After a rejected candidate the search moves on by one
// character: in "xab ab ab" the hit at 1 fails because of the "x", and the one at 4 is still
// found.
TEST(FindSpans, Table) {
  struct Case { const char* name; const char* text; const char* value; const char* want; };
  const Case cases[] = {
      {"empty value", "Mira Tollan", "", ""},
      {"punctuation only", "a - b", " -/ ", ""},
      {"prefix of a word", "The cat", "Th", ""},
      {"standalone token", "Th cat", "Th", "0-2 'Th'"},
      {"case and punctuation", "MIRA / TOLLAN, and Mira  Tollan",
       "Mira Tollan", "0-13 'MIRA / TOLLAN'; 19-31 'Mira  Tollan'"},
      {"line break bridged", "Dear MIRA\nTOLLAN", "Mira Tollan", "5-16 'MIRA\nTOLLAN'"},
      {"value with line feed", "Mira Tollan", "Mira\nTollan", "0-11 'Mira Tollan'"},
      {"escape in a link", "[x](https://a.b/Mira%20Tollan)", "Mira Tollan",
       "16-29 'Mira%20Tollan'"},
      {"escaped accent", "/Ren%C3%A9?", "René", "1-10 'Ren%C3%A9'"},
      {"escaped value", "René Vos", "Ren%C3%A9 Vos", "0-8 'René Vos'"},
      {"stray bad byte separates", "Mira%FFTollan", "Mira Tollan", "0-13 'Mira%FFTollan'"},
      {"double-encoded space", "Mira%2520Tollan", "Mira Tollan", "0-15 'Mira%2520Tollan'"},
      // Decoding reads '%04' and '%Da' as escapes; the raw spelling still holds the value.
      {"number glued after a percent sign", "Rate 5%0412 345 678 applies.", "0412 345 678",
       "7-19 '0412 345 678'"},
      {"name glued after a percent sign", "Approved: 100%Dave Fenwick", "Dave Fenwick",
       "14-26 'Dave Fenwick'"},
      {"short value not bridged", "Mi ra", "Mira", ""},
      {"fragments bridged", "Dear Tol lan,", "Tollan", "5-12 'Tol lan'"},
      {"fragmented full name", "Mi ra Tol lan", "Mira Tollan", "0-13 'Mi ra Tol lan'"},
      {"regrouped number", "call 0412 345 678", "0412345678", "5-17 '0412 345 678'"},
      {"bridged stays on tokens", "x0412 345 678", "0412345678", ""},
      {"decomposed accent splits", "Rene\u0301 Vos", "Rene", "0-4 'Rene'"},
      // Scripts without spaces between words: any edge beside their letters is a word edge.
      {"Latin glued to Han", "SST NANDrive芯片", "NANDrive", "4-12 'NANDrive'"},
      {"Han value inside a longer run", "経験があり、全国農業高等学校長協会許諾の", "全国農業高等学校長協会",
       "6-17 '全国農業高等学校長協会'"},
      {"kana after a Latin name", "Leeさん", "Lee", "0-3 'Lee'"},
      {"Hangul particle", "김민수는 왔다", "김민수", "0-3 '김민수'"},
      {"Latin inside a Latin word stays inside", "利用xNANDrive", "NANDrive", ""},
      {"capital I with dot", "İzmir office", "İZMIR", "0-5 'İzmir'"},
      {"exact first, then bridged", "Mi ra Tol lan and Mira Tollan", "Mira Tollan",
       "18-29 'Mira Tollan'; 0-13 'Mi ra Tol lan'"},
      {"occurrences do not overlap", "ab ab ab", "ab ab", "0-5 'ab ab'"},
      {"discarded candidate does not hide the next", "xab ab ab", "ab ab", "4-9 'ab ab'"},
      // Figures: normalisation splits '6,400.00' into '6 400 00'.
      {"grouped prefix of an amount", "paid 6,400.00 today", "6,400", ""},
      {"decimal tail of an amount", "paid 6,400.00 today", "400.00", ""},
      {"squashed amount", "total 1,234.56", "123456", ""},
      {"two-decimal bridged span", "cost 123.45 each", "12345", ""},
      {"whole amount", "paid 6,400.00 today", "6,400.00", "5-13 '6,400.00'"},
      {"figure at sentence end", "ref 6,400. Next", "6,400", "4-9 '6,400'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find(c.text, c.value), c.want);
  }
}

// The same kinds of input as in the table above, where they give nothing. Normalised text has lost
// its commas and points, so without the raw text the search cannot see that "6,400" is only part
// of "6,400.00".
TEST(FindSpans, GuardsNeedTheRawText) {
  EXPECT_EQ(find("total 1,234.56", "123456", /*with_text=*/false), "6-14 '1,234.56'");
  EXPECT_EQ(find("paid 6,400.00", "6,400", /*with_text=*/false), "5-10 '6,400'");
}

TEST(FindSpans, RefusesAMapThatDoesNotFitTheText) {
  // Two starts for three characters: looking up the last one would read past the end of the map.
  IdxMap map{{0, 1}, {}};
  EXPECT_THROW(find_spans(std::u32string(U"abc"), map, U"abc"), std::invalid_argument);
  // The starts now fit, so the second refusal can only come from the ends, which are one short. An
  // empty list of ends is allowed, as the next test shows.
  map.starts.push_back(2);
  map.ends = {1, 2};
  EXPECT_THROW(find_spans(std::u32string(U"abc"), map, U"abc"), std::invalid_argument);
}

TEST(FindSpans, MapWithoutEndsTakesOneCharacterEach) {
  // A consumer that only knows start offsets, e.g. of a rendition.
  std::u32string norm = U"mira tollan";
  IdxMap map;
  // Starts lie two apart so that a mix-up of normalised and raw offsets would show. "tollan" takes
  // indices 5 to 10: it starts at 100 + 2 * 5 = 110, its last character at 120, and without ends
  // that character counts as one long, giving 121.
  for (std::size_t i = 0; i < norm.size(); ++i) map.starts.push_back(100 + 2 * i);
  EXPECT_EQ(find_spans(norm, map, U"Tollan"), (std::vector<RawSpan>{{110, 121}}));
}

// A span cuts a figure when a digit, a comma or point and another digit run across one of its
// edges. In "6,400. x" a blank follows the point and in "a,400" a letter stands before the comma,
// so neither is a cut.
TEST(Guards, CutsFigure) {
  struct Case { const char* text; std::size_t s, e; bool want; };
  const Case cases[] = {
      {"6,400.00", 0, 5, true},   // ends before '.00'
      {"6,400.00", 2, 8, true},   // starts after '6,'
      {"6,400.00", 0, 8, false},
      {"6,400. x", 0, 5, false},  // the point ends a sentence
      {"6,400", 0, 1, true},      // ends before ',400'
      {"6,400", 2, 5, true},
      {"a,400", 2, 5, false},
      {"6,", 0, 1, false},        // nothing after the comma
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.s) + "-" + std::to_string(c.e));
    std::u32string t = to_u32(c.text);
    EXPECT_EQ(cuts_figure(t, c.s, c.e), c.want);
  }
  // Without raw text there is nothing to look at, so the guard lets the span pass.
  EXPECT_FALSE(cuts_figure(std::nullopt, 0, 5));
}

TEST(Guards, IsMoney) {
  // A currency mark, a percent sign after the number, commas in groups of three or exactly two
  // decimals is enough. Surrounding quotes, backticks and blanks do not matter, nor does a
  // backslash before the comma.
  const char* money[] = {"$168.82", "AUD 5 €", "£3", "12.5 %", "12%", "1,234", "6,400.00",
                         "53.10", "\"$5\"", "\u201C1,234\u201D", "`53.10`", " '12.50' ",
                         "1\\,234", "١,٢٣٤"};
  // None of the signs holds here: plain integers, one or four decimals, a last group of two
  // digits, or a percent sign in front of the number.
  const char* not_money[] = {"1234", "12.5", "0.6655", "1,23", "12,345,67", "1.234,56",
                             "abc", "", "% 12"};
  for (const char* s : money) EXPECT_TRUE(is_money(std::string_view(s))) << s;
  for (const char* s : not_money) EXPECT_FALSE(is_money(std::string_view(s))) << s;
}

// The word counts only at the very start and with its colon: "telephone" begins with "tel" but
// stays whole, and "call tel:1" is left alone. Blanks around the rest are trimmed, and a prefix
// with nothing behind it gives an empty string.
TEST(StripLinkPrefix, RemovesSchemeWordsOnly) {
  struct Case { const char* in; const char* want; };
  const Case cases[] = {
      {"TEL: 0412 345 678", "0412 345 678"},
      {"mailto:mira@tollan.au", "mira@tollan.au"},
      {"Fax:\t02 9999 0000 ", "02 9999 0000"},
      {"telephone", "telephone"},
      {"call tel:1", "call tel:1"},
      {"mailto:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_link_prefix(std::string_view(c.in)), c.want);
  }
}

TEST(FlatForm, CacheLifecycle) {
  // Entries left by earlier tests could turn an expected miss into a hit, so the test starts from
  // an empty cache.
  forget_document();
  Normalized a = normalize(U"alpha doc"), b = normalize(U"beta doc"), c = normalize(U"gamma doc");
  auto a1 = flat_form(a);
  EXPECT_EQ(a1->flat, U"alphadoc");
  // Position 5 is missing because it is the space; this list is what leads a hit in the flat text
  // back to the normalised text.
  EXPECT_EQ(a1->norm_pos, (std::vector<std::size_t>{0, 1, 2, 3, 4, 6, 7, 8}));
  EXPECT_EQ(flat_form(a), a1);  // a hit

  forget_document();
  auto a2 = flat_form(a);
  // Comparing pointers tells a rebuilt entry from a cached one, as the contents are equal. a1 is
  // still read on the next line, so an entry already handed out must outlive the forget.
  EXPECT_NE(a2, a1);  // rebuilt after the document boundary
  EXPECT_EQ(a2->flat, a1->flat);

  auto b1 = flat_form(b);
  flat_form(c);                   // a third document evicts the oldest, a
  EXPECT_EQ(flat_form(b), b1);
  // A text without its key finds the same entry by content.
  EXPECT_EQ(flat_form(b.norm), b1);
  // The cache holds two documents: storing c pushed out a, while b stayed and was hit twice.
  // Asking for a again therefore has to build a new entry.
  EXPECT_NE(flat_form(a), a2);
  forget_document();
}

// Eight threads search different documents while the shared cache is being emptied under them.
// Each line of a document holds one "Mi ra Tol lan", so 200 lines must give 200 spans whatever the
// other threads do.
TEST(FindSpans, ConcurrentDocumentsAndForget) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  // t is captured by value because the loop goes on changing it while the threads run. Each thread
  // writes only its own element of got, so the vector needs no lock.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::u32string text;
      for (int i = 0; i < 200; ++i)
        text += U"Doc " + std::u32string(1, U'A' + t) + U" Mi ra Tol lan, 6,400.00\n";
      Normalized doc = normalize(text);
      for (int round = 0; round < 20; ++round) {
        auto spans = find_spans(doc, U"Mira Tollan", text);
        got[t] = std::to_string(spans.size());
        // Rounds 0, 5, 10 and 15 drop the cache for every thread, so others may lose an entry in
        // the middle of a search.
        if (round % 5 == 0) forget_document();
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, "200");
}

// The passes written plainly with u32string::find, as a cross-check of the
// matcher's vectorised search and its bookkeeping.
std::vector<RawSpan> reference_spans(const std::u32string& text, const std::u32string& value,
                                     bool with_text) {
  Normalized d = normalize(text);
  std::u32string v = normalized_value(value);
  std::vector<RawSpan> exact, bridged;
  // An empty needle is found at every position, and v.size() - 1 below would wrap around.
  if (v.empty()) return exact;
  // Left empty without raw text, which switches cuts_figure off in the loop below.
  std::optional<std::u32string_view> t;
  if (with_text) t = text;
  for (std::size_t pos = 0, j; (j = d.norm.find(v, pos)) != std::u32string::npos;) {
    RawSpan r = raw_span(d.map, j, j + v.size() - 1);
    bool ok = exact_boundary(d.norm, j, v.size()) && !cuts_figure(t, r.first, r.second);
    if (ok) exact.push_back(r);
    // An accepted hit is skipped whole so that hits do not overlap; a rejected one moves the
    // search by a single character, as a good hit may begin inside it.
    pos = ok ? j + v.size() : j + 1;
  }
  if (bridged_eligible(v)) {
    std::u32string flat, fv = flat_value(v);
    // at[k] is the normalised index of flat character k. It lets the first and last character of a
    // flat hit be turned back into a normalised range.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < d.norm.size(); ++i)
      if (!is_norm_separator(d.norm[i])) {
        flat += d.norm[i];
        at.push_back(i);
      }
    for (std::size_t pos = 0, f; (f = flat.find(fv, pos)) != std::u32string::npos;) {
      std::size_t jn = at[f], en = at[f + fv.size() - 1];
      RawSpan r = raw_span(d.map, jn, en);
      bool ok = bridged_boundary(d.norm, jn, en);
      // The usual test for two half-open ranges to overlap. A bridged hit gives way to each exact
      // one; bridged hits stay apart from one another because pos jumps past those accepted.
      for (RawSpan x : exact) ok = ok && !(x.first < r.second && r.first < x.second);
      if (ok && with_text)
        ok = !cuts_figure(t, r.first, r.second) &&
             !is_money(std::u32string_view(text).substr(r.first, r.second - r.first));
      if (ok) bridged.push_back(r);
      pos = ok ? f + fv.size() : f + 1;
    }
  }
  // The order is part of the result, since the comparison below does not sort: exact hits first,
  // then bridged ones.
  exact.insert(exact.end(), bridged.begin(), bridged.end());
  return exact;
}

TEST(FindSpans, AgreesWithPlainSearch) {
  // Few distinct characters, with some repeated, make matches, near misses and separator runs
  // frequent. The digit, comma and point are there to form figures.
  const std::u32string alphabet = U"aab b  ,\n.1";
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  auto pick = [&](std::size_t n) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int iter = 0; iter < 4000; ++iter) {
    // The text may be empty and holds at most 79 characters; the value has 1 to 12 but may consist
    // of separators only, which tests the empty case as well.
    std::u32string text = pick(rng() % 80), value = pick(1 + rng() % 12);
    Normalized doc = normalize(text);
    for (bool with_text : {false, true}) {
      SCOPED_TRACE(to_utf8(text) + " | " + to_utf8(value));
      auto got = with_text ? find_spans(doc, value, text) : find_spans(doc, value);
      ASSERT_EQ(got, reference_spans(text, value, with_text));
    }
  }
}

// Invariants on random documents drawn from a small alphabet that makes
// collisions, escapes and figures likely: spans lie inside the text, never
// overlap, and each span's raw text normalises to the value's flat form.
TEST(FindSpans, RandomDocumentsKeepInvariants) {
  const std::u32string alphabet = U"ab AB,.\n%2025%C3%A9é1 $İ-";
  std::mt19937 rng(7);
  auto pick = [&](std::size_t n) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int iter = 0; iter < 3000; ++iter) {
    std::u32string text = pick(5 + rng() % 60), value = pick(1 + rng() % 8);
    Normalized doc = normalize(text);
    // There is one raw start per normalised character; find_spans refuses a map that breaks this.
    ASSERT_EQ(doc.map.starts.size(), doc.norm.size());
    // Compared in flat form because a bridged span may hold separators the value lacks, or lack
    // some that it has.
    std::u32string fv = flat_value(normalized_value(value));
    for (bool with_text : {false, true}) {
      auto spans = with_text ? find_spans(doc, value, text) : find_spans(doc, value);
      // Exact hits come before bridged ones, so the spans have to be sorted first; after that,
      // comparing neighbours is enough to rule out an overlap.
      auto sorted = spans;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        SCOPED_TRACE(to_utf8(text) + " | " + to_utf8(value));
        ASSERT_LT(sorted[i].first, sorted[i].second);
        ASSERT_LE(sorted[i].second, text.size());
        if (i > 0) {
          ASSERT_LE(sorted[i - 1].second, sorted[i].first);
        }
        std::u32string raw = text.substr(sorted[i].first, sorted[i].second - sorted[i].first);
        // In the decoded spelling, or in the literal one ('5%0412').
        const bool decoded = flat_value(normalized_value(raw)) == fv;
        EXPECT_TRUE(decoded || flat_value(normalized_literal(raw)) == fv) << to_utf8(raw);
      }
    }
  }
}

}  // namespace
}  // namespace engine
