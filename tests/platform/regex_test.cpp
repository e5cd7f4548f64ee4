/*
 * Pins down how the regex wrapper matches UTF-32 text: patterns are UTF-8, while offsets count
 * char32_t elements of the subject. Most tables go through all(), which flattens the matches into
 * "start-end" words so that one string comparison covers both count and positions. The rest covers
 * groups, anchored matching, replacement, pattern errors and sharing one Regex between threads.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unicode.h"

namespace platform {
namespace {

// Every match of find_all as "start-end" words.
std::string all(const Regex& re, std::u32string_view text, std::size_t pos = 0) {
  std::string out;
  for (const Match& m : re.find_all(text, pos))
    out += (out.empty() ? "" : " ") + std::to_string(m.start()) + "-" + std::to_string(m.end());
  return out;
}

TEST(Regex, UnicodeSemanticsAndCodePointOffsets) {
  struct Case { const char* name; const char* pattern; std::u32string text; const char* want; };
  // In the last row \d* matches emptily at 0 because 'a' is no digit, takes "1" as 1-2, then
  // matches emptily once more at the end, 2-2.
  const Case cases[] = {
      {"\\w spans accented words", R"(\w+)", U"héllo wörld_1", "0-5 6-13"},
      {"\\d takes any decimal digit", R"(\d+)", U"a ١٢٣ 45", "2-5 6-8"},
      {"\\d does not take a fraction", R"(\d)", U"½", ""},
      {"\\s takes no-break space", R"(\s)", U"a\u00A0b", "1-2"},
      {"\\b at a Unicode word edge", R"(\bé\b)", U"é aé é", "0-1 5-6"},
      {"astral characters are one unit", R"(b)", U"😀b", "1-2"},
      {"scoped caseless group", R"((?i:acme) Pty)", U"ACME Pty ACME PTY", "0-8"},
      {"look-behind", R"((?<=\$)\d+)", U"$12 13", "1-3"},
      {"look-ahead", R"(\d+(?=%))", U"12% 13", "0-2"},
      {"empty matches", R"(\d*)", U"a1", "0-0 1-2 2-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(all(Regex(c.pattern), c.text), c.want);
  }
}

TEST(Regex, SearchFromAPositionSeesTheTextBefore) {
  Regex word(R"(\b\d+)");
  EXPECT_EQ(all(word, U"a12 34", 2), "4-6");  // '2' at 2 is inside a word
  Regex behind(R"((?<=a)b)");
  // The search starts at 'b', yet the look-behind still sees the 'a' before it.
  ASSERT_TRUE(behind.search(U"ab", 1));
  EXPECT_EQ(behind.search(U"ab", 1)->start(), 1u);
  // Position 3 lies past the end of a two-element text; that gives no match, not an error.
  EXPECT_FALSE(behind.search(U"ab", 3));
}

TEST(Regex, GroupsAndAnchoring) {
  Regex re(R"((?<num>\d+)(x)?)");
  auto m = re.search(U"ab 42");
  ASSERT_TRUE(m);
  EXPECT_EQ(re.group_count(), 2u);
  EXPECT_EQ(re.group_index("num"), 1);
  EXPECT_EQ(re.group_index("nope"), -1);
  EXPECT_EQ(m->str(U"ab 42", 1), U"42");
  // The optional (x) took no part in the match, so its group is unset, while str() turns that into
  // an empty string.
  EXPECT_FALSE(m->groups[2].has_value());
  EXPECT_EQ(m->str(U"ab 42", 2), U"");

  // match_at does not scan forward: index 0 holds 'a' and fails, index 3 holds '4' and matches.
  EXPECT_FALSE(re.match_at(U"ab 42", 0));
  EXPECT_TRUE(re.match_at(U"ab 42", 3));
  EXPECT_TRUE(re.full_match(U"42x"));
  EXPECT_FALSE(re.full_match(U"42xy"));
  EXPECT_FALSE(re.full_match(U" 42"));
  EXPECT_TRUE(Regex("acme", {.caseless = true}).full_match(U"ACME"));
  EXPECT_TRUE(Regex("^b$", {.multiline = true}).contains(U"a\nb\nc"));
}

TEST(Regex, ReplaceAll) {
  Regex digits(R"(\d)");
  EXPECT_EQ(digits.replace_all(U"a1b22", U"#"), U"a#b##");
  Regex word(R"(\w+)");
  EXPECT_EQ(word.replace_all(U"ab cd", [](const Match& m) {
    // Each word is replaced by its length as one digit: "ab" spans 0 to 2, giving '2'. This works
    // for lengths up to 9.
    return std::u32string(1, U'0' + static_cast<char32_t>(m.end() - m.start()));
  }),
            U"2 2");
}

TEST(Regex, BadPatternThrowsWithPcreMessage) {
  try {
    Regex bad("(ab");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(Regex("(?<=a+)b"), std::invalid_argument);  // variable-length look-behind
}

TEST(Regex, NonScalarSubjectElementsAreSafe) {
  // Elements 1 and 3 are not Unicode scalars. The dot skips them, but they still occupy a
  // position, so 'b' is reported at 2-3.
  std::u32string text{U'a', 0xD800, U'b', 0x110000, U'1'};
  Regex any(".");
  EXPECT_EQ(all(any, text), "0-1 2-3 4-5");
  EXPECT_EQ(all(Regex(R"(\d)"), text), "4-5");
}

TEST(Regex, ConcurrentMatching) {
  const Regex re(R"(\b\w+@\w+\.com\b)");
  std::u32string text;
  for (int i = 0; i < 2000; ++i) text += U"mail zoë@acme.com or x@y.org; ";
  const std::size_t want = re.find_all(text).size();
  // Each repeat holds one .com and one .org address, and only the first matches. The ë before the
  // @ also needs a Unicode-aware \w.
  ASSERT_EQ(want, 2000u);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::size_t> got(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { got[t] = re.find_all(text).size(); });
  for (auto& th : threads) th.join();
  for (std::size_t g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace platform
