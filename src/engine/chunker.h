#pragma once
// The overlapping chunker shared by inference and the training export: both
// must cut a document at the same code-point offsets.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One chunk of a text: [start, end) in code points, and its text.
struct Chunk {
  std::size_t start = 0;
  std::size_t end = 0;
  std::u32string text;
  bool operator==(const Chunk&) const = default;
};

// Chunks of `size` characters starting every `size - overlap` characters from
// 0 while the start lies inside the text; word and line boundaries are
// ignored and the last chunk may lie wholly inside the one before it. An
// empty text gives none. Throws std::invalid_argument unless size > overlap.
std::vector<Chunk> make_chunks(std::u32string_view text, std::size_t size, std::size_t overlap);

}  // namespace engine
