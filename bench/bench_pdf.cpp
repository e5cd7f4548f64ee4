// bench-pdf: the text rendition of a 100-page digital PDF (target: at most
// 300 ms) and one on-device OCR read of a scanned page at 300 dpi, reported
// separately. Both documents are made here, in a private temporary folder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_text.h"
#include "engine/pdf/vision_ocr.h"
#include "platform/image.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace engine::pdf;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A US Letter document of `pages` pages, each 45 lines of form-like text in
// Helvetica.
void write_digital_pdf(const fs::path& path, int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper helper(pdf);
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 10 Tf 12 TL 54 740 Td\n";
    for (int line = 0; line < 45; ++line) {
      content += "(Client " + std::to_string(p * 45 + line) +
                 ": Mira Tollan, 14 Wattle Street, Parramatta NSW 2150, account 062-000 1234 5678) Tj T*\n";
    }
    content += "ET\n";
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    helper.addPage(page, false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

// A scanned US Letter page at 300 dpi: an image of 30 lines of text.
void write_scanned_pdf(const fs::path& path) {
  platform::RgbImage image(2550, 3300);
  platform::TrueTypeFont font = platform::TrueTypeFont::fallback(42);
  for (int line = 0; line < 30; ++line) {
    platform::draw_text(image, 150, 200 + line * 95.0,
                        "Invoice " + std::to_string(4700 + line) + " for Robert Smith, 22 Harbour Road", font,
                        {0, 0, 0});
  }
  std::ofstream(path, std::ios::binary) << platform::image_pdf(image, 300);
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    best = std::min(best, ms_since(t));
  }
  return best;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_pdf_XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  int status = 0;
  try {
    write_digital_pdf(dir / "digital.pdf", 100);
    write_scanned_pdf(dir / "scan.pdf");
    std::lock_guard lock(PDFIUM_LOCK);

    // Each run opens the file afresh: the document's word cache would make a
    // second extraction of the same document nearly free.
    std::size_t chars = 0, words = 0;
    double rendition = best_of(5, [&] {
      std::unique_ptr<PdfDoc> doc = open_pdf((dir / "digital.pdf").string());
      PdfText pt = extract_pdf_text(*doc);
      chars = pt.text.size();
      words = pt.words.size();
      doc->close();
    });
    std::printf("text_rendition_100_pages: %.1f ms\n", rendition);
    std::printf("text_rendition_words: %zu words\n", words);
    std::printf("text_rendition_chars: %zu chars\n", chars);

    auto t = Clock::now();
    bool warmed = vision_ocr::warm();
    std::printf("ocr_warm_up: %.1f ms%s\n", ms_since(t), warmed ? "" : " (unavailable)");
    std::unique_ptr<PdfDoc> scan = open_pdf((dir / "scan.pdf").string());
    std::size_t ocr_words = 0;
    double ocr = best_of(3, [&] { ocr_words = vision_ocr::page_words(*scan, 0, 300).size(); });
    std::printf("ocr_page_300dpi: %.1f ms\n", ocr);
    std::printf("ocr_page_words: %zu words\n", ocr_words);
    scan->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-pdf: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(dir);
  return status;
}
