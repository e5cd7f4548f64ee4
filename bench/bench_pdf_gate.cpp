// bench-pdf-gate: the pixel gate over a 20-page copy with 1 and with 4
// tesseract workers (target: 4 workers at least 3 times faster than 1), and
// cross-engine recovery over a 10-page scanned PDF in pages per second. The
// documents are made here, in a private temporary folder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_gate.h"
#include "platform/image.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace engine::pdf;

namespace {

double s_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A US Letter document of `pages` pages, each 40 lines of statement text.
void write_digital_pdf(const fs::path& path, int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper helper(pdf);
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 10 Tf 14 TL 54 740 Td\n";
    for (int line = 0; line < 40; ++line)
      content += "(Entry " + std::to_string(p * 40 + line) + ": transfer to 14 Wattle Street, Parramatta NSW 2150) Tj T*\n";
    content += "ET\n";
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    helper.addPage(page, false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

// `pages` scanned US Letter pages at 300 dpi, each an image of 30 lines.
void write_scanned_pdf(const fs::path& path, int pages) {
  platform::TrueTypeFont font = platform::TrueTypeFont::fallback(42);
  std::vector<std::unique_ptr<QPDF>> sources;
  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper helper(out);
  for (int p = 0; p < pages; ++p) {
    platform::RgbImage image(2550, 3300);
    for (int line = 0; line < 30; ++line)
      platform::draw_text(image, 150, 200 + line * 95.0,
                          "Invoice " + std::to_string(4700 + p * 30 + line) + " for Robert Smith, 22 Harbour Road",
                          font, {0, 0, 0});
    const std::string one = platform::image_pdf(image, 300);
    auto src = std::make_unique<QPDF>();
    src->processMemoryFile("scan page", one.data(), one.size());
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(*src).getAllPages()) helper.addPage(page, true);
    sources.push_back(std::move(src));
  }
  QPDFWriter writer(out, path.c_str());
  writer.write();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_pdf_gate_XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  int status = 0;
  try {
    write_digital_pdf(dir / "copy.pdf", 20);
    write_scanned_pdf(dir / "scan.pdf", 10);
    std::lock_guard lock(PDFIUM_LOCK);

    std::unique_ptr<PdfDoc> copy = open_pdf((dir / "copy.pdf").string());
    // Rendering stays on one thread: it bounds what more workers can gain.
    auto tr = Clock::now();
    for (int p = 0; p < copy->page_count(); ++p) copy->render_page(p, GATE_DPI);
    std::printf("pixel_gate_render_20_pages: %.2f s\n", s_since(tr));
    double secs[2] = {0, 0};
    std::size_t chars = 0;
    for (int i = 0; i < 2; ++i) {
      const int workers = i == 0 ? 1 : 4;
      auto t = Clock::now();
      chars = ocr_gate_text(*copy, workers).size();
      secs[i] = s_since(t);
      std::printf("pixel_gate_20_pages_%d_worker%s: %.2f s\n", workers, workers == 1 ? "" : "s", secs[i]);
    }
    std::printf("pixel_gate_chars_read: %zu chars\n", chars);
    std::printf("pixel_gate_speedup_4_vs_1: %.2f x\n", secs[0] / secs[1]);
    copy->close();

    std::unique_ptr<PdfDoc> scan = open_pdf((dir / "scan.pdf").string());
    engine::PerValue pv;
    pv.upsert("Robert Smith", "PERSON").count = 1;
    std::set<int> pages;
    for (int p = 0; p < scan->page_count(); ++p) pages.insert(p);
    auto t = Clock::now();
    const int boxes = recover_cross_engine(*scan, pages, pv);
    const double recover = s_since(t);
    std::printf("recovery_10_scanned_pages_%d_workers: %.2f pages/s\n", CHECK_WORKERS(), pages.size() / recover);
    std::printf("recovery_boxes: %d boxes\n", boxes);
    scan->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-pdf-gate: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(dir);
  return status;
}
