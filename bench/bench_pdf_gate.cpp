// bench-pdf-gate: the pixel gate over a 20-page copy with 1 and with 4
// tesseract workers (target: 4 workers at least 3 times faster than 1), and
// cross-engine recovery over a 10-page scanned PDF in pages per second. The
// documents are made here, in a private temporary folder.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_pdf_docs.h"
#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_gate.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace engine::pdf;

namespace {

double s_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A US Letter document of `pages` pages, each 40 lines of statement text.
void write_digital_pdf(const fs::path& path, int pages) {
  bench::write_text_pdf(path, {.pages = pages, .lines = 40, .leading = 14, .line = [](int p, int line) {
                                 return "Entry " + std::to_string(p * 40 + line) +
                                        ": transfer to 14 Wattle Street, Parramatta NSW 2150";
                               }});
}

}  // namespace

int main() {
  try {
    const bench::TempDir tmp("bench_pdf_gate_");
    const fs::path& dir = tmp.path();
    write_digital_pdf(dir / "copy.pdf", 20);
    bench::write_scanned_pdf(dir / "scan.pdf", 10);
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
    return 1;
  }
  return 0;
}
