// libFuzzer target over span collection and the splice: collect_spans,
// find_spans_many, splice_spans, apply_redaction and surviving_values.
//
// Input: the document up to the first NUL byte, then proposals separated by
// NUL bytes; a proposal's first byte picks its type, the rest is its text
// (all read as UTF-8, malformed bytes become U+FFFD). Checks what every
// consumer relies on: spans inside the text that never overlap, a per-value
// record that counts at least the spans carrying its value, splices that keep the line
// count whatever the replacer returns, and a multi-value search that gives
// exactly the per-value matcher's answers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/matcher.h"
#include "engine/span_search.h"
#include "engine/spans.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace {

constexpr const char* kTypes[] = {"PERSON",       "ORGANIZATION", "PHONE_NUMBER", "EMAIL",
                                  "BANK_ACCOUNT", "DATE_OF_BIRTH", "POSTCODE",    "USERNAME",
                                  "STATE",        "COUNTRY",      "PII",          ""};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::size_t lines(std::u32string_view t) {
  return static_cast<std::size_t>(std::count(t.begin(), t.end(), U'\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  const std::u32string text = platform::to_u32(in.substr(0, nul));
  std::vector<engine::ProposalItem> items;
  while (nul != std::string_view::npos && items.size() < 64) {
    std::size_t next = in.find('\0', nul + 1);
    std::string_view piece = in.substr(nul + 1, next == std::string_view::npos ? next : next - nul - 1);
    nul = next;
    if (piece.empty()) continue;
    const char* type = kTypes[static_cast<std::uint8_t>(piece[0]) % std::size(kTypes)];
    items.push_back({platform::to_utf8(platform::to_u32(piece.substr(1))),
                     *type ? std::optional<std::string>(type) : std::nullopt});
  }
  const engine::RawProposals raw = {engine::ProposalRecord{engine::expand_money_composites(items)}};

  // Spans: inside the text, never overlapping, counted under their values.
  const engine::Collected c = engine::collect_spans(raw, text);
  std::vector<engine::Span> sorted = c.spans;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  std::map<std::string, int> counted;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const engine::Span& s = sorted[i];
    check(s.start < s.end && s.end <= text.size(), "span inside text");
    check(i == 0 || sorted[i - 1].end <= s.start, "spans do not overlap");
    const engine::ValueRecord* rec = c.per_value.find(s.value);
    check(rec != nullptr, "span value in the record");
    ++counted[s.value];
  }
  // Overlapping occurrences merge into one span under its first claimant, and
  // every value whose occurrence went into it is counted: a record counts at
  // least the spans that carry its value.
  for (const auto& [value, rec] : c.per_value)
    check(rec.count >= (counted.count(value) ? counted[value] : 0), "record counts its spans");

  // The splice keeps every line, even when a replacer tries to add some.
  const std::u32string tagged = engine::splice_spans(text, c.spans);
  check(lines(tagged) == lines(text), "tag splice keeps lines");
  const std::u32string odd = engine::splice_spans(
      text, c.spans, [](const std::string& v, const std::string&) { return "a\nb|c\r\n" + v; });
  check(lines(odd) == lines(text), "inline replacement keeps lines");

  try {
    const engine::Redaction r = engine::apply_redaction(raw, text);
    check(r.text == tagged, "apply_redaction splices the collected spans");
    (void)engine::surviving_values(r.per_value, r.text);
  } catch (const engine::IntegrityError&) {
    check(false, "apply_redaction kept the lines");
  }

  // The multi-value search answers as the matcher does, value by value.
  std::vector<std::u32string> values;
  for (const engine::ProposalItem& it : items) values.push_back(platform::to_u32(it.text));
  const engine::Normalized doc = engine::normalize(text);
  for (bool with_text : {true, false}) {
    std::optional<std::u32string_view> t;
    if (with_text) t = text;
    const auto many = engine::find_spans_many(doc, values, t);
    for (std::size_t i = 0; i < values.size(); ++i)
      check(many[i] == engine::find_spans(doc, values[i], t), "multi-value search");
  }
  engine::forget_document();
  return 0;
}
