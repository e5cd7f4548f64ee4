// pdf-redact [--pseudo] [--ocr] [--deep-gate] [--pdf-only] [--text-only] [--preview] [--out DIR] IN.pdf
//
// Redacts one PDF end to end with run_pdf, proposing by itself with the
// service's own detectors (the built-in tagger, the student model of FT_MODEL
// when one is given, the structured-identifier nets, the names known by their
// context and the organisation detector), and writes beside the input (or
// into DIR):
//   <stem>.student.<suffix>.pdf            the copy (".LEAKED" appended when quarantined)
//   <stem>.student.<suffix>.pdf.json       {"redacted": per-value record, "dropped": [...]}
//   <stem>.student.pdftext.<suffix>.md     the text rendition (not with --pdf-only)
// <suffix> is "redacted" in tag mode and "pseudonymized" in pseudo mode.
// Exit status: 0 delivered (or --text-only, or gate off), 1 usage error,
// quarantined copy or a pixel gate that could not verify, 2 vacuous run,
// 3 any other failure. QUORV_DEBUG_LEAKS=1 prints leaked values in clear.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/detect.h"
#include "engine/errors.h"
#include "engine/pdf/pdf_redact.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace engine::pdf;

const std::vector<std::string> KNOWN_FLAGS = {"--deep-gate", "--ocr", "--out", "--pdf-only",
                                              "--preview", "--pseudo", "--text-only"};

std::string known_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < KNOWN_FLAGS.size(); ++i) out += (i ? ", '" : "'") + KNOWN_FLAGS[i] + "'";
  return out + "]";
}

std::string pages_text(const std::vector<int>& pages) {
  std::string out = "[";
  for (std::size_t i = 0; i < pages.size(); ++i) out += (i ? ", " : "") + std::to_string(pages[i]);
  return out + "]";
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The service's proposal set: the same detectors, loaded the same way, so the
// tool finds what the service finds and runs without a student model.
std::vector<engine::ProposalItem> propose(const std::u32string& text) {
  const engine::Detectors d = engine::load_detectors();
  return engine::fresh_items(d, text);
}

// `bytes` into a file readable by its owner only: the pictures show unredacted pixels.
void write_private(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += std::size_t(n);
  }
  ::close(fd);
}

// Page 1 of the source and of the copy at 120 dpi, as "<stem>.preview.p1.before.png"
// and "<stem>.preview.p1.after.png".
void save_preview(const fs::path& src, const std::string& copy, const fs::path& out_dir, const std::string& stem) {
  std::lock_guard<std::recursive_mutex> lock(PDFIUM_LOCK);
  const fs::path before = out_dir / (stem + ".preview.p1.before.png");
  const fs::path after = out_dir / (stem + ".preview.p1.after.png");
  write_private(before, open_pdf(src.string())->render_page(0, 120)->png());
  write_private(after, open_pdf(copy)->render_page(0, 120)->png());
  std::cout << "preview -> " << before.string() << "\npreview -> " << after.string() << std::endl;
}

// "  LEAK: <type> (value withheld ...)" unless QUORV_DEBUG_LEAKS is exactly "1".
std::string leak_line(const std::string& survivor) {
  if (platform::env_get("QUORV_DEBUG_LEAKS").value_or("") == "1") return "  LEAK: " + survivor;
  std::string type = "UNKNOWN";
  const std::size_t open = survivor.rfind(" (");
  if (open != std::string::npos) {
    type = survivor.substr(open + 2);
    if (!type.empty() && type.back() == ')') type.pop_back();
  }
  return "  LEAK: " + type + " (value withheld \u2014 QUORV_DEBUG_LEAKS=1 to show)";
}

