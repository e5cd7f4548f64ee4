#pragma once
// Normalised matching: what counts as an occurrence of a proposed value in a
// source text. Span collection, the surviving-value check and the PDF and
// DOCX gates all ask this one matcher, so the text that is redacted and the
// text that is checked afterwards agree on every spelling of a value.
//
// Matching is literal but tolerant of letter case, punctuation, runs of
// whitespace, line breaks, percent escapes and words split into fragments by
// PDF text runs. All offsets are code points of the raw text as given; raw
// spans are half-open (start, end).
//
// Thread-safety: every function is pure except the flat-form cache (two
// documents), which is guarded by one internal lock; find_spans may run on
// several threads at once for different documents.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// The most percent-decoding rounds applied to a text (a doubly encoded escape
// needs two). DOCX link decoding uses the same bound.
inline constexpr int DECODE_ROUNDS = 6;

using RawSpan = std::pair<std::size_t, std::size_t>;

// One entry per character of a derived text: the raw start offset of the
// character and the raw end offset just past it. A character decoded from
// percent escapes spans all of them. `ends` may be empty (a consumer that only
// has start offsets); then every character is one raw character wide.
struct IdxMap {
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;

  std::size_t start(std::size_t i) const { return starts[i]; }
  std::size_t end(std::size_t i) const { return ends.empty() ? starts[i] + 1 : ends[i]; }
};

// A normalised document: lower-cased word characters (Unicode letters and
// numbers) with exactly one separator between two runs of them, a line feed
// if the raw separator run held one, else a space; never a separator at
// either end. `key` identifies `norm` for the flat-form cache: normalize sets
// it once (a hash of `norm`); 0 means "not known", and it is then computed
// from `norm` at each use. Whoever changes `norm` must reset `key` to 0.
struct Normalized {
  std::u32string norm;
  IdxMap map;
  std::uint64_t key = 0;
  // The same text normalised without percent decoding; set only when the
  // text holds an escape. Decoding can swallow the start of a value glued
  // after a percent sign ('5%0412 345 678' reads "%04" as an escape), so
  // find_spans also searches this spelling.
  std::shared_ptr<const Normalized> literal;
};

// Normalises `text` (percent escapes decoded to a fixed point first), with
// its literal spelling beside it when the text holds an escape.
Normalized normalize(std::u32string_view text);

// `doc` (normalised from some raw text) with a separator added wherever one
// of `edges` (raw offsets, ascending) falls between two word characters: a
// word that a document stores in pieces ("nacional" + "es" in two Word runs)
// is then also read as those pieces, as a reader of each piece alone reads it.
// The separator maps to its edge. nullopt when no edge falls inside a word.
std::optional<Normalized> with_word_edges(const Normalized& doc, const std::vector<std::size_t>& edges);

// The normalised text alone, without a map: what a value is compared as.
std::u32string normalized_value(std::u32string_view value);
// The same without percent decoding.
std::u32string normalized_literal(std::u32string_view value);

// Raw spans at which `value` occurs in the document whose normalised form is
// `doc`. `text` is the raw document; when given, the figure-edge guard and
// the bridged pass's money guard are armed (every caller that splices or
// gates passes it). Result: exact-pass spans in document order, then
// bridged-pass spans in document order, then the spans found in the literal
// spelling (Normalized::literal) that overlap none of those; spans never
// overlap. An empty value or one made only of punctuation finds nothing.
//
// The two passes, for a normalised value v (see normalized_value):
// - exact: each occurrence j of v in doc.norm, left to right, is recorded
//   when exact_boundary(norm, j, |v|) holds, j is not before the end of the
//   last recorded occurrence, and (with `text`) cuts_figure is false for its
//   raw span (raw_span of j .. j+|v|-1).
// - bridged (only when bridged_eligible(v)): each occurrence f of
//   flat_value(v) in the flat form, left to right, with jn/en the normalised
//   positions of its first and last character, is recorded when
//   bridged_boundary(norm, jn, en) holds, f is not before the end of the last
//   recorded bridged occurrence, its raw span overlaps no exact-pass span and
//   (with `text`) neither cuts_figure nor is_money of its raw text holds.
std::vector<RawSpan> find_spans(const Normalized& doc, std::u32string_view value,
                                std::optional<std::u32string_view> text = std::nullopt);
// The same for a document normalised elsewhere (e.g. with a hand-built map),
// without a literal spelling. Identifies `norm` by hashing it on every call;
// prefer the overload above.
// Both throw std::invalid_argument when the map's length differs from the
// normalised text's.
std::vector<RawSpan> find_spans(const std::u32string& norm, const IdxMap& map,
                                std::u32string_view value,
                                std::optional<std::u32string_view> text = std::nullopt);

// ---- Building blocks of find_spans, for a multi-value search that must give
// ---- exactly the per-value results.

