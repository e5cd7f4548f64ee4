// pdf-text FILE [--ocr-pages plan|all|none]
//
// What a first read of a dropped PDF does: open it, take the OCR hint and the
// OCR plan of the file as it came, bake form values into the pages, then build
// the text rendition with on-device OCR on the plan's pages (the default), on
// every page, or on none. Prints one JSON object:
//   {"pages", "needs_pass", "ocr_mode", "ocr_plan": {"ocr", "rasterise"},
//    "unreadable", "text", "words": [[page, s, e, x0, y0, x1, y1], ...]}
// Pages are 0-based; offsets count code points of "text"; rectangles are in
// redaction space. A password-protected file prints {"needs_pass": true} only.
// A file that cannot be read ends with its message on stderr and status 1.
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_text.h"
#include "platform/unicode.h"
#ifdef SIDECAR_WITH_MUPDF
#include "engine/pdf/mupdf_backend.h"
#endif

namespace {

using namespace engine::pdf;

int usage() {
  std::cerr << "usage: pdf-text FILE [--ocr-pages plan|all|none]\n";
  return 2;
}

nlohmann::json first_read(PdfDoc& doc, std::string_view which) {
  const int n = doc.page_count();
  const std::string mode = ocr_mode(doc);
  const OcrPlan plan = ocr_plan(doc);
  doc.bake_and_scrub();
  std::set<int> pages;
  if (which == "plan") {
    pages = plan.ocr;
  } else if (which == "all") {
    for (int p = 0; p < n; ++p) pages.insert(p);
  }
  std::set<int> unreadable;
  PdfText pt = extract_pdf_text(doc, pages, {}, &unreadable);

  nlohmann::json words = nlohmann::json::array();
  for (const Word& w : pt.words) words.push_back({w.page, w.s, w.e, w.rect.x0, w.rect.y0, w.rect.x1, w.rect.y1});
  return {
      {"pages", n},
      {"needs_pass", false},
      {"ocr_mode", mode},
      {"ocr_plan", {{"ocr", plan.ocr}, {"rasterise", plan.rasterise}}},
      {"unreadable", unreadable},
      {"text", platform::to_utf8(pt.text)},
      {"words", std::move(words)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string which = "plan";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--ocr-pages" && i + 1 < argc) {
      which = argv[++i];
      if (which != "plan" && which != "all" && which != "none") return usage();
    } else if (arg.starts_with("-") || !path.empty()) {
      return usage();
    } else {
      path = arg;
    }
  }
  if (path.empty()) return usage();
#ifdef SIDECAR_WITH_MUPDF
  enable_mupdf_backend();  // PII_PDF_BACKEND=mupdf reads with the parity backend
#endif

  try {
    std::lock_guard lock(PDFIUM_LOCK);
    std::unique_ptr<PdfDoc> doc = open_pdf(path);
    nlohmann::json out = doc->needs_pass() ? nlohmann::json{{"needs_pass", true}} : first_read(*doc, which);
    doc->close();
    std::cout << out.dump() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pdf-text: " << e.what() << "\n";
    return 1;
  }
}
