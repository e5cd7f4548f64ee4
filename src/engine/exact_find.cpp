/*
 * Finds needles by sliding one window per distinct needle length over the text and updating its
 * hash in constant time. A bit filter discards most windows cheaply, a hash table narrows the
 * rest, and a direct comparison decides, so collisions cost time but never give a false hit.
 */
#include "engine/exact_find.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace engine {
namespace {

constexpr std::uint64_t kBase = 1000003;  // odd: multiplication stays invertible mod 2^64
constexpr std::size_t kFilterBits = 1u << 20;

std::uint64_t hash_of(std::u32string_view s) {
  std::uint64_t h = 0;
  for (char32_t c : s) h = h * kBase + c;
  return h;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> exact_occurrences(std::u32string_view text,
                                                                   const std::vector<std::u32string>& needles) {
  // Needles by length, then by rolling hash; a hit of the hash is confirmed
  // letter for letter.
  std::map<std::size_t, std::unordered_multimap<std::uint64_t, std::u32string_view>> by_length;
  // Needles longer than the text are left out, which guarantees that the first window below is
  // complete; an empty text leaves no lengths at all.
  for (const std::u32string& n : needles)
    if (!n.empty() && n.size() <= text.size()) by_length[n.size()].emplace(hash_of(n), n);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::vector<bool> filter(kFilterBits);
  for (const auto& [len, table] : by_length) {
    std::fill(filter.begin(), filter.end(), false);
    for (const auto& [h, n] : table) filter[h % kFilterBits] = true;
    std::uint64_t top = 1;  // kBase^(len - 1)
    for (std::size_t i = 1; i < len; ++i) top *= kBase;
    std::uint64_t h = hash_of(text.substr(0, len));
    for (std::size_t i = 0;; ++i) {
      if (filter[h % kFilterBits]) {
        auto [lo, hi] = table.equal_range(h);
        for (auto it = lo; it != hi; ++it)
          if (text.compare(i, len, it->second) == 0) {
            out.push_back({i, i + len});
            break;  // equal needles give one range
          }
      }
      if (i + len >= text.size()) break;
      // Drops the leading character, shifts, and adds the next. For length 2, "ab" hashes to a *
      // kBase + b; removing a * top leaves b, and the step gives b * kBase + c. Unsigned
      // wrap-around keeps this exact modulo 2^64.
      h = (h - text[i] * top) * kBase + text[i + len];
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace engine