// The flat form of a normalised document: `norm` with every space and line
// feed removed, and for each flat position its position in `norm`.
struct FlatForm {
  std::u32string flat;
  std::vector<std::size_t> norm_pos;
};

// The (memoised) flat form of `doc`. Built once per document outside the lock
// and kept in a cache of two documents, oldest inserted evicted
// first; a hit does not refresh an entry. The entry stays valid for as long
// as the caller holds it, even after eviction or forget_document.
std::shared_ptr<const FlatForm> flat_form(const Normalized& doc);
std::shared_ptr<const FlatForm> flat_form(const std::u32string& norm);

// Empties the flat-form cache. Call it at every document boundary, so that
// no normalised cleartext outlives its document.
void forget_document();

// A space or line feed of a normalised text.
inline bool is_norm_separator(char32_t c) { return c == U' ' || c == U'\n'; }

// A letter of a script written without spaces between words (Han, kana,
// Hangul, Thai, Lao, Khmer, Myanmar). A name or term of such a script stands
// inside a longer run of letters, and Latin is often glued to it.
bool unspaced_letter(char32_t c);

// Whether a token may begin or end between norm[i - 1] and norm[i] (i in
// 0 .. norm.size()): at either end of the text, beside a separator, or beside
// a letter of an unspaced script ("nandrive" in "利用nandrive芯片").
inline bool token_edge(std::u32string_view norm, std::size_t i) {
  return i == 0 || i >= norm.size() || is_norm_separator(norm[i - 1]) || is_norm_separator(norm[i]) ||
         unspaced_letter(norm[i - 1]) || unspaced_letter(norm[i]);
}

// Both edges of norm[j, j + len) are token edges (token_edge).
bool exact_boundary(std::u32string_view norm, std::size_t j, std::size_t len);
// Both edges of the normalised range from jn to en (inclusive, the first and
// last characters of a flat occurrence) are token edges (token_edge).
bool bridged_boundary(std::u32string_view norm, std::size_t jn, std::size_t en);
// Whether a normalised value gets a bridged pass: it holds a separator or is
// at least 5 characters long.
bool bridged_eligible(std::u32string_view norm_value);
// A normalised value without its separators.
std::u32string flat_value(std::u32string_view norm_value);
// The raw span of normalised characters first..last (inclusive).
inline RawSpan raw_span(const IdxMap& map, std::size_t first, std::size_t last) {
  return {map.start(first), map.end(last)};
}
// Appends to `spans` each span of `literal` that overlaps none of `spans`
// (both lists free of overlaps): the union of a value's decoded-spelling and
// literal-spelling occurrences.
void add_literal_spans(std::vector<RawSpan>& spans, const std::vector<RawSpan>& literal);

// ---- Guards.

// True when the raw span [s, e) starts or ends inside a comma- or
// point-grouped number ('6,400' inside '6,400.00'). Never fires without text.
bool cuts_figure(std::optional<std::u32string_view> text, std::size_t s, std::size_t e);

// True when `s` is a money amount, a percentage, or a grouped or two-decimal
// figure: '$168.82', 'AUD 5 €', '12.5 %', '1,234', '53.10'; not '1234' or
// '12.5'. Backslashes, surrounding whitespace and quotes are ignored.
bool is_money(std::u32string_view s);
bool is_money(std::string_view utf8);

// `value` without a leading "mailto:", "tel:" or "fax:" (any case) and the
// whitespace after it, then trimmed: 'TEL: 0412 345 678' -> '0412 345 678'.
std::u32string strip_link_prefix(std::u32string_view value);
std::string strip_link_prefix(std::string_view utf8);

// ---- Percent decoding.

// A decoded text and, for each of its characters, the range of input it came
// from.
struct Decoded {
  std::u32string text;
  IdxMap map;  // always with ends
};

// One round of percent decoding. Escape runs ("%" + two hex digits, repeated)
// are read as UTF-8 bytes; each maximal invalid subsequence becomes U+FFFD.
// The characters one byte completes map together, from the first escape not
// yet attributed to the end of that byte's escape: '%C3%A9' -> 'é' over all
// six; '%E2%82%41' -> U+FFFD and 'A', both over all nine. A byte that ends a
// bad sequence and begins a new one starts the new character's range
// ('%E2%C3%A9' -> U+FFFD over '%E2', 'é' over '%C3%A9'). An incomplete
// sequence at the end of a run becomes U+FFFD over the escapes it began with
// ('%C3%E9' -> U+FFFD over '%C3', then U+FFFD over '%E9'). Other characters
// are copied, each over itself.
Decoded unescaped(std::u32string_view text);

// Decoding to a fixed point, at most DECODE_ROUNDS rounds, with the maps
// composed so every final character maps to a range of the raw text. Escapes
// left after the last round stay literal.
Decoded percent_decoded(std::u32string_view text);

// True when `text` holds at least one percent escape.
bool has_escape(std::u32string_view text);

}  // namespace engine
