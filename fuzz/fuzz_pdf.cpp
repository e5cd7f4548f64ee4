// libFuzzer target over the first read of a PDF: open, the words of every
// page (text layer and annotations), the raw text and its garble tests, the
// text rendition, links and outline, and the OCR hint; nothing that runs OCR.
//
// Input: the bytes of a would-be PDF. Opening must succeed, refuse the file
// as damaged (InvalidInput) or fail with the library's own error (a
// std::runtime_error); so may a page read. Anything else, a crash, a hang or
// a sanitizer finding is a fault. A rendition that is produced must keep its
// invariants: words in text order, each range inside the text and free of
// blanks.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "engine/errors.h"
#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_text.h"
#include "platform/unicode.h"

namespace {

using namespace engine::pdf;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// One private file the input is written to (the reader takes a path). Never
// destroyed: the exit handler that removes its folder runs after statics die.
const std::string& input_path() {
  static const std::string* path = [] {
    char tmpl[] = "/tmp/fuzz_pdf_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    auto* p = new std::string(std::string(tmpl) + "/in.pdf");
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(input_path()).parent_path()); });
    return p;
  }();
  return *path;
}

// Pages read per input: enough to reach every per-page path, few enough to
// keep a run fast on inputs that declare thousands of pages.
constexpr int kMaxPages = 6;

void read_all(PdfDoc& doc) {
  const int n = std::min(doc.page_count(), kMaxPages);
  for (int p = 0; p < n; ++p) {
    for (const WordTuple& w : doc.page_words(p)) {
      check(!w.word.empty(), "empty word");
      for (char32_t c : w.word) check(!platform::is_space(c), "blank inside a word");
    }
    doc.annotation_words(p);
    doc.page_size(p);
    doc.page_rotation(p);
    doc.page_image_boxes(p);
    doc.page_link_uris(p);
    std::u32string raw = doc.page_raw_text(p);
    garble_reason(raw);
  }
  doc.toc_titles();
  if (doc.page_count() > kMaxPages) return;
  PdfText pt = extract_pdf_text(doc);
  std::size_t last = 0;
  for (const Word& w : pt.words) {
    check(w.s < w.e && w.e <= pt.text.size(), "word range outside the text");
    check(w.s >= last, "words out of text order");
    for (std::size_t i = w.s; i < w.e; ++i) check(!platform::is_space(pt.text[i]), "blank inside a word");
    last = w.e;
  }
  ocr_mode(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::lock_guard lock(PDFIUM_LOCK);
  std::unique_ptr<PdfDoc> doc;
  try {
    doc = open_pdf(input_path());
  } catch (const engine::InvalidInput&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;  // PDFium's own load failure
  }
  if (doc->needs_pass()) return 0;
  try {
    read_all(*doc);
  } catch (const engine::InvalidInput&) {
  } catch (const std::runtime_error&) {
    // A page PDFium cannot read.
  }
  doc->close();
  return 0;
}