int run(const fs::path& input, const fs::path& out_dir, const PdfRunOptions& base, bool pdf_only, bool text_only,
        bool preview) {
  const std::string stem = input.stem().string();
  const std::string suffix = base.mode == "pseudo" ? "pseudonymized" : "redacted";
  const fs::path out_pdf = out_dir / (stem + ".student." + suffix + ".pdf");
  const fs::path json_path = out_dir / (stem + ".student." + suffix + ".pdf.json");
  const fs::path md_path = out_dir / (stem + ".student.pdftext." + suffix + ".md");

  // --text-only: the copy goes to a fresh private folder, removed on every way out.
  struct Scratch {
    std::string dir;
    ~Scratch() {
      if (!dir.empty()) platform::remove_all_quiet(dir);
    }
  } scratch;
  fs::path target = out_pdf;
  if (text_only) {
    scratch.dir = platform::make_temp_dir(platform::temp_dir(), "pdf_redact_");
    target = fs::path(scratch.dir) / "t.pdf";
  }
  PdfRunOptions opt = base;
  opt.propose = propose;
  opt.log = [](const std::string& line) { std::cout << line << std::endl; };
  PdfRunResult r = run_pdf(input.string(), target.string(), opt);

  Json redacted = Json::object();
  for (const auto& [value, rec] : r.per_value) redacted[value] = {{"type", rec.type}, {"count", rec.count}};
  write_text(json_path, Json{{"redacted", redacted}, {"dropped", r.dropped}}.dump(2, ' ', false,
                                                                                   Json::error_handler_t::replace) +
                            "\n");
  if (!pdf_only && r.redacted_text) {
    write_text(md_path, *r.redacted_text);
    std::cout << "wrote -> " << md_path.string() << std::endl;
  }
  if (text_only) {
    platform::remove_all_quiet(scratch.dir);
    scratch.dir.clear();
    std::cout << "wrote -> " << json_path.string() << std::endl;
    return 0;
  }

  int spans = 0;
  for (const auto& [value, rec] : r.per_value) spans += rec.count;
  std::cout << "redacted " << spans << " spans (" << r.boxes << " boxes) across " << r.per_value.size() << " values"
            << std::endl;
  std::cout << "wrote -> " << r.out_pdf << std::endl;
  std::cout << "wrote -> " << json_path.string() << std::endl;
  if (!r.blind_pages.empty())
    std::cout << "hidden whole: page(s) " << pages_text(r.blind_pages)
              << " \u2014 OCR could not read them (ink, no words)" << std::endl;
  if (!r.leaks.empty()) {
    std::cout << "\nLEAK GATE FAILED \u2014 " << r.leaks.size()
              << " redacted value(s) survive; output quarantined -> " << r.out_pdf << std::endl;
    for (const std::string& leak : r.leaks) std::cout << leak_line(leak) << std::endl;
    return 1;
  }
  if (r.vacuous) {
    std::cout << "leak gate: VACUOUS \u2014 0 values were redacted (is the document really PII-free? verify "
                 "manually before sharing)"
              << std::endl;
    return 2;
  }
  if (preview) save_preview(input, r.out_pdf, out_dir, stem);
  if (!r.verified) {
    std::cout << "delivered " << r.n_redacted
              << " redacted value(s) \u2014 NOT re-verified (leak gate disabled; PII_LEAK_GATE=1 to verify the output)"
              << std::endl;
    return 0;
  }
  std::cout << "leak gate: PASS \u2014 0 of " << r.n_redacted << " redacted values survive"
            << (r.deep_gated ? " (text + pixel)" : "") << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PdfRunOptions opt;
  bool pdf_only = false, text_only = false, preview = false;
  std::optional<fs::path> input, out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.empty() || a[0] != '-') {
      if (!input) input = a;
      continue;
    }
    if (a == "--pseudo") opt.mode = "pseudo";
    else if (a == "--ocr") opt.force_ocr = true;
    else if (a == "--deep-gate") opt.deep_gate = true;
    else if (a == "--pdf-only") pdf_only = true;
    else if (a == "--text-only") text_only = true;
    else if (a == "--preview") preview = true;
    else if (a == "--out" && i + 1 < argc) out_dir = argv[++i];
    else {
      std::cerr << "ERROR: unknown flag '" << a << "' (known: " << known_list() << ")" << std::endl;
      return 1;
    }
  }
  if (!input) {
    std::cerr << "usage: pdf-redact [--pseudo] [--ocr] [--deep-gate] [--pdf-only] [--text-only] [--preview] "
                 "[--out DIR] IN.pdf"
              << std::endl;
    return 1;
  }
  try {
    if (out_dir) fs::create_directories(*out_dir);
    return run(*input, out_dir ? *out_dir : input->parent_path().empty() ? fs::path(".") : input->parent_path(),
               opt, pdf_only, text_only, preview);
  } catch (const engine::GateCannotVerify& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "ERROR: " << e.what() << std::endl;
    return 3;
  }
}
