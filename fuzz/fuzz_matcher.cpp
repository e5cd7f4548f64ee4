// libFuzzer target over the matcher: percent decoding, normalisation and
// find_spans, with and without the raw text.
//
// Input: a flag byte, then the document and the value separated by the first
// NUL byte, both read as UTF-8 (malformed bytes become U+FFFD). Checks the
// invariants every consumer relies on: maps that fit, raw ranges inside the
// text, spans that never overlap, and spans whose raw text is the value under
// normalisation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/matcher.h"
#include "platform/unicode.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void check_map(const engine::IdxMap& map, std::size_t chars, std::size_t raw) {
  check(map.starts.size() == chars && map.ends.size() == chars, "map length");
  for (std::size_t i = 0; i < chars; ++i) {
    check(map.starts[i] < map.ends[i] && map.ends[i] <= raw, "map range inside text");
    check(i == 0 || map.starts[i - 1] <= map.starts[i], "map starts ascend");
  }
}

void check_normalized(const engine::Normalized& doc, std::size_t raw) {
  const std::u32string& n = doc.norm;
  check_map(doc.map, n.size(), raw);
  if (n.empty()) return;
  check(!engine::is_norm_separator(n.front()) && !engine::is_norm_separator(n.back()),
        "no separator at either end");
  for (std::size_t i = 1; i < n.size(); ++i)
    check(!(engine::is_norm_separator(n[i - 1]) && engine::is_norm_separator(n[i])),
          "one separator between words");
}

void check_spans(const std::vector<engine::RawSpan>& spans, const std::u32string& text,
                 const std::u32string& want_flat) {
  std::vector<engine::RawSpan> sorted = spans;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    auto [s, e] = sorted[i];
    check(s < e && e <= text.size(), "span inside text");
    check(i == 0 || sorted[i - 1].second <= s, "spans do not overlap");
    std::u32string raw = text.substr(s, e - s);
    // Found in the decoded spelling or in the literal one.
    check(engine::flat_value(engine::normalized_value(raw)) == want_flat ||
              engine::flat_value(engine::normalized_literal(raw)) == want_flat,
          "span text is the value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t nul = rest.find('\0');
  std::u32string text = platform::to_u32(rest.substr(0, nul));
  std::u32string value =
      platform::to_u32(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));

  engine::Decoded dec = engine::percent_decoded(text);
  check_map(dec.map, dec.text.size(), text.size());

  engine::Normalized doc = engine::normalize(text);
  check_normalized(doc, text.size());

  const std::u32string want_flat = engine::flat_value(engine::normalized_value(value));
  auto with_text = engine::find_spans(doc, value, text);
  auto without = engine::find_spans(doc, value);
  check_spans(with_text, text, want_flat);
  check_spans(without, text, want_flat);
  // The hand-built map has no literal spelling: it agrees with the decoded
  // spelling alone, and the literal spelling only ever adds spans.
  engine::Normalized decoded_only{doc.norm, doc.map, doc.key, nullptr};
  const auto decoded = engine::find_spans(decoded_only, value, text);
  check(engine::find_spans(doc.norm, doc.map, value, text) == decoded, "overloads agree");
  check(with_text.size() >= decoded.size() &&
            std::equal(decoded.begin(), decoded.end(), with_text.begin()),
        "the literal spelling only adds spans");

  // The guards take any range without reading outside the text.
  std::size_t s = text.empty() ? 0 : flags % (text.size() + 1);
  engine::cuts_figure(text, s, text.size());
  engine::is_money(value);
  engine::strip_link_prefix(value);

  if (flags & 1) engine::forget_document();  // exercise rebuilds of the flat form
  return 0;
}
