#pragma once
// Memory budgets: every input has a size past which it is refused with a
// message naming the limit, and document runs share one memory budget, so
// that no mix of requests can take the machine's memory.
//
// The figures are far above what a user's real documents reach (a pasted text
// of 4 million characters is some 1,500 dense pages) and far below what this
// process can afford: a run's peak is estimated from its input (run_estimate),
// runs start while their estimates fit kRunBudget together, and one run
// always may start when nothing else runs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace sidecar {

inline constexpr long long kMaxJsonBody = 33554432;  // 32 MiB, any JSON body
inline constexpr long long kMaxTextChars = 4000000;  // pasted text, a text file, a document's text
inline constexpr long long kRunBudget = 1200LL << 20;  // estimated peak of runs together
inline constexpr long long kQueuedUploadBudget = 256LL << 20;  // uploads of jobs not yet ended

// The routes that read an upload with a bounded reader of their own; every
// other body is JSON or a small form, at most kMaxJsonBody.
inline constexpr std::string_view kUploadPaths[] = {"/ingest", "/redact_file", "/jobs/redact_file"};

// The refusal of a body past its bound, decided from the request head
// before any of it is read: a JSON or form body over kMaxJsonBody (413), or
// one without a length (411). Status 0 when the body may be read.
std::pair<int, std::string> body_refusal(std::string_view path, bool has_length, long long length);

// Throws HttpError 422 "This text is over 4,000,000 characters — larger than
// Quorvane can handle right now." when `chars` passes kMaxTextChars.
void check_text_chars(std::size_t chars);

// The estimated peak memory of redacting `data` of file kind `kind` ("text",
// "docx", "pdf"; pasted text is "text").
long long run_estimate(std::string_view kind, std::string_view data);
// The same for a PDF of `bytes` bytes, from its size alone.
long long pdf_run_estimate(long long bytes);

// The shared budget of document runs. A run holds its reservation from
// start to end.
class RunBudget {
 public:
  explicit RunBudget(long long cap = kRunBudget) : cap_(cap) {}

  class Reservation {
   public:
    Reservation(RunBudget& b, long long n) : b_(&b), n_(n) {}
    Reservation(Reservation&& o) noexcept : b_(std::exchange(o.b_, nullptr)), n_(o.n_) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() {
      if (b_) b_->release(n_);
    }

   private:
    RunBudget* b_;
    long long n_;
  };

  // Waits until `n` fits beside what runs (or nothing runs), calling `tick`
  // every half second while it waits (a job's cancellation throws there).
  Reservation reserve(long long n, const std::function<void()>& tick = {});

  // Bytes of the uploads of jobs that have not ended: add_queued refuses with
  // HttpError 413 when `n` would pass kQueuedUploadBudget while other jobs
  // hold uploads (a single document is always taken).
  void add_queued(long long n);
  void remove_queued(long long n);

 private:
  void release(long long n);
  std::mutex mu_;
  std::condition_variable freed_;
  long long cap_;
  long long used_ = 0;
  long long queued_ = 0;
};

}  // namespace sidecar
