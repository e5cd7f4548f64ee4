#pragma once
// Text shared by the model-facing paths: the form of a document the student
// model reads. The deterministic layers always work on the unchanged text.
#include <string>
#include <string_view>

namespace engine {

// Strips table scaffolding so the model reads dense content: cells of a line
// with "|" are trimmed, empty and divider cells dropped, the rest joined by a
// space; runs of spaces and tabs become one space; lines are trimmed and empty
// lines dropped. Values inside a line are never altered, so whatever the model
// copies still matches the original through normalised matching.
std::u32string clean_for_llm(std::u32string_view text);

}  // namespace engine
