/*
 * Runs background jobs and keeps their records within bounds. run_job calls the driver with a
 * stage callback, which writes ticks into the record and carries a cancellation back as an
 * exception; run_job then publishes how the job ended in one locked update. Readers get a record
 * through job_view. prune_jobs and enforce_page_budget trim finished results by swapping in
 * reduced copies, so an answer still serialising an old result is not disturbed.
 */
#include "sidecar/jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <tuple>
#include <vector>

#include "engine/errors.h"
#include "engine/matcher.h"
#include "sidecar/redact_text.h"
#include "sidecar/staging.h"

namespace sidecar {
namespace {

// A copy of `result` with each of `fields` set to null (added at the end when
// absent), the other keys in their order.
JobResult with_null_fields(const Json& result, std::span<const std::string_view> fields) {
  // Built key by key so that the values being cleared, such as page pictures, are not copied
  // first. With fields {pages, values}, {kind, pages} becomes {kind, pages: null, values: null}.
  Json copy = Json::object();
  for (auto it = result.begin(); it != result.end(); ++it) {
    const bool cleared = std::ranges::find(fields, std::string_view(it.key())) != fields.end();
    copy[it.key()] = cleared ? Json(nullptr) : it.value();
  }
  for (std::string_view f : fields) copy[std::string(f)] = nullptr;
  return std::make_shared<const Json>(std::move(copy));
}

// False for an absent or null field and for an empty array or object; a scalar counts as
// non-empty, even 0 or "".
bool non_empty(const Json& result, std::string_view field) {
  auto it = result.find(std::string(field));
  if (it == result.end() || it->is_null()) return false;
  return !(it->is_array() || it->is_object()) || !it->empty();
}

Json value_or_null(const Json& result, const char* key) {
  auto it = result.find(key);
  return it == result.end() ? Json(nullptr) : *it;
}

// JSON's idea of truth for a flag that may be absent, null or a boolean.
bool truthy(const Json& result, const char* key) {
  auto it = result.find(key);
  if (it == result.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Strings, arrays and objects count as true here, even empty ones; among numbers only zero is
  // false.
  return !(it->is_number() && it->get<double>() == 0);
}

}  // namespace

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string new_job_id() {
  // A version-4 UUID's first 12 hex digits are all random bits.
  static thread_local std::random_device rd;
  // Two 32-bit draws make 64 bits and the mask keeps the low 48, which is 12 hex digits. The
  // format pads with zeros, so 0xabc becomes "000000000abc". Uniqueness is not checked here:
  // start_job draws again while the id is in use.
  const unsigned long long bits =
      (static_cast<unsigned long long>(rd()) << 32 | rd()) & 0xFFFFFFFFFFFFULL;
  char id[13];
  std::snprintf(id, sizeof id, "%012llx", bits);
  return id;
}

// Takes no lock itself; a caller reading a record of the table must hold jobs_lock, as the status
// route does.
Json job_view(const JobRecord& job, double now) {
  Json v = Json::object();
  v["stage"] = job.stage;
  v["detail"] = job.detail;
  v["created"] = job.created;
  v["done"] = job.done;
  v["error"] = job.error ? Json(*job.error) : Json(nullptr);
  v["progress"] = job.progress;
  v["saved_path"] = job.saved_path ? Json(*job.saved_path) : Json(nullptr);
  v["hold"] = job.hold;
  if (job.cancel) v["cancel"] = true;
  if (job.cancelled) v["cancelled"] = true;
  v["summary"] = detail::job_summary(job.result.get());
  // For 12.34 seconds: 123.4 rounds to 123, giving 12.3. It is measured to `now`, so it keeps
  // growing after the job is done.
  v["elapsed"] = std::round((now - job.created) * 10) / 10;
  return v;
}

namespace detail {

Json job_summary(const Json* result) {
  if (!result || !result->is_object()) return nullptr;
  auto blind = result->find("blind_pages");
  auto pages = result->find("pages");
  return Json{
      {"kind", value_or_null(*result, "kind")},
      {"file_name", value_or_null(*result, "file_name")},
      {"staged", truthy(*result, "staged")},
      {"gate", value_or_null(*result, "gate")},
      {"n_blind_pages", blind != result->end() && blind->is_array() ? blind->size() : 0},
      {"has_pages", pages != result->end() && pages->is_array() && !pages->empty()},
  };
}

// Smaller pairs lose their pictures first. A job viewed at 500 gives {0, 500} and precedes any
// unviewed one; unviewed jobs created at 900 and 800 give {1, -900} and {1, -800}, so the newer
// goes first.
std::pair<int, double> evict_order(const JobRecord& job) {
  if (job.viewed) return {0, *job.viewed};
  return {1, -job.created};
}

bool job_cancelled(JobTable& table, const std::string& job_id) {
  std::lock_guard lk(table.jobs_lock);
  auto it = table.JOBS.find(job_id);
  return it != table.JOBS.end() && it->second.cancel;
}

void enforce_page_budget(JobTable& table, long long budget) {
  static constexpr std::string_view kPages[] = {"pages"};
  struct Held {
    std::pair<int, double> order;
    // Points into the map's node, which stays valid because nothing is inserted or erased while
    // the lock is held.
    const std::string* id;
    JobRecord* job;
    long long bytes;
  };
  std::lock_guard lk(table.jobs_lock);
  std::vector<Held> held;
  long long total = 0;
  for (auto& [id, job] : table.JOBS) {
    if (!job.hold || !job.result) continue;
    const long long bytes = static_cast<long long>(pages_bytes(*job.result));
    if (bytes <= 0) continue;
    held.push_back({evict_order(job), &id, &job, bytes});
    total += bytes;
  }
  std::ranges::sort(held, [](const Held& a, const Held& b) {
    return std::tie(a.order, *a.id) < std::tie(b.order, *b.id);
  });
  for (const Held& h : held) {
    // Stops as soon as the rest fits. With a budget of 100 and pictures of 60, 50 and 30 in
    // eviction order, the total of 140 falls to 80 after the first drop and the other two stay.
    if (total <= budget) break;
    total -= h.bytes;
    h.job->result = with_null_fields(*h.job->result, kPages);
  }
}

void prune_jobs(JobTable& table, const std::string& staged_dir) {
  std::lock_guard save(table.save_lock);
  std::vector<std::string> to_shred;
  {
    std::lock_guard lk(table.jobs_lock);
    std::vector<std::pair<double, std::string>> finished;
    for (const auto& [id, job] : table.JOBS)
      if (job.done && !job.hold) finished.emplace_back(job.created, id);
    std::ranges::sort(finished);
    // With 23 finished jobs the cut is 3: indexes 0 to 2, the oldest, are erased and 3 to 22 are
    // stripped. With 20 or fewer it is 0, which also keeps the unsigned subtraction from wrapping.
    const std::size_t cut =
        finished.size() > kKeptFinishedJobs ? finished.size() - kKeptFinishedJobs : 0;
    for (std::size_t i = 0; i < finished.size(); ++i) {
      auto it = table.JOBS.find(finished[i].second);
      if (i < cut) {
        if (it->second.staged_path) to_shred.push_back(*it->second.staged_path);
        table.JOBS.erase(it);
        continue;
      }
      const JobResult& r = it->second.result;
      // Skips results already stripped; without this test each job start would copy every kept
      // result again.
      if (r && std::ranges::any_of(SPENT_RESULT_FIELDS,
                                   [&](std::string_view f) { return non_empty(*r, f); }))
        it->second.result = with_null_fields(*r, SPENT_RESULT_FIELDS);
    }
  }
  for (const std::string& path : to_shred) shred_staged(staged_dir, path);
}

StageFn stage_callback(JobTable& table, const std::string& job_id) {
  return [&table, job_id](std::string_view stage, std::string_view detail,
                          std::optional<std::string_view> phase, std::optional<int> done,
                          std::optional<int> total) {
    std::lock_guard lk(table.jobs_lock);
    auto it = table.JOBS.find(job_id);
    // A tick for an id no longer in the table is dropped without an error.
    if (it == table.JOBS.end()) return;
    JobRecord& job = it->second;
    // Thrown from inside the driver's call, so it unwinds through the driver to run_job, which
    // records the cancellation. The lock is released on the way.
    if (job.cancel || table.stopping.load()) throw engine::JobCancelled();
    job.stage = stage;
    job.detail = detail;
    // A tick of 3 out of 8 stores done 3 and total 8. A total of 0 counts as coarse and clears
    // earlier progress.
    if (total && *total != 0)
      job.progress = Json{{"phase", phase ? Json(std::string(*phase)) : Json(nullptr)},
                          {"done", done ? Json(*done) : Json(nullptr)},
                          {"total", *total}};
    else
      job.progress = nullptr;
  };
}

void run_job(JobTable& table, const std::string& job_id, const std::string& staged_dir,
             long long budget, const std::function<Json(const StageFn&)>& driver) {
  // Where the driver stages this job's copy; the folder is removed when the
  // job does not end "done", so no copy is ever left without its record. It
  // is removed before the job is seen finished: whoever reads "done",
  // "cancelled" or "error" finds no copy of a declined or failed run on disk.
  const std::string job_folder = (std::filesystem::path(staged_dir) / job_id).string();
  // Swallows its own failures because it also runs inside run_job's catch handlers, where a new
  // exception would escape the thread and end the process.
  const auto remove_copy = [&] {
    try {
      shred_staged(staged_dir, job_folder + "/-");
    } catch (...) {
      log_current_failure("job clean-up failed");
    }
  };
  // Shared by the endings without a result. `done` and the fields from `set` change under one
  // lock, so no reader sees a finished job with its old stage.
  const auto end_with = [&](auto&& set) {
    remove_copy();
    job_update(table, job_id, [&](JobRecord& job) {
      job.done = true;
      set(job);
    });
  };
  bool finished = false;
  try {
    Json out = driver(stage_callback(table, job_id));
    std::optional<std::string> staged;
    auto name = out.find("file_name");
    // A staged path is recorded only when the result has both the flag and a string file name.
    if (truthy(out, "staged") && name != out.end() && name->is_string())
      staged = (std::filesystem::path(job_folder) / name->get<std::string>()).string();
    // Held across the decision, the removal and the publication, as discarding
    // holds it: a discard either lands before (the copy is removed here) or
    // after (it finds the published staged_path and shreds it itself).
    std::lock_guard save(table.save_lock);
    bool declined = false;
    // Discarding matters only if there is a copy; a discarded run that staged nothing is published
    // unchanged. A declined job still ends "done", with staged set to false.
    job_update(table, job_id, [&](JobRecord& job) { declined = job.discarded && staged; });
    if (declined) {
      // Discarded while it ran: the user declined the copy before it existed.
      out["staged"] = false;
      staged.reset();
      remove_copy();
    }
    job_update(table, job_id, [&](JobRecord& job) {
      job.done = true;
      job.stage = "done";
      job.detail = "";
      job.result = std::make_shared<const Json>(std::move(out));
      job.staged_path = staged;
    });
    finished = !declined;
  } catch (const engine::JobCancelled&) {
    end_with([](JobRecord& job) {
      job.stage = "cancelled";
      job.cancelled = true;
    });
  } catch (const ModelNotReady& e) {
    end_with([&](JobRecord& job) {
      job.stage = "error";
      job.error = e.what();
    });
  } catch (const HttpError& e) {
    // A string detail is stored as it is, anything else as JSON text. The replace handler keeps
    // dump from throwing on invalid UTF-8, which would escape this catch block.
    const std::string error = e.detail().is_string()
                                  ? e.detail().get<std::string>()
                                  : e.detail().dump(-1, ' ', false, Json::error_handler_t::replace);
    end_with([&](JobRecord& job) {
      job.stage = "error";
      job.error = error;
    });
  } catch (...) {
    // The cause goes to the log; the record gets only the general payload.
    log_current_failure("job failed");
    const std::string error = internal_error().dump(-1, ' ', false, Json::error_handler_t::replace);
    end_with([&](JobRecord& job) {
      job.stage = "error";
      job.error = error;
    });
  }
  try {
    // Runs after publication, so this job's own pictures count, and after save_lock was released
    // with the try block. A failure here is only logged, since the job already reads "done".
    if (finished) enforce_page_budget(table, budget);
  } catch (...) {
    log_current_failure("job clean-up failed");
  }
  engine::forget_document();
  // Counting out comes last, so a count of zero means the threads have finished their clean-up.
  // Notifying under the lock keeps a waiter from returning, and perhaps destroying the table,
  // before the notification is complete.
  std::lock_guard lk(table.jobs_lock);
  --table.running_threads;
  table.threads_ended.notify_all();
}

}  // namespace detail

bool wait_for_job_threads(JobTable& table, std::chrono::milliseconds limit) {
  std::unique_lock lk(table.jobs_lock);
  // Returns at once when the count is already zero. The wait releases jobs_lock, which the ending
  // threads need to count themselves out.
  return table.threads_ended.wait_for(lk, limit, [&] { return table.running_threads == 0; });
}
}  // namespace sidecar
