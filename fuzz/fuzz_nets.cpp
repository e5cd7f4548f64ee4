// libFuzzer target over the proposal nets: net_items and org_items.
//
// Input: a document, read as UTF-8 (malformed bytes become U+FFFD). Checks
// what span collection relies on: no failure on any text (a pattern that hit
// the matcher's limits would throw), every item a non-empty piece of the text
// as written, typed, and no (text, type) pair twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "engine/org_detect.h"
#include "engine/regex_nets.h"
#include "platform/unicode.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void check_items(const std::vector<engine::ProposalItem>& items, const std::string& text) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const engine::ProposalItem& it : items) {
    check(!it.text.empty(), "item not empty");
    check(it.type.has_value() && !it.type->empty(), "item typed");
    check(text.find(it.text) != std::string::npos, "item is a piece of the text");
    check(seen.emplace(it.text, *it.type).second, "no item twice");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u32string text =
      platform::to_u32(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string utf8 = platform::to_utf8(text);
  check_items(engine::net_items(text), utf8);
  // Organisations are unique by lower-cased text and written with single
  // spaces, so they are pieces of the text with its blanks collapsed.
  std::u32string squeezed;
  for (char32_t c : text) {
    const bool blank = platform::is_space(c) && c != U'\n' && c != U'\r';
    if (blank && !squeezed.empty() && squeezed.back() == U' ') continue;
    squeezed += blank ? U' ' : c;
  }
  const std::string collapsed = platform::to_utf8(squeezed);
  for (const engine::ProposalItem& it : engine::org_items(text))
    check(!it.text.empty() && collapsed.find(it.text) != std::string::npos,
          "organisation is a piece of the text");
  return 0;
}
