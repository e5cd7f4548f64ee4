#include "platform/zip_package.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/cfree.h"

namespace platform {
namespace {

using ZipArchive = std::unique_ptr<zip_t, CFree<&zip_discard>>;
using ZipFile = std::unique_ptr<zip_file_t, CFree<&zip_fclose>>;
using ZipSource = std::unique_ptr<zip_source_t, CFree<&zip_source_free>>;

// zip_error_t lives on the stack but owns a message string once formatted.
struct ZipError {
  zip_error_t e;
  ZipError() { zip_error_init(&e); }
  ~ZipError() { zip_error_fini(&e); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
};

constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

[[noreturn]] void refuse(const std::string& why) {
  throw FormatError("the file is not a readable Word document (" + why + ")");
}

}  // namespace

std::string part_key(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<ZipEntry> read_zip(std::string_view bytes, const ZipLimits& limits) {
  // libzip reads zero bytes as a new, empty archive.
  if (bytes.empty()) refuse("empty file");
  // Word saves a password-protected document as an encrypted OLE compound
  // file, not as a zip archive; say so rather than call it damaged.
  if (bytes.starts_with(kCompoundFileMagic))
    throw FormatError("the document is password-protected; remove its password in Word and try again");
  ZipError err;
  // The buffer is borrowed (freep = 0): `bytes` outlives the archive handle.
  ZipSource src(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.e));
  if (!src) refuse("out of memory");
  ZipArchive za(zip_open_from_source(src.get(), ZIP_RDONLY, &err.e));
  if (!za) refuse("not a zip archive");
  src.release();  // owned by the archive from here on

  const zip_int64_t n = zip_get_num_entries(za.get(), 0);
  if (n < 0) refuse("not a zip archive");
  if (static_cast<std::size_t>(n) > limits.max_entries) refuse("too many entries");

  std::vector<ZipEntry> out;
  out.reserve(static_cast<std::size_t>(n));
  std::unordered_set<std::string> seen;
  std::size_t total = 0;
  std::string buf(64 * 1024, '\0');
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      refuse("damaged entry");
    std::string name = st.name;
    if (name.empty()) refuse("damaged entry");
    if (name.back() == '/') continue;
    // Part names compare without regard to ASCII case, so "a.xml" and
    // "A.xml" would be one part read two ways.
    const std::string key = part_key(name);
    if (!seen.insert(key).second) refuse("repeated entry");
    const bool xml = key.ends_with(".xml") || key.ends_with(".rels");
    const std::size_t entry_cap = xml ? std::min(limits.max_xml_entry_size, limits.max_entry_size)
                                      : limits.max_entry_size;
    const auto too_large = [&](std::size_t size) {
      if (xml && size > entry_cap && entry_cap == limits.max_xml_entry_size)
        throw FormatError("its text is too large: over " + std::to_string(entry_cap >> 20) +
                          " MB when unpacked \u2014 larger than Quorvane can handle right now");
      refuse("an entry is too large when unpacked");
    };
    if ((st.valid & ZIP_STAT_SIZE) && (st.size > entry_cap || st.size > limits.max_total_size - total))
      too_large(st.size);

    ZipFile f(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0));
    if (!f) refuse("damaged or encrypted entry");
    std::string data;
    // The declared size may lie; the caps are enforced on what inflates.
    for (;;) {
      zip_int64_t got = zip_fread(f.get(), buf.data(), buf.size());
      if (got < 0) refuse("damaged entry");
      if (got == 0) break;
      const auto g = static_cast<std::size_t>(got);
      if (data.size() + g > entry_cap || total + data.size() + g > limits.max_total_size)
        too_large(data.size() + g);
      data.append(buf.data(), g);
    }
    total += data.size();
    out.push_back({std::move(name), std::move(data)});
  }
  return out;
}

std::string write_zip(const std::vector<ZipEntry>& entries) {
  // libzip writes nothing at all for an archive without entries; an empty
  // archive is its end-of-central-directory record alone.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  ZipError err;
  ZipSource sink(zip_source_buffer_create(nullptr, 0, 0, &err.e));
  if (!sink) throw std::runtime_error("zip: out of memory");
  // The archive frees its source at close; the extra reference keeps the
  // written bytes readable afterwards.
  zip_source_keep(sink.get());
  zip_t* raw = zip_open_from_source(sink.get(), ZIP_TRUNCATE, &err.e);
  if (!raw) {
    zip_source_free(sink.get());  // drop the reference taken for the archive
    throw std::runtime_error("zip: cannot create archive");
  }
  ZipArchive za(raw);
  // DOS date 1980-01-01 00:00.
  constexpr zip_uint16_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
  for (const ZipEntry& e : entries) {
    // Borrowed buffer: `entries` lives until zip_close below has run.
    zip_source_t* s = zip_source_buffer(za.get(), e.data.data(), e.data.size(), 0);
    if (!s) throw std::runtime_error("zip: out of memory");
    zip_int64_t idx = zip_file_add(za.get(), e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      throw std::runtime_error("zip: cannot add entry");
    }
    const auto ui = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za.get(), ui, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(za.get(), ui, kDosTime, kDosDate, 0) != 0)
      throw std::runtime_error("zip: cannot set entry options");
  }
  if (zip_close(za.get()) != 0) throw std::runtime_error("zip: cannot write archive");
  za.release();  // zip_close freed it

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(sink.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(sink.get()) != 0)
    throw std::runtime_error("zip: cannot read written archive");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(sink.get(), out.data(), out.size());
  zip_source_close(sink.get());
  if (got < 0 || static_cast<std::size_t>(got) != out.size())
    throw std::runtime_error("zip: cannot read written archive");
  return out;
}

std::size_t zip_declared_size(std::string_view bytes) {
  if (bytes.empty()) return 0;
  ZipError err;
  ZipSource src(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.e));
  if (!src) return 0;
  ZipArchive za(zip_open_from_source(src.get(), ZIP_RDONLY, &err.e));
  if (!za) return 0;
  src.release();
  const zip_int64_t n = zip_get_num_entries(za.get(), 0);
  std::size_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      total += static_cast<std::size_t>(st.size);
  }
  return total;
}

}  // namespace platform
