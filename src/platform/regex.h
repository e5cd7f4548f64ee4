#pragma once
// Perl-compatible regular expressions with Unicode semantics over code-point
// texts.
//
//   static const platform::Regex kIban(R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4})+\b)");
//   for (const platform::Match& m : kIban.find_all(text))
//     use(m.start(), m.end());            // code-point offsets into `text`
//
// Patterns are UTF-8 and compiled once, with PCRE2's 32-bit library in UTF
// and UCP mode: \w is a letter, digit or underscore of any script, \d any
// decimal digit, \s any whitespace, \b a Unicode word edge; look-ahead,
// fixed-length look-behind and scoped (?i:...) groups work. Subjects are
// std::u32string_view and every offset is a code-point index. Search from a
// position sees the text before it, so look-behinds and \b work there.
//
// A Regex is immutable once built: share it freely (copies share the compiled
// code) and match from any number of threads at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct RegexOptions {
  bool caseless = false;   // (?i) for the whole pattern
  bool multiline = false;  // ^ and $ at line breaks
  bool dotall = false;     // . matches a line feed
  bool extended = false;   // whitespace and # comments in the pattern ignored
};

// One match: group 0 is the whole match; a group that did not take part is
// std::nullopt. Offsets are code points of the subject, half-open.
struct Match {
  using Range = std::pair<std::size_t, std::size_t>;
  std::vector<std::optional<Range>> groups;

  std::size_t start() const { return groups[0]->first; }
  std::size_t end() const { return groups[0]->second; }
  bool has(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
  // The text of group i (empty when unset); `text` is the matched subject.
  std::u32string_view str(std::u32string_view text, std::size_t i = 0) const {
    if (!has(i)) return {};
    return text.substr(groups[i]->first, groups[i]->second - groups[i]->first);
  }
};

class Regex {
 public:
  // Throws std::invalid_argument with PCRE2's message and the error offset
  // when the pattern does not compile.
  explicit Regex(std::string_view pattern, RegexOptions options = {});

  // The first match starting at or after `pos`, or nullopt.
  std::optional<Match> search(std::u32string_view text, std::size_t pos = 0) const;
  // A match that starts exactly at `pos`, or nullopt.
  std::optional<Match> match_at(std::u32string_view text, std::size_t pos = 0) const;
  // True when the whole of `text` matches.
  bool full_match(std::u32string_view text) const;
  // True when `text` contains a match.
  bool contains(std::u32string_view text) const { return search(text).has_value(); }

  // All non-overlapping matches from `pos` on, left to right. After an empty
  // match the next one may not be empty at the same place (Perl's rule).
  std::vector<Match> find_all(std::u32string_view text, std::size_t pos = 0) const;
  // The same, one at a time; `fn` returns false to stop early.
  void for_each(std::u32string_view text, const std::function<bool(const Match&)>& fn,
                std::size_t pos = 0) const;

  // `text` with every match of find_all replaced by what `fn` returns.
  std::u32string replace_all(std::u32string_view text,
                             const std::function<std::u32string(const Match&)>& fn) const;
  // `text` with every match replaced by `literal` (no group references).
  std::u32string replace_all(std::u32string_view text, std::u32string_view literal) const;

  // Capturing groups, not counting group 0.
  std::size_t group_count() const;
  // The number of a named group, or -1.
  int group_index(std::string_view name) const;
  const std::string& pattern() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// Matching fails with std::runtime_error when PCRE2 gives up (match or depth
// limit), never silently as "no match": a missed match here is a missed value.
// A subject element that is not a Unicode scalar value matches nothing.

}  // namespace platform
