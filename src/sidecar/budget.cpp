#include "sidecar/budget.h"

#include <malloc.h>

#include <algorithm>

#include "platform/zip_package.h"
#include "sidecar/http.h"

namespace sidecar {
namespace {

// Peak bytes per byte of input, measured with bench-service: a text is held
// as UTF-8, as code points, normalised for matching and spliced; a .docx's
// XML becomes a tree and a text rendition.
constexpr long long kTextFactor = 64;
constexpr long long kDocxFactor = 85;
constexpr long long kPdfFactor = 2;
// The smallest run estimate after which the allocator's free memory is handed
// back to the system.
constexpr long long kTrimAfterBytes = 8LL << 20;

}  // namespace

std::pair<int, std::string> body_refusal(std::string_view path, bool has_length, long long length) {
  for (std::string_view upload : kUploadPaths)
    if (path == upload) return {0, ""};
  if (!has_length) return {411, "a request body needs a Content-Length"};
  if (length > kMaxJsonBody)
    return {413, "This request is over " + std::to_string(kMaxJsonBody >> 20) +
                     " MB \u2014 larger than Quorvane can handle right now."};
  return {0, ""};
}

void check_text_chars(std::size_t chars) {
  if (static_cast<long long>(chars) <= kMaxTextChars) return;
  throw HttpError(422, "This text is over 4,000,000 characters \u2014 larger than Quorvane can handle right now.");
}

long long run_estimate(std::string_view kind, std::string_view data) {
  const long long n = static_cast<long long>(data.size());
  if (kind == "docx")
    return kDocxFactor * std::max(n, static_cast<long long>(platform::zip_declared_size(data)));
  if (kind == "pdf") return pdf_run_estimate(n);
  return kTextFactor * n;
}

long long pdf_run_estimate(long long bytes) { return kPdfFactor * bytes; }

RunBudget::Reservation RunBudget::reserve(long long n, const std::function<void()>& tick) {
  std::unique_lock lk(mu_);
  while (used_ != 0 && used_ + n > cap_) {
    if (tick) {
      lk.unlock();
      tick();
      lk.lock();
    }
    freed_.wait_for(lk, std::chrono::milliseconds(500));
  }
  used_ += n;
  return Reservation(*this, n);
}

void RunBudget::release(long long n) {
  bool idle = false;
  {
    std::lock_guard lk(mu_);
    used_ -= n;
    idle = used_ == 0;
    freed_.notify_all();
  }
#ifdef __GLIBC__
  // The allocator keeps what a large run freed; hand it back to the system
  // once nothing runs, so an idle service stays small. A small run leaves
  // little to return, and trimming after each would cost every small request
  // its pages again.
  if (idle && n >= kTrimAfterBytes) ::malloc_trim(0);
#endif
}

void RunBudget::add_queued(long long n) {
  std::lock_guard lk(mu_);
  if (queued_ != 0 && queued_ + n > kQueuedUploadBudget)
    throw HttpError(413, "Quorvane is already holding " + std::to_string(kQueuedUploadBudget >> 20) +
                             " MB of documents waiting to be redacted \u2014 add this one when some have finished.");
  queued_ += n;
}

void RunBudget::remove_queued(long long n) {
  std::lock_guard lk(mu_);
  queued_ -= n;
}

}  // namespace sidecar
