#pragma once
// Documents the PDF benchmarks make for themselves, in a private temporary
// folder: digital pages of Helvetica text and scanned pages (an image of text
// and nothing else).
#include <filesystem>
#include <functional>
#include <string>

namespace bench {

// A private folder "/tmp/<prefix>XXXXXX", removed with everything in it.
// Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A US Letter document of `pages` pages, each `lines` lines of 10-point
// Helvetica from (54, 740) down, `leading` points apart. line(page, line)
// gives each line's text (Latin-1 bytes, written WinAnsi-encoded). Pages for
// which `garbled(page)` is true are drawn in a font whose text layer maps
// every letter to a private-use code point: the glyphs print, the layer is
// garbage.
struct TextPdf {
  int pages = 1;
  int lines = 45;
  int leading = 12;
  std::function<std::string(int page, int line)> line;
  std::function<bool(int page)> garbled = {};
};
void write_text_pdf(const std::filesystem::path& path, const TextPdf& spec);

// `pages` scanned US Letter pages at 300 dpi, each an image of 30 lines of
// "Invoice N for Robert Smith, 22 Harbour Road" (N counting from 4700 over
// the whole document).
void write_scanned_pdf(const std::filesystem::path& path, int pages);

}  // namespace bench
