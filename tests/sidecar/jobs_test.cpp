// The job table in process: the public view, the stage callback, how a job
// thread records its end, the page-picture budget and pruning.
#include "sidecar/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/errors.h"
#include "platform/fs.h"
#include "sidecar/delivery.h"
#include "temp_dir.h"

namespace sidecar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Returns the names in iteration order, so comparing the list also pins the order in which fields
// are shown.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// A result holding one page picture of `bytes` raw JPEG bytes.
JobResult with_pictures(std::size_t bytes) {
  // Only the size of the picture matters to the budget; the bytes are filler and need not decode
  // as an image.
  Json page = {{"img", Json::binary(std::vector<std::uint8_t>(bytes, 0xFF))}, {"w", 10}, {"h", 10},
               {"marks", Json::array()}, {"words", Json::array()}};
  return std::make_shared<const Json>(Json{{"kind", "pdf"}, {"pages", Json::array({page})}});
}

TEST(JobView, FreshRecordAndFlagsShownOnceSet) {
  JobRecord job;
  job.created = 1000.0;
  Json v = job_view(job, 1001.26);
  // The cancel flags are missing from this list: a fresh record does not show them until they are
  // set.
  EXPECT_EQ(keys(v), (std::vector<std::string>{"stage", "detail", "created", "done", "error",
                                               "progress", "saved_path", "hold", "summary",
                                               "elapsed"}));
  EXPECT_EQ(v["stage"], "queued");
  EXPECT_EQ(v["progress"], nullptr);
  EXPECT_EQ(v["summary"], nullptr);
  // 1001.26 − 1000.0 = 1.26, shown rounded to one decimal as 1.3.
  EXPECT_DOUBLE_EQ(v["elapsed"].get<double>(), 1.3);

  job.cancel = job.cancelled = true;
  job.staged_path = "/x/y";
  job.viewed = 1.0;
  // The summary is drawn from this object. The two entries of blind_pages become the count 2, the
  // absence of pages becomes has_pages false, and the large "redacted" text is left out.
  job.result = std::make_shared<const Json>(
      Json{{"kind", "text"}, {"staged", true}, {"file_name", "a (redacted).md"},
           {"gate", {{"ok", true}}}, {"blind_pages", {2, 5}}, {"redacted", "big payload"}});
  v = job_view(job, 1000.0);
  EXPECT_EQ(v["cancel"], true);
  EXPECT_EQ(v["cancelled"], true);
  EXPECT_FALSE(v.contains("staged_path") || v.contains("result") || v.contains("viewed"));
  // Comparing the dumped text fixes the key order as well: file_name comes before staged although
  // the result lists them the other way round.
  EXPECT_EQ(v["summary"].dump(),
            R"({"kind":"text","file_name":"a (redacted).md","staged":true,"gate":{"ok":true},)"
            R"("n_blind_pages":2,"has_pages":false})");
}

