#include "engine/chunker.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

std::vector<Chunk> make_chunks(std::u32string_view text, std::size_t size, std::size_t overlap) {
  // A step of zero would never advance; such a configuration is refused.
  if (size <= overlap) throw std::invalid_argument("chunk size must be larger than the overlap");
  const std::size_t step = size - overlap;
  std::vector<Chunk> out;
  for (std::size_t start = 0; start < text.size(); start += step) {
    const std::size_t n = std::min(size, text.size() - start);
    out.push_back(Chunk{start, start + n, std::u32string(text.substr(start, n))});
  }
  return out;
}

}  // namespace engine
