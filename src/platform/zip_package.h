#pragma once
// The zip container of an Office package, read from and written to memory.
//
// An upload is untrusted: reading caps the number of entries and the
// uncompressed size of each entry and of the whole archive, so a small archive
// cannot expand into gigabytes (a zip bomb). Every refusal is an
// platform::FormatError whose message names no file.
//
// Thread-safety: plain functions over values; safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One archive entry: its name as stored (no leading "/") and its bytes.
struct ZipEntry {
  std::string name;
  std::string data;
  bool operator==(const ZipEntry&) const = default;
};

// Limits applied while reading. The defaults are far above any real Word
// document (whose upload is capped at 32 MiB) and far below what would
// exhaust memory.
struct ZipLimits {
  std::size_t max_entries = 10'000;
  std::size_t max_entry_size = std::size_t{256} << 20;  // bytes, uncompressed
  std::size_t max_total_size = std::size_t{512} << 20;  // bytes, uncompressed
  // An XML part (".xml", ".rels") is parsed into a tree and redacted at some
  // 85 times its size (bench-service), so it has a budget of its own: 12 MiB
  // is a Word document of a thousand pages and more, and its run stays near
  // 1 GB.
  std::size_t max_xml_entry_size = std::size_t{12} << 20;  // bytes, uncompressed
};

// Every entry of the archive in `bytes`, in central-directory order; directory
// entries (names ending in "/") are skipped; two names with one part_key
// count as a repeat. Throws platform::FormatError when
// the bytes are not a zip archive (a password-protected document, an OLE
// compound file, is refused as such), an entry is damaged or encrypted, a name
// repeats, or a limit is passed.
std::vector<ZipEntry> read_zip(std::string_view bytes, const ZipLimits& limits = {});

// The unpacked size the archive's directory declares for all its entries
// together, read without unpacking anything; 0 when `bytes` is not a zip
// archive. For planning only: read_zip enforces its limits on what inflates.
std::size_t zip_declared_size(std::string_view bytes);

// The key under which an entry (part) name is looked up: the package format
// compares part names without regard to ASCII case ("Word/Document.xml" is
// "word/document.xml").
std::string part_key(std::string_view name);

// A zip archive holding `entries` in the given order, each compressed with
// DEFLATE and stamped with one fixed date, so equal input gives equal bytes.
// Throws std::runtime_error when libzip fails (out of memory, a repeated name).
std::string write_zip(const std::vector<ZipEntry>& entries);

}  // namespace platform
