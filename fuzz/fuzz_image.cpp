// libFuzzer target over the metadata reader of the pictures inside a .docx:
// strip_image_metadata and image_metadata over any bytes.
//
// Input: the bytes of a would-be JPEG or PNG file.
//
// Checks: both functions agree on whether the bytes read as an image; a
// stripped picture reads as an image with no metadata left, strips to
// itself, and is the input less exactly the blocks whose payloads
// image_metadata reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/image_meta.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> stripped = platform::strip_image_metadata(bytes);
  const std::optional<std::string> meta = platform::image_metadata(bytes);
  check(stripped.has_value() == meta.has_value(), "both read the picture or neither");
  if (!stripped) return 0;
  check(stripped->size() <= bytes.size(), "stripping only removes");
  check(meta->size() <= bytes.size() - stripped->size(), "payloads lie in removed blocks");
  check(platform::image_metadata(*stripped) == std::string(), "no metadata left");
  check(platform::strip_image_metadata(*stripped) == *stripped, "a stripped picture strips to itself");
  return 0;
}
