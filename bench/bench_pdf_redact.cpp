// bench-pdf-redact: the whole run_pdf in tag mode over digital PDFs made here.
//   - 100 pages, about 200 values on 20 of them: the text layer off (target:
//     within 1.5 s), then on with 1 and with 4 tesseract workers (target: 4
//     workers at least 3 times faster than 1);
//   - 1,000 pages with values on 10 of them, default settings (target: peak
//     memory under 600 MB).
// Settings are read once per process, so each case runs in a child process of
// this program with its own environment; the child reports its time and its
// peak resident memory (tesseract's own processes not included).
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pdf_docs.h"
#include "engine/pdf/pdf_redact.h"
#include "platform/subprocess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kFirst[] = {"Mira", "Jorn", "Alba", "Teo", "Ines", "Ravi", "Lena", "Otto", "Suki", "Bram",
                        "Nell", "Ivo", "Cleo", "Dane", "Esme", "Finn", "Gwen", "Hugo", "Isla", "Jude"};
const char* kLast[] = {"Tollan", "Veldt", "Quarrie", "Morrow", "Ashby", "Brenner", "Coyle", "Dunmore", "Ellery",
                       "Fairbank"};

// The value of line `line` of value page `k` (10 values a page).
std::string name_of(int k, int line) { return std::string(kFirst[k % 20]) + " " + kLast[line % 10]; }

// A US Letter document of `pages` pages of 45 form-like lines in Helvetica;
// every page in `value_pages` names a different person on 10 of its lines.
void write_pdf(const fs::path& path, int pages, const std::vector<int>& value_pages) {
  // Value page k is the k-th entry of value_pages (in ascending order).
  auto value_index = [&](int p) {
    auto it = std::lower_bound(value_pages.begin(), value_pages.end(), p);
    return it != value_pages.end() && *it == p ? int(it - value_pages.begin()) : -1;
  };
  bench::write_text_pdf(path, {.pages = pages, .lines = 45, .leading = 12, .line = [&](int p, int line) {
                                 const int k = value_index(p);
                                 if (k >= 0 && line % 4 == 0 && line / 4 < 10)
                                   return "Payment " + std::to_string(line) + " received from " + name_of(k, line / 4) +
                                          " on behalf of the trust";
                                 return "Item " + std::to_string(p * 45 + line) +
                                        ": quarterly fee charged to the fund, see note 4";
                               }});
}

// The child: one run_pdf, then "<ms> <peak MB>" on standard output.
int run_child(const std::string& src, const std::string& out, int value_pages) {
  std::vector<engine::ProposalItem> items;
  for (int k = 0; k < value_pages; ++k)
    for (int line = 0; line < 10; ++line) items.push_back({name_of(k, line), "PERSON"});
  const auto t0 = Clock::now();
  engine::pdf::PdfRunResult r =
      engine::pdf::run_pdf(src, out, {.mode = "tag", .items = items, .log = [](const std::string&) {}});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.0f %.0f %d %d\n", ms, ru.ru_maxrss / 1024.0, r.n_redacted, r.boxes);
  return r.ok ? 0 : 1;
}

struct Figures {
  double ms = 0, mb = 0;
  int values = 0, boxes = 0;
};

Figures run_case(const std::string& self, const std::string& src, const std::string& out, int value_pages,
                 std::vector<std::pair<std::string, std::string>> env) {
  platform::ProcessResult r =
      platform::run_process({self, "--child", src, out, std::to_string(value_pages)}, "", {.env = std::move(env)});
  Figures f;
  if (r.exit_code != 0 || std::sscanf(r.out.c_str(), "%lf %lf %d %d", &f.ms, &f.mb, &f.values, &f.boxes) != 4) {
    std::fprintf(stderr, "bench-pdf-redact: a run failed (exit %d): %s%s\n", r.exit_code, r.out.c_str(),
                 r.err.c_str());
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return run_child(argv[2], argv[3], std::atoi(argv[4]));
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const bench::TempDir tmp("bench-pdf-redact-");
  const fs::path& dir = tmp.path();
  std::vector<int> twenty, ten;
  for (int k = 0; k < 20; ++k) twenty.push_back(k * 5);
  for (int k = 0; k < 10; ++k) ten.push_back(k * 100 + 7);
  const std::string p100 = (dir / "p100.pdf").string(), p1000 = (dir / "p1000.pdf").string();
  write_pdf(p100, 100, twenty);
  write_pdf(p1000, 1000, ten);
  const std::string out = (dir / "out.pdf").string();

  const Figures off = run_case(self, p100, out, 20, {{"PII_PDF_TEXT_LAYER", "0"}});
  const Figures one = run_case(self, p100, out, 20, {{"PII_PDF_TEXT_LAYER", "1"}, {"PII_CHECK_WORKERS", "1"}});
  const Figures four = run_case(self, p100, out, 20, {{"PII_PDF_TEXT_LAYER", "1"}, {"PII_CHECK_WORKERS", "4"}});
  const Figures big = run_case(self, p1000, out, 10, {});

  std::printf("pdf_redact_100p_values: %d values\n", off.values);
  std::printf("pdf_redact_100p_boxes: %d boxes\n", off.boxes);
  std::printf("pdf_redact_100p_text_layer_off: %.0f ms\n", off.ms);
  std::printf("pdf_redact_100p_text_layer_1_worker: %.0f ms\n", one.ms);
  std::printf("pdf_redact_100p_text_layer_4_workers: %.0f ms\n", four.ms);
  // The text layer's own share: the run with it on less the run without.
  std::printf("pdf_redact_text_layer_1_worker: %.0f ms\n", one.ms - off.ms);
  std::printf("pdf_redact_text_layer_4_workers: %.0f ms\n", four.ms - off.ms);
  std::printf("pdf_redact_text_layer_speedup_4_vs_1: %.2f x\n", (one.ms - off.ms) / (four.ms - off.ms));
  std::printf("pdf_redact_100p_peak_rss_text_layer_off: %.0f MB\n", off.mb);
  std::printf("pdf_redact_100p_peak_rss_4_workers: %.0f MB\n", four.mb);
  std::printf("pdf_redact_1000p: %.0f ms\n", big.ms);
  std::printf("pdf_redact_1000p_peak_rss: %.0f MB\n", big.mb);
  return 0;
}
