#pragma once
// Splicing replacements into a text, the line-integrity check, and the
// surviving-value check shared by every gate.
//
// Only this deterministic splice rewrites a text, on the source string
// itself. It keeps the document's structure: no line is added or removed,
// and the tabs and pipes of tables stay where they were. Offsets are code
// points (std::u32string); values, types and replacements are UTF-8.
//
// Every function is pure apart from the matcher's flat-form cache; calls for
// different documents may run on different threads. A stateful replacer is
// called on the calling thread only.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/spans.h"
#include "engine/types.h"

namespace engine {

// The structural separators: line feed, tab and pipe. A replacement never
// holds one, and a span that crosses one keeps it in place.
inline constexpr std::u32string_view STRUCTURAL = U"\n\t|";

// The default replacer: "[" + type + "]".
std::string tag_replacement(const std::string& value, const std::string& type);

// `replace` (or the tag replacer when empty) with every carriage return, line
// feed, tab and pipe of its result turned into a space.
Replacer inline_replacement(const Replacer& replace = {});

// `text` with every span replaced, once per span, by the inline form of
// `replace` (tags when empty). Spans may come in any order; the replacer is
// called in document order. Within a span, every structural separator and
// every piece between two of them that holds only whitespace stays; the
// replacement takes the place of the first piece with visible text and later
// ones go. Throws std::invalid_argument when spans overlap or leave the text.
std::u32string splice_spans(std::u32string_view text, std::vector<Span> spans,
                            const Replacer& replace = {});

// Throws IntegrityError ("lines 40->41") when the texts differ in their
// number of line feeds.
void check_line_integrity(std::u32string_view text, std::u32string_view redacted);

// A redacted text with the record of what went.
struct Redaction {
  std::u32string text;
  PerValue per_value;
  std::vector<std::string> dropped;
};

// Span collection, splice and line-integrity check. `replace` decides only
// what is written in place of a span, never which spans go. Throws
// IntegrityError; no partial result.
Redaction apply_redaction(const RawProposals& raw, std::u32string_view text,
                          const Replacer& replace = {});

// The survivor lines ("'Mira Tollan' (PERSON)") of every value of `per_value`
// with a count above 0 that can still be found in `text`, in record order.
// An occurrence whose letters and digits all lie inside tags the redaction
// wrote ("Phone" inside "[PHONE_NUMBER]") is the redaction's own text and
// does not count; one beside a tag ("[PERSON]Phone") does.
std::vector<std::string> surviving_values(const PerValue& per_value, std::u32string_view text);

namespace detail {

// Splits at each structural separator, keeping the separators as pieces.
inline constexpr std::string_view STRUCTURAL_SPLIT = "([\n\t|])";

// The surviving entries of `per_value` as (value, record) pairs: matched as
// span collection matches (figure guards armed), a one-word PERSON only where
// it starts with a capital.
std::vector<PerValue::Entry> surviving_items(const PerValue& per_value, std::u32string_view text);

// The ranges of `text` holding a tag that the redaction behind `per_value`
// writes: "[" + type + "]" for the type of every entry with a count above 0,
// exactly as written (case-sensitive). Sorted by start. A type holding "]"
// gives a tag that is never found, so its values always count.
std::vector<RawSpan> written_tags(const PerValue& per_value, std::u32string_view text);

// Whether the occurrence `r` in `text` of the redacted value `e` shows the
// value: not when every letter and digit of it lies inside one of `tags`
// (from written_tags), and, for a one-word PERSON, only when it starts with a
// capital ('rose' is not the surname 'Rose'). Every survivor check asks this.
bool shows_value(const PerValue::Entry& e, RawSpan r, std::u32string_view text,
                 const std::vector<RawSpan>& tags);

// "<quoted value> (<type>)" for each pair.
std::vector<std::string> format_survivors(const std::vector<PerValue::Entry>& items);

}  // namespace detail

}  // namespace engine
