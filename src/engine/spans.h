#pragma once
// Value guards and span collection: which proposed values are redacted, under
// which single type, and at which raw spans of the source text.
//
// Detectors only propose. collect_spans drops what is clearly not an
// identifier (money, filler words, generic labels, public bodies and places),
// types each surviving value by vote, and finds every occurrence with the
// normalised matcher (matcher.h), adding the occurrences a plain match misses:
// money composites, numbers spaced differently, name cells glued with "<br>"
// and single tokens of a full name.
//
// Offsets are code points of the source text (std::u32string); values and
// types are UTF-8. Every function is pure apart from the matcher's flat-form
// cache, so calls for different documents may run on different threads.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/matcher.h"
#include "engine/types.h"

namespace engine {

// A value as a quoted literal, the form every report and survivor line uses:
// single quotes, or double quotes when the value holds a single quote and no
// double quote; backslash escapes for the backslash, the enclosing quote,
// \n, \r, \t, and \xhh / \uhhhh / \Uhhhhhhhh for other non-printable
// characters (control, format, separators other than the space, surrogates,
// private use, unassigned). 'Mira Tollan', "O'Brien", 'a\\b'.
std::string quoted_form(std::string_view value);

// The type-independent guard: false for values shorter than 2 characters,
// filler answers ("n/a", "yes", ...), runs of table punctuation and money.
bool keep(std::string_view value);

// The lenient format check by type: a bare year is no date of birth, numeric
// identifier types need 3 digits (a postcode with letters 2), a letterless
// username (a PIN) 4 digits, no decimal point and no bare year; a username
// is no identifier's label ('TFN') and no measure ('5mg'). Anything else
// passes.
bool valid_type(std::string_view value, std::string_view type);

// The type-aware guard: COUNTRY is never redacted, public organisations
// (gazetteer or exact allow list) and public places (states, the country) stay
// visible; otherwise valid_type decides.
bool keep_typed(std::string_view value, std::string_view type);

// The identifier-bearing runs of a proposal that bundles identifiers with
// figures ('170298599 X9876543-001 0.6655 $168.82 CR' gives
// '170298599 X9876543-001'), in the order of the value; empty when the value
// is no such composite. The figures always stay visible.
std::vector<std::string> money_composite_parts(std::string_view value, std::string_view type);

// `items` with every money composite replaced, in place, by one item per part
// (same type). Items that pass `keep`, or yield no parts, are unchanged.
std::vector<ProposalItem> expand_money_composites(const std::vector<ProposalItem>& items);

// Every decimal digit of a text in order, and the raw offset of each.
struct DigitIndex {
  std::u32string digits;
  std::vector<std::size_t> dmap;
};
DigitIndex digit_index(std::u32string_view text);

// The raw span of the first run of `text` that carries the digits of `value`
// in order (with anything between them), or nullopt when the value has fewer
// than `min_digits` digits, the sequence is absent, or its first occurrence
// is a fragment of a longer number. '78572008' finds '78572 008'.
std::optional<RawSpan> numeric_digit_span(std::string_view value, std::u32string_view text,
                                          std::u32string_view digits,
                                          const std::vector<std::size_t>& dmap,
                                          std::size_t min_digits = 5);

// The source text that carries the value's digit run, widened to the whole
// token it is glued into ('N78572008'), or nullopt when the run also holds
// other characters than digits, spaces and number punctuation, is money, or
// cuts a grouped figure.
std::optional<std::string> numeric_source_form(std::string_view value, std::u32string_view text,
                                               std::u32string_view digits,
                                               const std::vector<std::size_t>& dmap,
                                               std::size_t min_digits = 5);

// Two half-open ranges overlap when each starts before the other ends;
// ranges that only touch do not.
bool overlaps(RawSpan a, RawSpan b);

// The ranges already claimed by spans. Membership tests cost O(log n).
class Occupied {
 public:
  bool overlaps(std::size_t s, std::size_t e) const;
  // Claims [s, e) unless it overlaps a claimed range; returns whether it did.
  bool claim(std::size_t s, std::size_t e);
  std::size_t size() const { return ranges_.size(); }

 private:
  // Pairwise non-overlapping, so sorted by (start, end) their ends ascend.
  std::set<RawSpan> ranges_;
};

// Appends (s, e, type, value) to `spans` and claims (s, e) unless it overlaps
// a claimed range; returns whether it did. The first claim keeps the text.
bool add_span(std::vector<Span>& spans, Occupied& occupied, std::size_t s, std::size_t e,
              const std::string& type, const std::string& value);

// The raw spans of the tokens glued to text[s, e) across a lower-case "<br>"
// marker within 40 characters: the token before, then the token after.
std::vector<RawSpan> br_adjacent(std::u32string_view text, std::size_t s, std::size_t e);

// What span collection returns.
struct Collected {
  // Never overlapping; in the order collected: values longest first (each in
  // matcher order), then glued name cells, then single name tokens.
  std::vector<Span> spans;
  // Kept values longest first, then the entries of glued cells and tokens.
  PerValue per_value;
  // The proposals that did not become a value of their own (sorted), then
  // the values the type guards rejected as "<quoted> (TYPE)" (sorted).
  std::vector<std::string> dropped;
};

// Turns the proposals into non-overlapping spans of `text`. Items without a
// type count as "PII"; a record without items adds nothing. `word_edges`
// (raw offsets, ascending) are places where the document stores a word in
// pieces (Word runs): a value is also found as such a piece, since a reader
// of the piece alone, the survivor check among them, finds it there.
Collected collect_spans(const RawProposals& raw, std::u32string_view text,
                        const std::vector<std::size_t>& word_edges = {});

}  // namespace engine
