// pdf-parity DIR_OR_FILES... [--json OUT]
//
// Reads every PDF with the shipped PDFium backend and the MuPDF parity
// backend and reports where they differ: page sizes and rotations, words
// (matched by text and box overlap), link URIs, outline titles, scan and
// garble verdicts, and, after run_pdf with the same proposals, the verdict and
// the number of values redacted. Prints one line per file and a final
// "N files, N agree, N differ" line; --json writes the details. Exit 0
// whatever the differences, 2 on a usage error.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/org_detect.h"
#include "engine/pdf/mupdf_backend.h"
#include "engine/pdf/pdf_backend.h"
#include "engine/pdf/pdf_redact.h"
#include "engine/pdf/pdf_text.h"
#include "engine/regex_nets.h"
#include "platform/unicode.h"

namespace {

using namespace engine::pdf;
namespace fs = std::filesystem;
using nlohmann::json;

int usage() {
  std::cerr << "usage: pdf-parity DIR_OR_FILES... [--json OUT]\n";
  return 2;
}

// The name serves both as the value of PII_PDF_BACKEND and as the key of that backend's read.
struct Backend {
  const char* name;
};
// compare_file looks the reads up by these same two names, so a change here must be made there as
// well.
constexpr Backend kBackends[] = {{"pdfium"}, {"mupdf"}};

// The choice travels through the environment, which the whole process shares; both callers hold
// PDFIUM_LOCK around the call.
std::unique_ptr<PdfDoc> open_with(const char* backend, const std::string& path) {
  setenv("PII_PDF_BACKEND", backend, 1);
  auto doc = open_pdf(path);
  unsetenv("PII_PDF_BACKEND");
  return doc;
}

// Shared area divided by the smaller box's area, so a box lying inside a larger one scores 1. Two
// 10 by 10 boxes shifted sideways by 4 share 60 of 100 and score 0.6; boxes that only touch score
// 0.
double overlap(const WordTuple& a, const WordTuple& b) {
  const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return 0;
  const double area = std::min((a.x1 - a.x0) * (a.y1 - a.y0), (b.x1 - b.x0) * (b.y1 - b.y0));
  return area > 0 ? w * h / area : 0;
}

// What one backend reads of the file.
json read_with(const char* backend, const std::string& path) {
  // Declared before doc, so the document is destroyed while the lock is still held, even when an
  // exception leaves the function.
  std::lock_guard lock(PDFIUM_LOCK);
  auto doc = open_with(backend, path);
  if (doc->needs_pass()) throw std::runtime_error("the file is password-protected");
  json pages = json::array();
  const int n = doc->page_count();
  for (int p = 0; p < n; ++p) {
    const PtPair size = doc->page_size(p);
    // Word boxes relative to the displayed area's top-left: each backend puts
    // the origin of its redaction space where it likes (page_origin).
    const PtPair o = doc->page_origin(p);
    // Each word is stored as text, x0, y0, x1, y1, and compare reads it by those positions. With
    // the origin at (10, 20), a corner at (60, 120) is stored as (50, 100).
    json words = json::array();
    for (const WordTuple& w : doc->page_words(p))
      words.push_back({platform::to_utf8(w.word), w.x0 - o.x, w.y0 - o.y, w.x1 - o.x, w.y1 - o.y});
    pages.push_back({{"size", {size.x, size.y}}, {"rotation", doc->page_rotation(p)}, {"words", words},
                     {"links", doc->page_link_uris(p)}});
  }
  json out = {{"pages", pages}, {"toc", doc->toc_titles()}, {"scan", scan_pages(*doc)},
              {"garbled", garbled_pages(*doc, /*confirm=*/false)}};
  doc->close();
  return out;
}

std::vector<engine::ProposalItem> propose(const std::u32string& text) {
  auto items = engine::net_items(text);
  for (auto& it : engine::org_items(text)) items.push_back(it);
  return items;
}

json redact_with(const char* backend, const std::string& path, const std::vector<engine::ProposalItem>& items,
                 const fs::path& scratch) {
  setenv("PII_PDF_BACKEND", backend, 1);
  PdfRunOptions opt;
  opt.items = items;
  opt.log = [](const std::string&) {};
  const std::string out = (scratch / (std::string(backend) + ".pdf")).string();
  json r;
  try {
    const PdfRunResult res = run_pdf(path, out, opt);
    // The caller compares these objects as a whole, so only values that should match between
    // backends belong here; an output path would make them differ for every file.
    r = {{"ok", res.ok}, {"vacuous", res.vacuous}, {"n_redacted", res.n_redacted}};
  } catch (const std::exception& e) {
    // A failure is a result too: two backends that refuse with the same message agree.
    r = {{"error", e.what()}};
  }
  unsetenv("PII_PDF_BACKEND");
  std::error_code ec;
  // The output names are the same for every file, so what one run leaves must not be there for the
  // next. The error code makes a missing file harmless.
  fs::remove(out, ec);
  fs::remove(out + ".LEAKED", ec);
  return r;
}

// Differences between the two reads, one short phrase each.
std::vector<std::string> compare(const json& a, const json& b, json& detail) {
  std::vector<std::string> diffs;
  const auto& pa = a["pages"];
  const auto& pb = b["pages"];
  // Returns at once because the loop below uses one page index for both reads; the word counts are
  // then absent from detail.
  if (pa.size() != pb.size()) return {"page count " + std::to_string(pa.size()) + " vs " + std::to_string(pb.size())};
  // The first three count pages, while unmatched counts words from both sides and total only those
  // of the first read.
  int sizes = 0, rots = 0, links = 0, unmatched = 0, total = 0;
  for (std::size_t p = 0; p < pa.size(); ++p) {
    if (std::abs(pa[p]["size"][0].get<double>() - pb[p]["size"][0].get<double>()) > 0.5 ||
        std::abs(pa[p]["size"][1].get<double>() - pb[p]["size"][1].get<double>()) > 0.5)
      ++sizes;
    if (pa[p]["rotation"] != pb[p]["rotation"]) ++rots;
    auto la = pa[p]["links"].get<std::vector<std::string>>(), lb = pb[p]["links"].get<std::vector<std::string>>();
    // Empty URIs are dropped and the rest sorted, so link order is no difference, but a link that
    // appears twice on one side only is.
    std::erase(la, std::string());
    std::erase(lb, std::string());
    std::sort(la.begin(), la.end());
    std::sort(lb.begin(), lb.end());
    if (la != lb) ++links;
    std::vector<WordTuple> wb;
    for (const auto& w : pb[p]["words"])
      wb.push_back({w[1], w[2], w[3], w[4], platform::to_u32(w[0].get<std::string>()), 0});
    // A word of the second read can be taken once. If "the" stands twice in the first read and
    // once in the second, one of the two stays unmatched.
    std::vector<bool> used(wb.size(), false);
    for (const auto& w : pa[p]["words"]) {
      ++total;
      const WordTuple x{w[1], w[2], w[3], w[4], platform::to_u32(w[0].get<std::string>()), 0};
      bool found = false;
      for (std::size_t i = 0; i < wb.size() && !found; ++i)
        if (!used[i] && wb[i].word == x.word && overlap(wb[i], x) > 0.5) used[i] = found = true;
      if (!found) ++unmatched;
    }
    // Words left over in the second read count as well, so one word read differently counts twice:
    // "cat" against "cut" on a one-word page gives "words 2 unmatched of 1".
    unmatched += int(std::count(used.begin(), used.end(), false));
  }
  detail["words_total"] = total;
  detail["words_unmatched"] = unmatched;
  if (sizes) diffs.push_back(std::to_string(sizes) + " page sizes");
  if (rots) diffs.push_back(std::to_string(rots) + " rotations");
  if (unmatched) diffs.push_back("words " + std::to_string(unmatched) + " unmatched of " + std::to_string(total));
  if (links) diffs.push_back(std::to_string(links) + " pages' links");
  if (a["toc"] != b["toc"]) diffs.push_back("outline titles");
  if (a["scan"] != b["scan"]) diffs.push_back("scan pages");
  if (a["garbled"] != b["garbled"]) diffs.push_back("garbled pages");
  return diffs;
}

// Both reads of one file and run_pdf on each: the details, with the
// phrases of "differences".
json compare_file(const fs::path& f, const fs::path& scratch) {
  json reads;
  std::vector<std::string> diffs;
  for (const Backend& b : kBackends) {
    try {
      reads[b.name] = read_with(b.name, f.string());
    } catch (const std::exception& e) {
      // The loop goes on to the other backend, so both failures are listed; any failure here skips
      // the comparison below.
      diffs.push_back(std::string("could not open (") + b.name + "): " + e.what());
    }
  }
  json detail;
  if (diffs.empty()) {
    diffs = compare(reads["pdfium"], reads["mupdf"], detail);
    std::u32string text;
    try {
      // The lock ends with this try block, before redact_with is called.
      std::lock_guard lock(PDFIUM_LOCK);
      auto doc = open_with("pdfium", f.string());
      doc->bake_and_scrub();
      text = extract_pdf_text(*doc, {}, {}, nullptr).text;
      doc->close();
    } catch (const std::exception& e) {
      // The text stays empty in this case, and run_pdf is still compared with whatever is proposed
      // for an empty text.
      diffs.push_back(std::string("no text rendition (pdfium): ") + e.what());
    }
    // Proposed once, from the PDFium text, so that a difference in run_pdf comes from the backends
    // and not from their input.
    const auto items = propose(text);
    const json ra = redact_with("pdfium", f.string(), items, scratch);
    const json rb = redact_with("mupdf", f.string(), items, scratch);
    detail["run_pdf"] = {{"pdfium", ra}, {"mupdf", rb}};
    if (ra != rb) diffs.push_back("run_pdf " + ra.dump() + " vs " + rb.dump());
  }
  detail["file"] = f.string();
  // Set even when empty, since main takes an empty list as agreement.
  detail["differences"] = diffs;
  return detail;
}

// compare_file in a child process, so that a library that crashes on a
// hostile file ends only that file's comparison. The parent never touches
// either library.
json compare_isolated(const fs::path& f, const fs::path& scratch) {
  int fds[2];
  // Without a pipe or a child the comparison runs in this process, where a crash would end the
  // whole run.
  if (pipe(fds) != 0) return compare_file(f, scratch);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return compare_file(f, scratch);
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    try {
      out = compare_file(f, scratch).dump();
    } catch (const std::exception& e) {
      out = json{{"file", f.string()}, {"differences", {std::string("failed: ") + e.what()}}}.dump();
    }
    // A write to a pipe may take only part of the data, so it continues from where the last one
    // stopped.
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += std::size_t(n);
    }
    // Skips the exit handlers and the output buffers inherited from the parent.
    _exit(0);
  }
  // While the parent holds the writing end open, read would never report the end of the data and
  // the loop below would hang.
  close(fds[1]);
  std::string got;
  char buf[65536];
  // Reads to the end before waiting: a child with more output than the pipe holds would block in
  // write and never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A clean exit is not enough, because a report cut short does not parse; that case is listed
  // below as "status 0".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    json detail = json::parse(got, nullptr, /*allow_exceptions=*/false);
    if (!detail.is_discarded()) return detail;
  }
  const std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "status " + std::to_string(WEXITSTATUS(status));
  return {{"file", f.string()}, {"differences", {"crashed while comparing (" + how + ")"}}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  std::string json_out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      if (i + 1 >= argc) return usage();
      json_out = argv[++i];
    } else if (arg.starts_with("-")) {
      return usage();
    } else if (fs::is_directory(arg)) {
      // Folders are searched in depth for the exact extension ".pdf", so ".PDF" is passed over,
      // while a file named on the command line is taken whatever its extension.
      for (const auto& e : fs::recursive_directory_iterator(arg))
        if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    } else if (fs::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::cerr << "pdf-parity: no such file or folder: " << arg << "\n";
      return usage();
    }
  }
  if (files.empty()) return usage();
  // Folder iteration has no fixed order; sorting makes reports from two runs comparable.
  std::sort(files.begin(), files.end());
  // Enabled before the first fork so that the child processes inherit it.
  enable_mupdf_backend();
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path scratch = fs::temp_directory_path() / ("pdf-parity-" + std::to_string(getpid()));
  fs::create_directories(scratch);

  json report = json::array();
  int agree = 0;
  for (const fs::path& f : files) {
    json detail = compare_isolated(f, scratch);
    const auto diffs = detail["differences"].get<std::vector<std::string>>();
    if (diffs.empty()) ++agree;
    std::string line = f.string() + ": ";
    if (diffs.empty()) line += "agree";
    for (std::size_t i = 0; i < diffs.size(); ++i) line += (i ? "; " : "differ: ") + diffs[i];
    // The flush shows each file's line before the next comparison, which may take long, begins.
    std::cout << line << std::endl;
    report.push_back(detail);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::cout << files.size() << " files, " << agree << " agree, " << files.size() - agree << " differ\n";
  if (!json_out.empty()) std::ofstream(json_out) << report.dump(2) << "\n";
  return 0;
}
