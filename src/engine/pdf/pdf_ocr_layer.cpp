/*
 * Feeds a page picture to a tesseract child process over standard input and takes the finished PDF
 * from its standard output. An image is first encoded as PNG, then follows the same path as a
 * ready-made PNG: one run, then checks for a failed start, a timeout, a bad exit code and output
 * that is no PDF, in that order. The time limit and the worker count are kept in function-local
 * statics, so changing the environment after the first call has no effect. Only the worker count
 * can be overridden later, through an atomic.
 */
#include "engine/pdf/pdf_ocr_layer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>

#include "platform/env.h"
#include "platform/subprocess.h"
#include "platform/unicode.h"

namespace engine::pdf {
namespace {

constexpr int kDefaultTimeoutS = 120;
constexpr int kDefaultWorkers = 4;
std::atomic<int> g_workers_override{0};
constexpr std::size_t kStderrChars = 200;

void warn(const std::string& line) { std::cerr << "WARN: " << line << std::endl; }

}  // namespace

namespace detail {

std::string stderr_excerpt(const std::string& err) {
  // The copy into an owning string is needed: the view points into a temporary that is gone after
  // this statement. Cutting by code points rather than bytes keeps a multi-byte character whole.
  std::u32string text(platform::trim(std::u32string_view(platform::to_u32(err))));
  if (text.size() > kStderrChars) text.resize(kStderrChars);
  return platform::to_utf8(text);
}

int exit_status(const platform::ProcessResult& r) { return r.signal ? -r.signal : r.exit_code; }

platform::ProcessResult run_tesseract(const std::vector<std::string>& args, const std::string& png) {
  platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(TESS_TIMEOUT_S());
  // Without a thread limit, concurrent tesseract runs oversubscribe the cores.
  options.env = {{"OMP_THREAD_LIMIT", "1"}};
  std::vector<std::string> argv = {"tesseract"};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_process(argv, png, options);
}

int env_int(const char* name, int def) {
  std::optional<std::string> raw = platform::env_get(name);
  // An empty value counts as unset, so it gives the default without a warning.
  if (!raw || raw->empty()) return def;
  std::optional<long long> v = platform::parse_int(*raw);
  // The range check comes before the narrowing cast, so a number too large for int gets the
  // default instead of a wrapped value.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) {
    warn(std::string(name) + " is not a whole number of seconds — using " + std::to_string(def));
    return def;
  }
  return int(*v);
}

// For example, "0" gives 1, "500" gives 64 and "abc" gives 4.
int parse_workers(const std::optional<std::string>& raw) {
  if (!raw) return kDefaultWorkers;
  std::optional<long long> v = platform::parse_int(*raw);
  if (!v) return kDefaultWorkers;
  // The top bound only keeps a typo from starting thousands of threads.
  return int(std::clamp<long long>(*v, 1, 64));
}

// 0 stands for no override, so a negative n is stored as 0 and also restores the setting.
void set_check_workers(int n) { g_workers_override = std::max(0, n); }

}  // namespace detail

int CHECK_WORKERS() {
  static const int workers = detail::parse_workers(platform::env_get("PII_CHECK_WORKERS"));
  const int forced = g_workers_override.load();
  return forced > 0 ? forced : workers;
}

int TESS_TIMEOUT_S() {
  static const int seconds = detail::env_int("PII_TESS_TIMEOUT_S", kDefaultTimeoutS);
  return seconds;
}

std::optional<std::string> image_to_searchable_pdf(const platform::RgbImage& image, double dpi) {
  // The resolution is both recorded in the PNG and passed as --dpi, so that
  // tesseract sizes the page as pixels / dpi * 72 points; without it, it
  // assumes about 70 dpi and writes a page of the wrong size.
  return png_to_searchable_pdf(platform::encode_png(image, dpi), dpi);
}

std::optional<std::string> png_to_searchable_pdf(const std::string& png, double dpi) {
  const int timeout_s = TESS_TIMEOUT_S();
  platform::ProcessResult r;
  try {
    // The cast drops any fraction, so 150.7 is passed as "150".
    r = detail::run_tesseract({"stdin", "stdout", "--dpi", std::to_string(static_cast<long long>(dpi)), "pdf"}, png);
  } catch (const std::exception& e) {
    warn(std::string("tesseract could not be run (") + e.what() +
         ") — redacted page kept as an image (no selectable text layer); redaction itself is unaffected.");
    return std::nullopt;
  }
  // Tested before the exit code, so that a run stopped at the limit is reported as a timeout and
  // not as a failure.
  if (r.timed_out) {
    warn("tesseract took over " + std::to_string(timeout_s) +
         "s building the text layer — redacted page kept as an image; redaction itself is unaffected.");
    return std::nullopt;
  }
  if (r.exit_code != 0) {
    warn("tesseract failed building the text layer (exit " + std::to_string(detail::exit_status(r)) +
         ") — redacted page kept as an image; redaction itself is unaffected. " + detail::stderr_excerpt(r.err));
    return std::nullopt;
  }
  // A clean exit alone does not prove a PDF was written. The comparison also copes with output
  // shorter than four bytes: it just counts as different.
  if (r.out.compare(0, 4, "%PDF") != 0) {
    warn("tesseract wrote no text layer — redacted page kept as an image; redaction itself is unaffected.");
    return std::nullopt;
  }
  return std::move(r.out);
}

}  // namespace engine::pdf
