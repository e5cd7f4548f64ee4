/*
 * Checks UTF-8 and UTF-32 conversion, character classes, case mapping, accent folding, trimming
 * and splitting. Decoding is tested in three forms: a lenient one that substitutes U+FFFD, a
 * strict one that refuses, and an incremental one fed byte by byte. Expected code points are
 * mostly written as hex words and compared through hex(), while lower-casing is checked against
 * ICU itself.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {
namespace {

// Code points as "U+XXXX" words, so a failure reads as a diff.
std::string hex(std::u32string_view s) {
  std::string out;
  char buf[16];
  for (char32_t c : s) {
    // %04X pads short values and lets longer ones grow, so U+1F600 prints as five digits. A space
    // and eight digits still fit the buffer.
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

TEST(ToU32, OneReplacementPerMaximalInvalidSubsequence) {
  struct Case { const char* name; std::string bytes; const char* want; };
  // Bytes that form a valid start of a sequence share one U+FFFD, so the truncated E2 82 gives
  // one. C0 can never start a sequence and AF cannot stand alone, so that pair gives two.
  const Case cases[] = {
      {"valid mix", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "0061 00E9 20AC 1F600"},
      // Unicode's own example (Table 3-8 of chapter 3).
      {"table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "0061 FFFD FFFD FFFD 0062 FFFD 0063 FFFD FFFD 0064"},
      {"overlong two-byte", "\xC0\xAF", "FFFD FFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", "FFFD FFFD FFFD"},
      {"surrogate", "\xED\xA0\x80", "FFFD FFFD FFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "FFFD FFFD FFFD FFFD"},
      {"truncated at end", "A\xE2\x82", "0041 FFFD"},
      {"lone continuation", "\x80x", "FFFD 0078"},
      {"invalid lead byte", "\xFF", "FFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(to_u32(c.bytes)), c.want);
  }
}

// Strict decoding either yields exactly what to_u32 yields or refuses: a
// literal U+FFFD is text, not a fault.
TEST(DecodeUtf8Strict, AcceptsOnlyWellFormedInput) {
  struct Case { const char* name; std::string bytes; const char* want; };
  const Case cases[] = {
      {"empty", "", ""},
      {"valid mix", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "0061 00E9 20AC 1F600"},
      {"literal U+FFFD", "x\xEF\xBF\xBD", "0078 FFFD"},
      {"highest scalar", "\xF4\x8F\xBF\xBF", "10FFFF"},
      {"overlong two-byte", "\xC0\xAF", "refused"},
      {"overlong three-byte", "\xE0\x80\xAF", "refused"},
      {"surrogate", "\xED\xA0\x80", "refused"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "refused"},
      {"truncated at end", "A\xE2\x82", "refused"},
      {"lone continuation", "\x80x", "refused"},
      {"invalid lead byte", "ok\xFF", "refused"},
      {"Windows-1252 quote", "\x93hi\x94", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::u32string> got = decode_utf8_strict(c.bytes);
    // hex() yields only upper-case digits and spaces, so "refused" cannot be mistaken for decoded
    // text, and the empty input stays distinct from a refusal.
    EXPECT_EQ(got ? hex(*got) : "refused", c.want);
  }
}

TEST(Utf8Decoder, EmitsAsSoonAsComplete) {
  Utf8Decoder d;
  std::u32string out;
  d.feed(0xE2, out);
  d.feed(0x82, out);
  // E2 82 is a valid start of a three-byte character, so nothing may be emitted until the next
  // byte decides.
  EXPECT_EQ(out, U"");
  d.feed(0x41, out);  // breaks the sequence: U+FFFD and 'A' from one byte
  EXPECT_EQ(hex(out), "FFFD 0041");
  d.feed(0xC3, out);
  // Without the flush the lone C3 would stay pending, since only a further byte or the end of
  // input shows that it is incomplete.
  d.flush(out);  // a dangling lead byte
  EXPECT_EQ(hex(out), "FFFD 0041 FFFD");
  d.feed(0x62, out);  // usable again after flush
  EXPECT_EQ(hex(out), "FFFD 0041 FFFD 0062");
}

TEST(ToUtf8, RoundTripsAndReplacesNonScalars) {
  std::string s = "Zoë \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(to_utf8(to_u32(s)), s);
  // Each non-scalar element becomes its own U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(to_utf8(std::u32string{U'a', 0xD800, 0x110000}), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Lower-casing one character must equal ICU's full mapping of that character
// alone, for every code point.
TEST(FullLower, AgreesWithIcuForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are code points but not scalars, so they have no lower case to compare.
    if (!is_scalar(c)) continue;
    icu::UnicodeString s(static_cast<UChar32>(c));
    s.toLower(icu::Locale::getRoot());
    std::u32string want;
    // ICU stores UTF-16, so the step is one or two units; a surrogate pair is then read as a
    // single code point.
    for (int32_t i = 0; i < s.length(); i += U16_LENGTH(s.char32At(i)))
      want += static_cast<char32_t>(s.char32At(i));
    // An assertion stops at the first mismatch; a broken table could otherwise report a failure
    // for a great many code points.
    ASSERT_EQ(hex(full_lower(c)), hex(want)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  // The result can be longer than its input: U+0130 becomes 'i' plus a combining dot above.
  EXPECT_EQ(hex(full_lower(0x130)), "0069 0307");
}

TEST(CharClasses, FollowUnicodeCategories) {
  struct Case { char32_t c; bool word, letter, digit, space; const char* gc; };
  // A word character here is a letter or a number. The underscore is not one, unlike \w in Regex,
  // so the two must not be swapped for each other.
  const Case cases[] = {
      {U'a', true, true, false, false, "Ll"},
      {U'7', true, false, true, false, "Nd"},
      {0x0663, true, false, true, false, "Nd"},   // Arabic-Indic three
      {0x00BD, true, false, false, false, "No"},  // one half: numeric, not \d
      {0x0301, false, false, false, false, "Mn"}, // combining acute: a separator
      {U'_', false, false, false, false, "Pc"},
      {0x00A0, false, false, false, true, "Zs"},
      {U'\n', false, false, false, true, "Cc"},
      {0x4E2D, true, true, false, false, "Lo"},
      {U'$', false, false, false, false, "Sc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(std::u32string(1, c.c)));
    EXPECT_EQ(is_word_char(c.c), c.word);
    EXPECT_EQ(is_letter(c.c), c.letter);
    EXPECT_EQ(is_digit(c.c), c.digit);
    EXPECT_EQ(is_space(c.c), c.space);
    EXPECT_EQ(general_category(c.c), c.gc);
  }
}

TEST(CaseMapping, WholeTexts) {
  EXPECT_EQ(lower(std::string("İSTANBUL Straße")), "i\xCC\x87stanbul straße");
  // Upper-casing ß gives two letters, so the text grows from six characters to seven.
  EXPECT_EQ(upper(std::string("straße")), "STRASSE");
  EXPECT_EQ(lower(std::u32string(U"ÀB")), U"àb");
}

TEST(FoldAccents, ReadsAsAReaderDoes) {
  struct Case { std::string_view in, want; };
  // Ł, Ø and Đ have no Unicode decomposition, so removing combining marks alone would leave them
  // as they are. ß is not treated as an accented letter and is kept.
  constexpr Case kCases[] = {
      {"ÓSCAR Pérez", "OSCAR Perez"},              // precomposed, case kept
      {"Jose\xCC\x81", "Jose"},                    // combining acute
      {"Łódź Øre Đorđe ıi", "Lodz Ore Dorde ii"},  // strokes and the dotless i
      {"ﬁne Ｏｓｃａｒ", "fine Oscar"},              // compatibility forms
      {"İstanbul straße 0412", "Istanbul straße 0412"},
  };
  for (const Case& c : kCases) EXPECT_EQ(fold_accents(c.in), c.want) << c.in;
}

TEST(Trim, UnicodeWhitespaceOnly) {
  EXPECT_EQ(trim(std::string_view("\xC2\xA0 a b\t\n")), "a b");
  EXPECT_EQ(trim(std::string_view("\xE2\x80\x83x\xE2\x80\x83")), "x");  // em space
  // A lone lead byte is not white space, so it is neither trimmed nor turned into U+FFFD.
  EXPECT_EQ(trim(std::string_view("  \xC3")), "\xC3");                  // broken tail kept
  EXPECT_EQ(trim(std::u32string_view(U"\u3000 é \u2028")), U"é");
}

// Words are the runs between is_space characters; U+001C..U+001F are not
// Unicode white space, so they stay inside a word.
TEST(SplitOnSpace, RunsBetweenUnicodeWhitespace) {
  struct Case { const char* name; std::u32string_view text; const char* want; };
  // In the last row the literals are split on purpose: a hex escape takes as many hex digits as
  // follow, so "\x1C" joined to "b" would be read as a single escape. U+200B has no White_Space
  // property either, so it stays at the start of its word.
  const Case cases[] = {
      {"empty", U"", ""},
      {"only spaces", U" \t\n", ""},
      {"runs collapse", U"  Smith \t Family\r\nTrust ", "Smith|Family|Trust"},
      {"no-break and ideographic", U"a\u00A0b\u3000c\u2028d", "a|b|c|d"},
      {"separators are not space", U"a\u001Cb \u200Bc", "a\x1C" "b|\xE2\x80\x8B" "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    // The bar between words shows where each boundary fell, so a wrong split cannot pass as the
    // right text.
    for (std::u32string_view w : split_on_space(c.text)) got += (got.empty() ? "" : "|") + to_utf8(w);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace platform
