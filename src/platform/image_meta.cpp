/*
 * Finds the metadata blocks of a JPEG or PNG held in memory, and either cuts them out or collects
 * their payloads. Both public functions pass walk_image a callback; it picks the PNG or JPEG
 * walker by the leading signature, and the walker reports metadata blocks in file order as byte
 * ranges and payload views into the caller's bytes. A walker can fail after it has already
 * reported blocks, so both functions check its result before returning what they gathered.
 */
#include "platform/image_meta.h"

#include <cstdint>
#include <functional>

namespace platform {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads n bytes as a big-endian number: 01 2C gives 300. The cast stops bytes from 0x80 up being
// sign-extended. The caller must have checked that at + n lies within b.
std::uint32_t be(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// A JPEG block worth keeping: APP0 (JFIF), an APP2 colour profile and the
// APP14 Adobe marker, which decoders need to read the colours right.
bool keep_jpeg_app(unsigned char marker, std::string_view payload) {
  if (marker == 0xE0) return true;
  // The explicit 12 keeps the closing NUL in the comparison; the bare literal would give a view of
  // 11 characters.
  if (marker == 0xE2) return payload.starts_with(std::string_view("ICC_PROFILE\0", 12));
  if (marker == 0xEE) return payload.starts_with("Adobe");
  return false;
}

// Walks the JPEG's blocks up to its scan data; on_meta gets each metadata
// block's range and payload. False when the structure does not read.
bool walk_jpeg(std::string_view b, const std::function<void(std::size_t, std::size_t, std::string_view)>& on_meta) {
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
    return false;
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return false;
    const auto marker = static_cast<unsigned char>(b[i + 1]);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return true;  // scan data (or end): no more blocks
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    const std::size_t len = be(b, i + 2, 2);
    // The length counts its own two bytes but not the marker: 16 means a 14-byte payload and a
    // next block at i + 18. Below 2, len - 2 would wrap around.
    if (len < 2 || i + 2 + len > b.size()) return false;
    const std::string_view payload = b.substr(i + 4, len - 2);
    const bool meta = (marker >= 0xE0 && marker <= 0xEF && !keep_jpeg_app(marker, payload)) || marker == 0xFE;
    if (meta) on_meta(i, i + 2 + len, payload);
    i += 2 + len;
  }
  return false;
}

bool png_meta_chunk(std::string_view type) {
  return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "eXIf";
}

bool walk_png(std::string_view b, const std::function<void(std::size_t, std::size_t, std::string_view)>& on_meta) {
  if (!b.starts_with(kPngSignature)) return false;
  std::size_t i = kPngSignature.size();
  while (i + 12 <= b.size()) {
    const std::size_t len = be(b, i, 4);
    // The 12 bytes are length, type and CRC. The loop condition guarantees that they are there, so
    // the subtraction cannot wrap.
    if (len > b.size() - i - 12) return false;
    const std::string_view type = b.substr(i + 4, 4);
    if (png_meta_chunk(type)) on_meta(i, i + 12 + len, b.substr(i + 8, len));
    i += 12 + len;
    if (type == "IEND") return true;
  }
  return false;
}

bool walk_image(std::string_view b, const std::function<void(std::size_t, std::size_t, std::string_view)>& on_meta) {
  return b.starts_with(kPngSignature) ? walk_png(b, on_meta) : walk_jpeg(b, on_meta);
}

}  // namespace

std::optional<std::string> strip_image_metadata(std::string_view bytes) {
  std::string out;
  std::size_t kept_to = 0;
  // Copies the gap before each removed block. For a block at 20 to 50, bytes 0 to 20 are appended
  // and kept_to becomes 50; the tail follows after the walk.
  const bool ok = walk_image(bytes, [&](std::size_t from, std::size_t to, std::string_view) {
    out.append(bytes.substr(kept_to, from - kept_to));
    kept_to = to;
  });
  if (!ok) return std::nullopt;
  out.append(bytes.substr(kept_to));
  return out;
}

std::optional<std::string> image_metadata(std::string_view bytes) {
  std::string out;
  const bool ok = walk_image(bytes, [&](std::size_t, std::size_t, std::string_view payload) {
    if (!out.empty()) out += '\n';
    out.append(payload);
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace platform
