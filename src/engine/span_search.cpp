#include "engine/span_search.h"

namespace engine {

std::vector<std::vector<RawSpan>> find_spans_many(const Normalized& doc,
                                                  const std::vector<std::u32string>& values,
                                                  std::optional<std::u32string_view> text) {
  std::vector<std::vector<RawSpan>> out;
  out.reserve(values.size());
  for (const std::u32string& v : values) out.push_back(find_spans(doc, v, text));
  return out;
}

}  // namespace engine
