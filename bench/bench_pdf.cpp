// bench-pdf: the text rendition of a 100-page digital PDF (target: at most
// 300 ms) and one on-device OCR read of a scanned page at 300 dpi, reported
// separately; the OCR plan of a 100-page digital letter in English and the
// same in German (target: German within 2 times English), and of 51 pages of
// which one has a garbled layer (target: one page read from its pixels).
// Every document is made here, in a private temporary folder.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_pdf_docs.h"
#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_text.h"
#include "engine/pdf/vision_ocr.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace engine::pdf;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A US Letter document of `pages` pages, each 45 lines of form-like text.
void write_digital_pdf(const fs::path& path, int pages) {
  bench::write_text_pdf(path, {.pages = pages, .lines = 45, .leading = 12, .line = [](int p, int line) {
                                 return "Client " + std::to_string(p * 45 + line) +
                                        ": Mira Tollan, 14 Wattle Street, Parramatta NSW 2150, account 062-000 1234 5678";
                               }});
}

// Prose in two languages, 40 lines a page (Latin-1 bytes, WinAnsi encoded).
const std::vector<std::string> kEnglish = {
    "Dear Mrs Miller, please find enclosed the documents for your tax return of the year.",
    "We ask you to check the amounts shown and to return the signed form to us by the end",
    "of the month, so that we can file it with the tax office in time. If you have any",
    "questions about the income or the deductions, please call us at the number above."};
const std::vector<std::string> kGerman = {
    "Sehr geehrte Frau M\xfcller, anbei erhalten Sie die Unterlagen f\xfcr die Steuererkl\xe4rung.",
    "Wir bitten Sie, die angegebenen Betr\xe4ge zu pr\xfcfen und uns das unterschriebene Formular bis",
    "zum Ende des Monats zur\xfcckzusenden, damit wir die Frist beim Finanzamt einhalten k\xf6nnen.",
    "Bei Fragen zu den Eink\xfcnften oder den Abz\xfcgen rufen Sie uns bitte unter der Nummer an."};

// A US Letter document of `pages` pages of `lines` repeated, 40 a page; the
// pages in `garbled` are drawn in a font whose text layer is garbage.
void write_prose_pdf(const fs::path& path, int pages, const std::vector<std::string>& lines,
                     const std::vector<int>& garbled = {}) {
  bench::write_text_pdf(path, {.pages = pages,
                               .lines = 40,
                               .leading = 12,
                               .line = [&](int, int line) { return lines[line % lines.size()]; },
                               .garbled = [&](int p) { return std::find(garbled.begin(), garbled.end(), p) != garbled.end(); }});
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
  try {
    const bench::TempDir tmp("bench_pdf_");
    const fs::path& dir = tmp.path();
    write_digital_pdf(dir / "digital.pdf", 100);
    bench::write_scanned_pdf(dir / "scan.pdf", 1);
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

    // The OCR plan, each run on a freshly opened document; a suspect page
    // costs an OCR read, so a plan that misjudges a language shows here.
    write_prose_pdf(dir / "english.pdf", 100, kEnglish);
    write_prose_pdf(dir / "german.pdf", 100, kGerman);
    write_prose_pdf(dir / "one_garbled.pdf", 51, kEnglish, {25});
    auto plan_of = [&](const char* name, OcrPlan& plan) {
      return best_of(3, [&] {
        std::unique_ptr<PdfDoc> doc = open_pdf((dir / name).string());
        plan = ocr_plan(*doc);
        doc->close();
      });
    };
    OcrPlan english_plan, german_plan, garbled_plan;
    const double english = plan_of("english.pdf", english_plan);
    const double german = plan_of("german.pdf", german_plan);
    const double garbled = plan_of("one_garbled.pdf", garbled_plan);
    std::printf("ocr_plan_100_pages_english: %.1f ms\n", english);
    std::printf("ocr_plan_100_pages_english_ocr: %zu pages\n", english_plan.ocr.size());
    std::printf("ocr_plan_100_pages_german: %.1f ms\n", german);
    std::printf("ocr_plan_100_pages_german_ocr: %zu pages\n", german_plan.ocr.size());
    std::printf("ocr_plan_german_vs_english: %.2f x\n", german / english);
    std::printf("ocr_plan_one_garbled_of_51: %.1f ms\n", garbled);
    std::printf("ocr_plan_one_garbled_of_51_ocr: %zu pages\n", garbled_plan.ocr.size());
    std::printf("ocr_plan_one_garbled_of_51_rasterise: %zu pages\n", garbled_plan.rasterise.size());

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
    return 1;
  }
  return 0;
}
