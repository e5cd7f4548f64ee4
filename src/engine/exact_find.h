#pragma once
// Every place where any of many values stands in a text, letter for letter,
// in one pass per distinct value length: fresh detection anchors the
// tagger's spans on what the nets found, and asking the text once per value
// cost values x text length (32,000 identifiers took half a minute).
//
// Pure; safe on any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// The [start, end) code-point ranges of every occurrence of every non-empty
// needle in `text`, overlapping ones included, sorted and without repeats:
// the union of all `text.find(needle, p + 1)` hits.
std::vector<std::pair<std::size_t, std::size_t>> exact_occurrences(std::u32string_view text,
                                                                   const std::vector<std::u32string>& needles);

}  // namespace engine
