#include "engine/span_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/unicode.h"

namespace engine {
namespace {

using platform::to_u32;

// Pieces of random documents: fragments that overlap and repeat (so values
// occur inside each other and across separators), figures that the guards
// protect, escapes, line breaks, mixed case and a character whose lowercase
// is two characters.
const std::vector<std::u32string> kWords = {
    U"mira", U"Mira", U"MIRA", U"tollan", U"Tol", U"lan", U"Mi", U"ra", U"ab", U"aab", U"aba",
    U"b", U"6", U"400", U"00", U"1", U"234", U"56", U"0412", U"345", U"678", U"$1", U"%20",
    U"%C3%A9", U"%2520", U"%FF", U"é", U"İ", U"ß", U"x", U"12.5", U"N78572", U"008", U"全国", U"協会", U"さん"};
const std::vector<std::u32string> kSeps = {U" ", U" ", U"\n", U", ", U".", U",", U"-", U"/",
                                           U"<br>", U" | ", U"\t", U"  ", U"", U"%"};

std::u32string random_text(std::mt19937& rng, std::size_t words) {
  std::u32string t;
  for (std::size_t i = 0; i < words; ++i) {
    t += kWords[rng() % kWords.size()];
    t += kSeps[rng() % kSeps.size()];
  }
  return t;
}

std::vector<std::u32string> random_values(std::mt19937& rng, std::u32string_view text) {
  std::vector<std::u32string> values;
  for (int i = 0; i < 40; ++i) {
    switch (rng() % 3) {
      case 0: {  // a stretch of the document itself
        std::size_t s = rng() % (text.size() + 1);
        std::size_t n = 1 + rng() % 16;
        values.emplace_back(text.substr(s, n));
        break;
      }
      case 1:  // a few pieces glued in another way
        values.push_back(random_text(rng, 1 + rng() % 3));
        break;
      default:
        values.push_back(kWords[rng() % kWords.size()]);
    }
  }
  values.push_back(U"");
  values.push_back(U"--");
  values.push_back(values.front());  // a repeat
  return values;
}

TEST(FindSpansMany, EqualsThePerValueSearch) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 400; ++round) {
    const std::u32string text = random_text(rng, 5 + rng() % 120);
    const Normalized doc = normalize(text);
    const std::vector<std::u32string> values = random_values(rng, text);
    for (bool with_text : {true, false}) {
      std::optional<std::u32string_view> t;
      if (with_text) t = text;
      const std::vector<std::vector<RawSpan>> many = find_spans_many(doc, values, t);
      ASSERT_EQ(many.size(), values.size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(many[i], find_spans(doc, values[i], t))
            << "round " << round << " value '" << platform::to_utf8(values[i]) << "' in '"
            << platform::to_utf8(text) << "'";
      }
    }
    forget_document();
  }
}

TEST(FindSpansMany, SelfOverlappingValues) {
  // Values that repeat themselves across a separator; each pass resumes one
  // character after a discarded candidate.
  const std::u32string text = U"xab ab ab ab. aa aa aa aaa a a a; 1,234.56 1 234 56 123456";
  const Normalized doc = normalize(text);
  const std::vector<std::u32string> values = {U"ab ab", U"aa aa", U"a a", U"ab", U"123456",
                                              U"1 234", U"234.56", U"aaaaa"};
  for (std::optional<std::u32string_view> t : {std::optional<std::u32string_view>(text),
                                               std::optional<std::u32string_view>()}) {
    const auto many = find_spans_many(doc, values, t);
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(many[i], find_spans(doc, values[i], t)) << platform::to_utf8(values[i]);
  }
}

TEST(FindSpansMany, LargeAlphabets) {
  // Thousands of distinct characters make the automaton too wide for a full
  // transition table; the sparse walk must give the same answers.
  std::mt19937 rng(7);
  auto ch = [&] { return static_cast<char32_t>(0x4E00 + rng() % 3000); };
  std::u32string text;
  for (int i = 0; i < 6000; ++i) {
    text += ch();
    if (rng() % 3 == 0) text += (rng() % 4 == 0) ? U'\n' : U' ';
  }
  std::vector<std::u32string> values;
  for (int i = 0; i < 2500; ++i) {
    if (i % 2) {
      std::size_t s = rng() % text.size();
      values.push_back(text.substr(s, 2 + rng() % 6));
    } else {
      values.push_back({ch(), ch(), ch(), ch()});
    }
  }
  const Normalized doc = normalize(text);
  const auto many = find_spans_many(doc, values, text);
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(many[i], find_spans(doc, values[i], text)) << i;
  forget_document();
}

}  // namespace
}  // namespace engine
