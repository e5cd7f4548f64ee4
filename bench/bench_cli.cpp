// bench-cli: `sidecar redact` on a batch, and its start on one short file.
//
// Prints, one figure a line ("name: value unit"):
//   - the wall time of 100 mixed documents (60 text and Markdown files of
//     about a page, 25 .docx of about a page, 15 digital PDFs of 5 pages)
//     with --jobs 1 and with --jobs 4, fresh detection with the built-in
//     tagger, and the speed-up between the two;
//   - the same batch without its PDFs, which the PDF lock does not serialise;
//   - the median wall time of `sidecar redact` on one short text file, from
//     the process's start to its end, over 15 runs;
//   - the CPU time each batch run took (its processes and theirs), and the
//     machine's load average at the start: on a busy machine the speed-up is
//     bounded by the cores left free, not by the command.
// Every run writes into a fresh folder of a private temporary directory,
// removed at the end. The machine may be shared: the figures are wall times.
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pdf_docs.h"
#include "platform/subprocess.h"
#include "platform/zip_package.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kFirst[] = {"Mira", "Daniel", "Aisha", "Tomasz", "Grace", "Liam", "Priya", "Oscar"};
const char* kLast[] = {"Tollan", "Okafor", "Rahman", "Nowak", "Whitfield", "Brennan", "Sharma", "Lindqvist"};

// Line `i` of document `doc`: a sentence with a name, a phone number, an
// e-mail address or an account number, as letters and statements have them.
std::string line_of(int doc, int i) {
  const std::string first = kFirst[(doc + i) % 8], last = kLast[(doc * 3 + i) % 8];
  char phone[32];
  std::snprintf(phone, sizeof phone, "04%02d %03d %03d", (doc + i) % 100, (doc * 7 + i) % 1000, (i * 13) % 1000);
  switch (i % 4) {
    case 0: return "Dear " + first + " " + last + ", thank you for your letter about the fund.";
    case 1: return "Please call " + std::string(phone) + " if the figures below do not match your records.";
    case 2: return "Copies go to " + first + "." + last + "@example.com and to the trustee.";
    default: return "The balance of account " + std::to_string(10000000 + doc * 97 + i) + " was paid on time.";
  }
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string docx_of(int doc, int lines) {
  std::string body;
  for (int i = 0; i < lines; ++i) body += "<w:p><w:r><w:t>" + line_of(doc, i) + "</w:t></w:r></w:p>";
  const std::string decl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  return platform::write_zip({
      {"[Content_Types].xml",
       decl + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
              R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
              R"(<Default Extension="xml" ContentType="application/xml"/>)"
              R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
              "</Types>"},
      {"_rels/.rels",
       decl + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
              R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
              "</Relationships>"},
      {"word/document.xml",
       decl + R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" + body +
           "</w:body></w:document>"},
  });
}

// The batch in `dir`: 60 text files (half Markdown), 25 .docx, and, unless
// `pdfs` is false, 15 PDFs of 5 pages.
void make_batch(const fs::path& dir, bool pdfs) {
  fs::create_directories(dir);
  for (int d = 0; d < 60; ++d) {
    std::string text = d % 2 ? "# Statement " + std::to_string(d) + "\n\n" : "";
    for (int i = 0; i < 40; ++i) text += line_of(d, i) + "\n";
    write(dir / ("doc" + std::to_string(d) + (d % 2 ? ".md" : ".txt")), text);
  }
  for (int d = 60; d < 85; ++d) write(dir / ("doc" + std::to_string(d) + ".docx"), docx_of(d, 40));
  if (!pdfs) return;
  for (int d = 85; d < 100; ++d)
    bench::write_text_pdf(dir / ("doc" + std::to_string(d) + ".pdf"),
                          {.pages = 5, .lines = 30, .leading = 20, .line = [d](int page, int i) {
                             return line_of(d * 5 + page, i);
                           }});
}

// CPU seconds (user and system) of the ended children so far, theirs included.
double children_cpu() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Seconds of one `sidecar redact` run; -1 when it did not exit 0.
double timed_run(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(SIDECAR_BIN_DIR) + "/sidecar", "redact", "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto t0 = Clock::now();
  const platform::ProcessResult r = platform::run_process(argv, "", {.timeout = std::chrono::minutes(20)});
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (r.exit_code != 0) {
    std::fprintf(stderr, "bench-cli: sidecar redact exited %d: %s\n", r.exit_code, r.err.c_str());
    return -1;
  }
  return s;
}

void batch(const bench::TempDir& tmp, const std::string& name, bool pdfs) {
  const fs::path in = tmp.path() / (name + "-in");
  make_batch(in, pdfs);
  const double cpu0 = children_cpu();
  const double one = timed_run({"--jobs", "1", "--out", (tmp.path() / (name + "-j1")).string(), in.string()});
  const double cpu1 = children_cpu();
  const double four = timed_run({"--jobs", "4", "--out", (tmp.path() / (name + "-j4")).string(), in.string()});
  const double cpu4 = children_cpu();
  std::printf("%s_jobs1: %.2f s\n%s_jobs1_cpu: %.2f s\n%s_jobs4: %.2f s\n%s_jobs4_cpu: %.2f s\n", name.c_str(),
              one, name.c_str(), cpu1 - cpu0, name.c_str(), four, name.c_str(), cpu4 - cpu1);
  if (one > 0 && four > 0) std::printf("%s_speedup: %.2f x\n", name.c_str(), one / four);
  std::fflush(stdout);
}

}  // namespace

int main() {
  bench::TempDir tmp("bench_cli_");
  // The machine may be shared: how busy it was when the run began.
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) std::printf("load_average_1min: %.1f runnable\n", load[0]);

  const fs::path letter = tmp.path() / "letter.md";
  write(letter, "Dear Mira Tollan,\nPlease call 0412 345 678 about your return.\n");
  std::vector<double> starts;
  for (int i = 0; i < 15; ++i)
    starts.push_back(timed_run({"--out", (tmp.path() / ("start" + std::to_string(i))).string(), letter.string()}));
  std::sort(starts.begin(), starts.end());
  std::printf("start_short_text_median: %.3f s\nstart_short_text_min: %.3f s\n", starts[starts.size() / 2],
              starts.front());
  std::fflush(stdout);

  batch(tmp, "batch100_mixed", true);
  batch(tmp, "batch85_text_docx", false);
  return 0;
}
