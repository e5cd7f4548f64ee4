/*
 * Writes the PDFs the benchmarks read, and makes the temporary folder that holds them. Text
 * documents are built as content streams that share one Helvetica font, with a second font for
 * pages whose text must extract as garbage. Scanned documents are drawn as bitmaps, each wrapped
 * in its own small PDF, whose page is then copied into the output document. In both cases the file
 * appears only when the writer runs at the end.
 */
#include "bench_pdf_docs.h"

// Must precede the qpdf headers, which read it to offer std::shared_ptr in place of PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image.h"

namespace bench {
namespace {

// A ToUnicode map sending every letter to a private-use code point.
const char* kPrivateUseMap =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /PUA def "
    "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfrange "
    "<20> <20> <0020> <41> <5A> <E041> <61> <7A> <E061> endbfrange endcmap "
    "CMapName currentdict /CMap defineresource pop end end";

// `text` as a PDF string literal.
std::string literal(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    // An unescaped bracket or backslash could end or alter the literal: a(b becomes (a\(b).
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp overwrites the six X in place, so the name needs a writable buffer.
  std::string templ = "/tmp/" + prefix + "XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder: " + templ);
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_text_pdf(const std::filesystem::path& path, const TextPdf& spec) {
  QPDF pdf;
  pdf.emptyPDF();
  const char* helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(helvetica));
  QPDFObjectHandle broken;
  QPDFPageDocumentHelper helper(pdf);
  for (int p = 0; p < spec.pages; ++p) {
    const bool garbled = spec.garbled && spec.garbled(p);
    if (garbled && !broken.isInitialized()) {
      // A separate dictionary, since adding the map to the shared font would garble every page.
      broken = pdf.makeIndirectObject(QPDFObjectHandle::parse(helvetica));
      broken.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, kPrivateUseMap));
    }
    // T* moves down by the TL leading: 45 lines at 12 points run from 740 to 212.
    std::string content = "BT /F1 10 Tf " + std::to_string(spec.leading) + " TL 54 740 Td\n";
    for (int line = 0; line < spec.lines; ++line) content += literal(spec.line(p, line)) + " Tj T*\n";
    content += "ET\n";
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", garbled ? broken : font);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    // false appends, so page p keeps index p in the file.
    helper.addPage(page, false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

void write_scanned_pdf(const std::filesystem::path& path, int pages) {
  platform::TrueTypeFont font = platform::TrueTypeFont::fallback(42);
  // qpdf reads a page's bytes in place when the output is written: each one
  // stays alive with its document until then.
  struct Source {
    std::string bytes;
    QPDF pdf;
  };
  std::vector<std::unique_ptr<Source>> sources;
  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper helper(out);
  for (int p = 0; p < pages; ++p) {
    // US Letter at 300 dpi; the last of the 30 lines starts at 200 + 29 * 95 = 2955.
    platform::RgbImage image(2550, 3300);
    for (int line = 0; line < 30; ++line)
      platform::draw_text(image, 150, 200 + line * 95.0,
                          "Invoice " + std::to_string(4700 + p * 30 + line) + " for Robert Smith, 22 Harbour Road",
                          font, {0, 0, 0});
    // Held by pointer so that growth of the vector never moves the bytes qpdf points into.
    auto src = std::make_unique<Source>();
    src->bytes = platform::image_pdf(image, 300);
    src->pdf.processMemoryFile("scan page", src->bytes.data(), src->bytes.size());
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(src->pdf).getAllPages()) helper.addPage(page, true);
    sources.push_back(std::move(src));
  }
  QPDFWriter writer(out, path.c_str());
  writer.write();
}

}  // namespace bench
