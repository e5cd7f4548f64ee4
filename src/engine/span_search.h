#pragma once
// Many values searched in one document at once.
//
// find_spans_many gives, for every value, exactly the list find_spans
// (matcher.h) gives for it alone, in the same order, but reads the document
// once per pass instead of once per value: span collection and the
// surviving-value check ask for a thousand values in a statement of a few
// hundred pages, where a search per value costs values x document length.
//
// Pure apart from the matcher's flat-form cache; safe on several threads for
// different documents.
#include <optional>
#include <string_view>
#include <vector>

#include "engine/matcher.h"

namespace engine {

// results[i] == find_spans(doc, values[i], text) for every i.
std::vector<std::vector<RawSpan>> find_spans_many(
    const Normalized& doc, const std::vector<std::u32string>& values,
    std::optional<std::u32string_view> text = std::nullopt);

}  // namespace engine
