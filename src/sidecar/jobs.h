#pragma once
// Background jobs: the in-memory job table, its records, the stage callback a
// job's driver ticks through, and the two rules that bound what finished jobs
// keep: pruning at every job start, and the page-picture budget of held jobs.
//
// Thread-safety: JOBS is touched only under jobs_lock, which is innermost:
// nothing is taken while it is held (a stage callback takes it while the
// engine holds the model lock). save_lock serialises saving, discarding and
// pruning and is always taken before jobs_lock.
//
// Snapshot rule: a record's result is never changed in place. Updates replace
// it by a new object, so an answer copies the pointer under jobs_lock and may
// serialise it after releasing the lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sidecar/file_driver.h"
#include "sidecar/http.h"

namespace sidecar {

// The driver's result object (see file_driver.h), shared read-only.
using JobResult = std::shared_ptr<const Json>;

// One entry of the job table, fields in creation order.
struct JobRecord {
  std::string stage = "queued";  // queued, warmup, ocr, detect, redact, save, done, cancelled, error
  std::string detail;            // detail of the last coarse tick
  double created = 0;            // seconds since the Unix epoch
  bool done = false;             // finished: done, cancelled or error
  std::optional<std::string> error;
  JobResult result;                        // set when done
  Json progress;                           // {phase, done, total} of the last numeric tick, or null
  std::optional<std::string> staged_path;  // the staged copy
  std::optional<std::string> saved_path;   // where the copy was saved
  bool hold = false;                       // one document of a batch
  std::optional<double> viewed;            // last fetch of the result
  bool cancel = false;                     // shown once requested
  bool cancelled = false;                  // shown once the job ended by cancellation
  bool discarded = false;                  // the user declined the copy (never shown)
};

// The job table. One instance lives in the Service for the whole process.
struct JobTable {
  std::mutex save_lock;  // before jobs_lock
  std::mutex jobs_lock;  // innermost
  std::map<std::string, JobRecord> JOBS;
  // The service is stopping: every job's next tick cancels it, and no job
  // starts any more.
  std::atomic<bool> stopping{false};
  // Job threads that have not ended yet, guarded by jobs_lock.
  int running_threads = 0;
  std::condition_variable threads_ended;
  // Real paths of every copy this service delivered, guarded by save_lock:
  // the files a later save may replace besides those in its save folder.
  std::set<std::string> delivered;
};

// Waits at most `limit` for every job thread to end; true when none is left.
bool wait_for_job_threads(JobTable& table, std::chrono::milliseconds limit);

// Seconds since the Unix epoch, with fraction.
double now_seconds();

// The first 12 hex digits (lower case) of a random version-4 UUID.
std::string new_job_id();

// A job's public view: every record field but staged_path, result and viewed
// (cancel and cancelled only once set), plus the result's summary and the
// seconds since creation rounded to one decimal.
Json job_view(const JobRecord& job, double now);

namespace detail {

// Result fields the desktop application reads once, right after the job is
// seen done; pruning replaces them by null.
inline constexpr std::string_view SPENT_RESULT_FIELDS[] = {"pages", "values", "pairs", "items",
                                                           "dropped"};

// {kind, file_name, staged, gate, n_blind_pages, has_pages}, or null without
// a result.
Json job_summary(const Json* result);

// Sort key of a held job for dropping page pictures: viewed jobs first, least
// recently viewed first; then unviewed jobs, newest first. The job id breaks
// ties.
std::pair<int, double> evict_order(const JobRecord& job);

// Under jobs_lock, applies `set` to the job's record; nothing for an unknown
// id. `set` must not take any lock.
template <class F>
void job_update(JobTable& table, const std::string& job_id, F&& set) {
  std::lock_guard lk(table.jobs_lock);
  auto it = table.JOBS.find(job_id);
  if (it != table.JOBS.end()) set(it->second);
}

// Under jobs_lock: the job exists and its cancellation was requested.
bool job_cancelled(JobTable& table, const std::string& job_id);

// Drops page pictures of held jobs, in eviction order, until the pictures
// they keep together fit `budget` bytes. Takes jobs_lock itself: the caller
// must not hold it.
void enforce_page_budget(JobTable& table, long long budget);

// Deletes finished unheld jobs beyond the newest 20 and strips the spent
// fields of those 20; shreds the staged copies of deleted records. Takes
// save_lock, then jobs_lock; shreds after releasing jobs_lock but still
// holding save_lock, so no save can race the shredding.
void prune_jobs(JobTable& table, const std::string& staged_dir);

// The stage callback of a job: throws engine::JobCancelled once the job's
// cancellation was requested or the service is stopping; otherwise sets its stage and detail, and its
// progress to {phase, done, total} for a numeric tick (total given and not 0)
// or null for a coarse one. Takes jobs_lock.
StageFn stage_callback(JobTable& table, const std::string& job_id);

// The job thread's body: runs `driver` with the job's stage callback and
// records how it ended: "done" with its result and staged copy (then the page
// budget is enforced), "cancelled", or "error" with the refusal's detail (its
// JSON text when it is an object) or the internal-error payload. A job that
// does not end "done", or that was discarded while it ran, leaves nothing in
// its staging folder. Always ends with engine::forget_document(), then counts
// its thread out of running_threads (the caller counted it in before starting
// the thread). Never throws.
void run_job(JobTable& table, const std::string& job_id, const std::string& staged_dir,
             long long budget, const std::function<Json(const StageFn&)>& driver);

// How many finished unheld jobs pruning keeps.
inline constexpr std::size_t kKeptFinishedJobs = 20;

}  // namespace detail
}  // namespace sidecar
