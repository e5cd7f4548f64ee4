// libFuzzer target over the zip layer of .docx packages: read_zip under small
// limits (so that mutations reach every cap), zip_declared_size, and a copy
// written back by write_zip.
//
// Input: a flag byte, then either the bytes of a would-be archive (starting
// with "PK") or, so that mutations reach names and sizes rather than break
// checksums, entries separated by 0x01 bytes, each a name, 0x02 and its data,
// which are stored (uncompressed) in an archive built here with correct
// checksums. Flag bits: 0 marks the names UTF-8, 1 makes each declared size
// half the real one, 2 repeats each entry's data 64 times, 3 reads with the
// default limits instead of the small ones.
//
// Checks: reading either succeeds or throws FormatError; what it returns keeps
// the limits, names no directory, holds no name twice under part_key; and the
// copy write_zip makes of it reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/zip_package.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::uint32_t crc32(std::string_view s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A stored archive of the pieces in `spec`, built as described above.
std::string archive_of(std::string_view spec, std::uint8_t flags) {
  const std::uint32_t gp = (flags & 1) ? 0x0800 : 0;
  std::string local, central;
  std::uint32_t count = 0;
  std::size_t from = 0;
  while (from <= spec.size() && count < 64) {
    std::size_t to = spec.find('\x01', from);
    if (to == std::string_view::npos) to = spec.size();
    const std::string_view piece = spec.substr(from, to - from);
    from = to + 1;
    const std::size_t sep = piece.find('\x02');
    const std::string name(piece.substr(0, std::min(sep, std::size_t{0xFFFF})));
    std::string data(sep == std::string_view::npos ? std::string_view() : piece.substr(sep + 1));
    if (flags & 4) {
      const std::string one = data;
      for (int i = 1; i < 64; ++i) data += one;
    }
    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t declared = (flags & 2) ? size / 2 : size;
    const auto offset = static_cast<std::uint32_t>(local.size());
    put32(local, 0x04034b50);
    put16(local, 20), put16(local, gp), put16(local, 0), put16(local, 0), put16(local, 0x21);
    put32(local, crc), put32(local, size), put32(local, declared);
    put16(local, static_cast<std::uint32_t>(name.size())), put16(local, 0);
    local += name;
    local += data;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, gp), put16(central, 0);
    put16(central, 0), put16(central, 0x21);
    put32(central, crc), put32(central, size), put32(central, declared);
    put16(central, static_cast<std::uint32_t>(name.size())), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
    central += name;
    ++count;
  }
  std::string out = local + central;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, count), put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size())), put32(out, static_cast<std::uint32_t>(local.size()));
  put16(out, 0);
  return out;
}

void check_entries(const std::vector<platform::ZipEntry>& entries, const platform::ZipLimits& limits) {
  check(entries.size() <= limits.max_entries, "entry count within limit");
  std::set<std::string> keys;
  std::size_t total = 0;
  for (const platform::ZipEntry& e : entries) {
    check(!e.name.empty() && e.name.back() != '/', "no directory, no empty name");
    check(keys.insert(platform::part_key(e.name)).second, "no name twice");
    const std::string key = platform::part_key(e.name);
    const bool xml = key.ends_with(".xml") || key.ends_with(".rels");
    check(e.data.size() <= (xml ? std::min(limits.max_xml_entry_size, limits.max_entry_size)
                                : limits.max_entry_size),
          "entry within limit");
    total += e.data.size();
  }
  check(total <= limits.max_total_size, "total within limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string built = input.starts_with("PK") ? std::string() : archive_of(input, flags);
  const std::string_view bytes = input.starts_with("PK") ? input : std::string_view(built);

  platform::ZipLimits limits;
  if (!(flags & 8)) {
    limits.max_entries = 8;
    limits.max_entry_size = 4096;
    limits.max_xml_entry_size = 1024;
    limits.max_total_size = 8192;
  }
  (void)platform::zip_declared_size(bytes);
  std::vector<platform::ZipEntry> entries;
  try {
    entries = platform::read_zip(bytes, limits);
  } catch (const platform::FormatError&) {
    return 0;
  }
  check_entries(entries, limits);

  // A package that was read can be written back, and reads back the same.
  const std::string copy = platform::write_zip(entries);
  check(platform::read_zip(copy) == entries, "the written copy reads back the same");
  return 0;
}
