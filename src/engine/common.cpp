/*
 * Builds the model's text line by line: a line with "|" is split into cells and rejoined, then
 * every line is squeezed, trimmed and, if nothing is left, dropped.
 */
#include "engine/common.h"

#include <vector>

#include "platform/unicode.h"

namespace engine {
namespace {

// Empty pieces are kept, so "|a|" gives "", "a" and "". The pieces are views into `s`.
std::vector<std::u32string_view> split(std::u32string_view s, char32_t sep) {
  std::vector<std::u32string_view> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = s.find(sep, from);
    if (at == std::u32string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

// A divider cell of a Markdown table: only white space, "|", ":" and "-".
bool scaffolding_only(std::u32string_view cell) {
  for (char32_t c : cell)
    if (!(platform::is_space(c) || c == U'|' || c == U':' || c == U'-')) return false;
  return true;
}

// Other white space is copied as it stands and ends a run.
std::u32string squeeze_blanks(std::u32string_view line) {
  std::u32string out;
  out.reserve(line.size());
  bool in_run = false;
  for (char32_t c : line) {
    if (c == U' ' || c == U'\t') {
      if (!in_run) out.push_back(U' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

}  // namespace

std::u32string clean_for_llm(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool first = true;
  for (std::u32string_view raw : split(text, U'\n')) {
    std::u32string line;
    if (raw.find(U'|') != std::u32string_view::npos) {
      for (std::u32string_view cell : split(raw, U'|')) {
        cell = platform::trim(cell);
        // A cell holding just "-" is dropped too, but a line of dashes without "|" stays.
        if (cell.empty() || scaffolding_only(cell)) continue;
        // squeeze_blanks later makes these two spaces one: "| Ann | | 42 |" ends as "Ann 42".
        if (!line.empty()) line += U"  ";
        line += cell;
      }
    } else {
      line.assign(raw);
    }
    std::u32string cleaned(platform::trim(squeeze_blanks(line)));
    if (cleaned.empty()) continue;
    // Written before each kept line but the first, so the result never ends in a newline.
    if (!first) out.push_back(U'\n');
    out += cleaned;
    first = false;
  }
  return out;
}

}  // namespace engine
