// libFuzzer target over what the upload routes make of an uploaded file's
// bytes and name: decode_text (byte-order mark, UTF-8, Windows-1252,
// Latin-1, the NUL refusal), file_kind, safe_name and the names derived from
// it (deliverable_name, numbered_name).
//
// Input: the bytes of an uploaded text file; the same bytes are also taken
// as the file's name.
//
// Checks: decoding either refuses with 422 (a NUL among the first 4096
// bytes, and only then) or gives text of code points; UTF-8 input (checked
// here by a validator of this target's own) decodes to exactly its
// characters, anything else to one character per byte. A safe name is
// well-formed UTF-8 of at most 120 characters and 236 bytes, carries no path
// separator, control or bidirectional formatting character, is never "." or
// "..", and stays safe with its label and a collision number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/unicode.h"
#include "sidecar/file_driver.h"
#include "sidecar/http.h"
#include "sidecar/staging.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// past U+10FFFF. Returns the number of code points, or -1.
long utf8_chars(std::string_view s) {
  long n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp, min;
    if (c < 0x80) len = 1, cp = c, min = 0;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
    else return -1;
    if (i + len > s.size()) return -1;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += len;
  }
  return n;
}

void check_decode(std::string_view data) {
  std::u32string text;
  try {
    text = sidecar::decode_text(data);
  } catch (const sidecar::HttpError& e) {
    check(e.status() == 422 && data.substr(0, 4096).find('\0') != std::string_view::npos,
          "refused only for a NUL byte early on");
    return;
  }
  check(data.substr(0, 4096).find('\0') == std::string_view::npos, "a NUL byte early on is refused");
  std::string_view body = data;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (utf8_chars(body) >= 0) {
    check(platform::to_utf8(text) == body, "UTF-8 decodes to its own characters");
  } else {
    check(text.size() == data.size(), "a single-byte encoding gives one character per byte");
  }
}

bool hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void check_name(const std::string& name, std::size_t max_bytes) {
  const long chars = utf8_chars(name);
  check(chars >= 0, "a safe name is UTF-8");
  check(!name.empty() && name != "." && name != ".." && name.size() <= max_bytes, "a usable name");
  for (char32_t c : platform::to_u32(name))
    check(c != U'/' && c != U'\\' && c != U':' && !hidden(c), "no separator or hidden character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_decode(input);

  (void)sidecar::file_kind(input);
  const std::string safe = sidecar::detail::safe_name(input);
  check_name(safe, 236);
  check(platform::to_u32(safe).size() <= 120, "at most 120 characters");
  // A run's kind comes from its safe name, as the file driver decides it.
  const std::string kind = sidecar::file_kind(safe);
  if (kind.empty()) return 0;
  for (const char* mode : {"tag", "pseudo"}) {
    const std::string out = sidecar::detail::deliverable_name(safe, kind, mode);
    check_name(out, 255);
    check_name(sidecar::detail::numbered_name(out, 1000), 255);
  }
  return 0;
}