TEST(JobIds, TwelveLowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_job_id();
    ASSERT_EQ(id.size(), 12u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // A repeated id would collapse in the set and leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(StageCallback, NumericTicksSetProgressCoarseTicksClearItCancelStops) {
  JobTable table;
  table.JOBS["j"].created = now_seconds();
  // The callback finds its job by id in the table, so each effect below is read back from JOBS.
  StageFn tick = detail::stage_callback(table, "j");
  tick("detect", "", "chunks", 2, 7);
  EXPECT_EQ(table.JOBS["j"].progress.dump(), R"({"phase":"chunks","done":2,"total":7})");
  EXPECT_EQ(table.JOBS["j"].stage, "detect");
  // Without numbers the tick is coarse: it updates stage and detail and resets progress to null,
  // so a stale 2 of 7 does not linger.
  tick("save", "finishing the safe copy", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(table.JOBS["j"].progress, nullptr);
  EXPECT_EQ(table.JOBS["j"].detail, "finishing the safe copy");
  tick("detect", "", "chunks", 0, 0);  // a total of 0 counts as coarse
  EXPECT_EQ(table.JOBS["j"].progress, nullptr);

  // Cancelling only sets a flag. The driver leaves when its next tick throws, so a driver that
  // never ticks would not notice it through this callback.
  table.JOBS["j"].cancel = true;
  EXPECT_THROW(tick("redact", "x", std::nullopt, std::nullopt, std::nullopt), engine::JobCancelled);
  EXPECT_EQ(table.JOBS["j"].stage, "detect");  // a cancelled tick records nothing
  EXPECT_TRUE(detail::job_cancelled(table, "j"));
  // An id with no record counts as not cancelled.
  EXPECT_FALSE(detail::job_cancelled(table, "other"));
}

// How the job thread records each way a driver can end.
TEST(RunJob, RecordsEveryEnding) {
  // The driver is run as the job, and the other fields are the record expected afterwards; staged
  // says whether the copy must still exist.
  struct Case {
    std::string name;
    std::function<Json(const StageFn&)> driver;
    std::string stage, error;
    bool staged;
  };
  TempDir staged;
  // A driver that stages a copy as the file driver does, then ends as told.
  auto staging = [&](std::function<void()> then) {
    // The folder is captured by reference because it outlives the cases. The ending is captured by
    // value, since the parameter it comes from is gone once staging returns.
    return [&staged, then](const StageFn& progress) {
      progress("save", "finishing the safe copy", std::nullopt, std::nullopt, std::nullopt);
      fs::create_directories(staged / "j");
      // The temporary stream closes at the end of this statement, so the copy is complete on disk
      // before the ending runs.
      std::ofstream(staged / "j/a (redacted).md") << "copy";
      then();
      return Json{{"kind", "text"}, {"gate", {{"ok", true}}}, {"staged", true},
                  {"file_name", "a (redacted).md"}};
    };
  };
  const std::vector<Case> cases = {
      {"done", staging([] {}), "done", "", true},
      {"vacuous", [](const StageFn&) { return Json{{"kind", "text"}}; }, "done", "", false},
      {"refusal text", [](const StageFn&) -> Json { throw HttpError(503, "model still loading"); },
       "error", "model still loading", false},
      {"refusal object",
       [](const StageFn&) -> Json {
         // A refusal can carry an object instead of a text; the record then holds it as dumped
         // JSON.
         throw HttpError(422, Json{{"error", "leak gate failed"}, {"leaks", {"'x' (PERSON)"}}});
       },
       "error", R"j({"error":"leak gate failed","leaks":["'x' (PERSON)"]})j", false},
      {"unexpected, after staging", staging([] { throw std::runtime_error("/secret/path"); }),
       "error", "", false},
      {"cancelled, after staging", staging([] { throw engine::JobCancelled(); }), "cancelled", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobTable table;
    table.JOBS["j"].created = now_seconds();
    // Called directly, run_job finishes on this thread before returning, so the record can be read
    // without the lock. The page budget is 1 << 20 bytes, far above what these results hold.
    detail::run_job(table, "j", staged.path(), 1 << 20, c.driver);
    const JobRecord& job = table.JOBS["j"];
    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.stage, c.stage);
    EXPECT_EQ(job.cancelled, c.stage == "cancelled");
    // Failed and cancelled jobs must have no result at all.
    EXPECT_EQ(job.result != nullptr, c.stage == "done");
    // An unexpected exception becomes a JSON error with the code "internal". Its own text must not
    // reach the record, as it may name local paths.
    if (c.name == "unexpected, after staging") {
      const Json payload = Json::parse(job.error.value());
      EXPECT_EQ(payload["code"], "internal");
      EXPECT_EQ(job.error->find("/secret/path"), std::string::npos);
    } else if (!c.error.empty()) {
      EXPECT_EQ(job.error, c.error);
    }
    EXPECT_EQ(job.staged_path.has_value(), c.staged);
    if (c.staged) {
      EXPECT_EQ(*job.staged_path, staged / "j/a (redacted).md");
    }
    // A job that did not end "done" leaves no copy behind.
    EXPECT_EQ(platform::exists(staged / "j"), c.staged);
    // The cases share one folder and one job id, so a copy left by one would spoil the check in
    // the next.
    platform::remove_all_quiet(staged / "j");
  }
}

// A poller that sees the job finished must not find its copy any more: the
// copy of a job discarded while it ran, or of a failed one, is removed before
// the job is published as finished. The poller looks at the folder while it
// holds jobs_lock, so it catches a removal that comes after the publication.
TEST(RunJob, AFinishedJobIsSeenOnlyOnceItsDeclinedCopyIsGone) {
  TempDir staged;
  for (bool discarded : {true, false}) {
    // The order under test shows up only if the poller looks at the right moment, so each variant
    // is repeated 20 times.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(discarded ? "discarded" : "failed") + " round " + std::to_string(round));
      JobTable table;
      table.JOBS["j"].created = now_seconds();
      std::atomic<bool> stop{false};
      std::atomic<int> seen_with_copy{0};
      std::thread poller([&] {
        while (!stop) {
          std::lock_guard lk(table.jobs_lock);
          if (table.JOBS["j"].done && platform::exists(staged / "j")) ++seen_with_copy;
        }
      });
      detail::run_job(table, "j", staged.path(), 1 << 20, [&](const StageFn&) {
        fs::create_directories(staged / "j");
        std::ofstream(staged / "j/a (redacted).md") << "copy";
        // The failing variant throws with the copy already on disk, so the cleanup has something
        // to remove.
        if (!discarded) throw std::runtime_error("after staging");
        // Called from inside the driver, so the job is not yet done when it is discarded.
        discard_job(table, "j", staged.path());  // the user leaves while the job runs
        return Json{{"kind", "text"}, {"staged", true}, {"file_name", "a (redacted).md"}};
      });
      // The poller loops until this flag is set, so it must come before the join.
      stop = true;
      poller.join();
      EXPECT_EQ(seen_with_copy, 0);
      EXPECT_FALSE(platform::exists(staged / "j"));
      EXPECT_FALSE(table.JOBS["j"].staged_path);
      if (discarded) {
        // The driver returned staged as true; the published result has to be corrected to false
        // because the copy is gone.
        EXPECT_EQ((*table.JOBS["j"].result)["staged"], false);
      }
    }
  }
}

// The two held results weigh 600 + 600 = 1200 bytes against a budget of 1000, so exactly one must
// lose its pages. The ids sort opposite to the creation times, so a choice made by id order would
// fail.
TEST(PageBudget, NewestUnviewedGoesFirstAViewedOneBeforeAnyUnviewed) {
  for (bool first_viewed : {false, true}) {
    SCOPED_TRACE(first_viewed ? "first fetched" : "neither fetched");
    JobTable table;
    // These references stay in use after further inserts, so JOBS must not move its records as it
    // grows.
    JobRecord& first = table.JOBS["b-first"];
    first.created = 100;
    first.hold = true;
    first.done = true;
    first.result = with_pictures(600);
    // Marking the older job as fetched reverses the choice: it is then dropped although the other
    // one is newer.
    if (first_viewed) first.viewed = 150;
    JobRecord& second = table.JOBS["a-second"];
    second.created = 200;
    second.hold = true;
    second.done = true;
    second.result = with_pictures(600);
    // Holds the old object the way an answer in progress would, so the check below can tell
    // replacement from modification.
    const JobResult before = second.result;
    JobRecord& unheld = table.JOBS["c-unheld"];  // not counted
    unheld.created = 50;
    unheld.done = true;
    unheld.result = with_pictures(5000);

    // The unheld job's 5000 bytes alone exceed the budget. If they counted, dropping one held
    // result would not be enough.
    detail::enforce_page_budget(table, 1000);
    const JobRecord& dropped = first_viewed ? first : second;
    const JobRecord& kept = first_viewed ? second : first;
    EXPECT_EQ((*dropped.result)["pages"], nullptr);
    // Only the pages go; the rest of the result stays readable.
    EXPECT_EQ((*dropped.result)["kind"], "pdf");
    EXPECT_EQ(pages_bytes(*kept.result), 600);
    EXPECT_EQ(pages_bytes(*unheld.result), 5000);
    // The old result object is replaced, never changed: an answer may still hold it.
    EXPECT_EQ(pages_bytes(*before), 600);

    // 600 bytes remain against 1000, so a second call must change nothing.
    detail::enforce_page_budget(table, 1000);  // within budget now: nothing more goes
    EXPECT_EQ(pages_bytes(*kept.result), 600);
  }
}

TEST(Prune, KeepsTwentyFinishedUnheldStripsTheirSpentFieldsShredsTheRest) {
  TempDir staged;
  JobTable table;
  // Mixes fields that pruning clears with ones it must keep, such as the redacted text and the
  // gate.
  const Json full = {{"kind", "text"}, {"redacted", "r"}, {"values", {1}}, {"dropped", Json::array()},
                     {"items", {1}}, {"gate", {{"ok", true}}}, {"staged", true}};
  auto add = [&](const std::string& id, double created, bool done, bool hold) {
    JobRecord& job = table.JOBS[id];
    job.created = created;
    job.done = done;
    job.hold = hold;
    if (done) job.result = std::make_shared<const Json>(full);
    fs::create_directories(staged / id);
    job.staged_path = staged / (id + "/x (redacted).md");
    std::ofstream(*job.staged_path) << "copy";
  };
  // Creates f100 to f121, with creation times matching the numbers. Keeping the newest 20 leaves
  // f102 to f121 and drops f100 and f101.
  for (int i = 0; i < 22; ++i) add("f" + std::to_string(100 + i), 100 + i, true, false);
  // The held and running jobs are older than all the others, so a rule based on age alone would
  // remove them first.
  add("held", 1, true, true);
  add("running", 2, false, false);
  const JobResult kept_before = table.JOBS["f121"].result;

  detail::prune_jobs(table, staged.path());
  // 20 finished jobs plus the held and the running one make 22.
  EXPECT_EQ(table.JOBS.size(), 22u);
  for (const char* gone : {"f100", "f101"}) {
    // count is used because operator[] would create the record whose absence is being checked.
    EXPECT_FALSE(table.JOBS.count(gone)) << gone;
    EXPECT_FALSE(platform::exists(staged / gone)) << gone;
  }
  // f102 is the oldest survivor. Its spent fields turn null in place, while pages and pairs, which
  // the original lacked, are appended as null.
  const Json& stripped = *table.JOBS["f102"].result;
  EXPECT_EQ(stripped.dump(),
            R"({"kind":"text","redacted":"r","values":null,"dropped":null,"items":null,)"
            R"("gate":{"ok":true},"staged":true,"pages":null,"pairs":null})");
  // Stripping a result does not touch its staged copy.
  EXPECT_TRUE(platform::exists(staged / "f102"));
  // A held job keeps its full result.
  EXPECT_EQ(*table.JOBS["held"].result, full);
  EXPECT_TRUE(platform::exists(staged / "held"));
  EXPECT_TRUE(table.JOBS.count("running"));
  EXPECT_EQ(*kept_before, full);  // replaced, not changed
}

}  // namespace
}  // namespace sidecar
