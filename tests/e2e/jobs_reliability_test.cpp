// Reliability of background jobs against the real binary: a batch of held
// jobs beside a /health poller, pruning of unheld jobs, a SIGKILL in the middle
// of a batch, saves racing discards, and a discard while a job runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "docx_fixture.h"
#include "job_client.h"
#include "pdf_fixtures.h"
#include "platform/fs.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The items name a value of every file, so every job stages a copy.
const std::string kText =
    "Statement for Mira Tollan\nEmail mira.tollan@example.com, phone 0412 345 678.\n";
const std::string kItems = R"([{"text": "mira.tollan@example.com", "type": "EMAIL"}])";

std::string docx_bytes() {
  return fixture::DocxFixture{}
      .body(fixture::para({"Statement for Mira Tollan"}) +
            fixture::para({"Email mira.tollan@example.com, phone 0412 345 678."}))
      .bytes();
}

// Review re-runs (items given) need no model, so these services run without
// one; a model that never finishes loading keeps fresh-detection jobs waiting.
class JobsReliability : public ::testing::Test {
 protected:
  static Options no_model(const std::string& root = "") {
    return Options{.env = {{"FT_MODEL", "/nonexistent/model"}}, .root = root};
  }
};

// Polls GET /health every 50 ms on its own thread and keeps the slowest answer.
class HealthPoller {
 public:
  explicit HealthPoller(const SidecarProcess& svc) : thread_([this, &svc] { run(svc); }) {}
  ~HealthPoller() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  milliseconds slowest() const { return milliseconds(slowest_ms_.load()); }
  int polls() const { return polls_; }
  int failures() const { return failures_; }

 private:
  void run(const SidecarProcess& svc) {
    auto next = Clock::now();
    while (!stop_) {
      const auto t0 = Clock::now();
      auto res = svc.client().Get("/health");
      const long long ms =
          std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
      if (!res || res->status != 200) ++failures_;
      slowest_ms_ = std::max(slowest_ms_.load(), ms);
      ++polls_;
      next += milliseconds(50);
      std::this_thread::sleep_until(next);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long long> slowest_ms_{0};
  std::atomic<int> polls_{0}, failures_{0};
  std::thread thread_;
};

bool spent_fields_null(const json& result) {
  for (const char* f : {"pages", "values", "pairs", "items", "dropped"})
    if (!result.contains(f) || !result[f].is_null()) return false;
  return true;
}

TEST_F(JobsReliability, BatchOfTwentyHeldJobsThenPruningOfUnheldOnes) {
  SidecarProcess svc(no_model());
  const std::string docx = docx_bytes();
  const std::map<std::string, std::string> fields = {{"hold", "true"}, {"items", kItems}};

  // 20 held documents, half text and half .docx, all started at once.
  HealthPoller poller(svc);
  std::vector<std::string> held(20);
  std::vector<std::thread> starters;
  for (int i = 0; i < 20; ++i)
    starters.emplace_back([&, i] {
      held[i] = i % 2 ? start_job(svc, "doc" + std::to_string(i) + ".docx", docx, fields)
                      : start_job(svc, "doc" + std::to_string(i) + ".md", kText, fields);
    });
  for (auto& t : starters) t.join();
  for (const std::string& id : held) {
    ASSERT_FALSE(id.empty());
    json st = wait_done(svc, id);
    EXPECT_EQ(st["stage"], "done") << st.dump();
    EXPECT_EQ(st["summary"]["staged"], true);
  }
  poller.stop();
  std::printf("health: %d polls during the batch, slowest %lld ms\n", poller.polls(),
              static_cast<long long>(poller.slowest().count()));
  EXPECT_EQ(poller.failures(), 0);
  // The status answer is tiny and served beside the jobs; the bound leaves
  // room for a loaded two-core machine; unloaded, every poll answers in
  // well under 50 ms (the figure printed above).
  EXPECT_LT(poller.slowest().count(), 1000);

  auto result_of = [&](const std::string& id) { return get(svc, "/jobs/" + id + "/result"); };
  for (const std::string& id : held) {
    Answer r = result_of(id);
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(r.body["values"].empty());
  }

  // 21 unheld jobs, one after another: every start prunes.
  std::vector<std::string> unheld;
  for (int i = 0; i < 21; ++i) {
    unheld.push_back(start_job(svc, "u" + std::to_string(i) + ".md", kText, {{"items", kItems}}));
    ASSERT_EQ(wait_done(svc, unheld.back())["stage"], "done");
  }
  // The 21st start stripped the 20 before it; nothing was deleted yet.
  EXPECT_TRUE(spent_fields_null(result_of(unheld[0]).body));
  EXPECT_FALSE(spent_fields_null(result_of(unheld[20]).body));
  EXPECT_TRUE(fs::exists(staged_folder(svc, unheld[0])));

  // The 22nd start deletes the oldest record and shreds its copy.
  const std::string next = start_job(svc, "next.md", kText, {{"items", kItems}});
  EXPECT_EQ(get(svc, "/jobs/" + unheld[0]).status, 404);
  EXPECT_FALSE(fs::exists(staged_folder(svc, unheld[0])));
  for (int i = 1; i < 21; ++i) {
    json r = result_of(unheld[i]).body;
    EXPECT_TRUE(spent_fields_null(r)) << i;
    EXPECT_EQ(r["kind"], "text");
    EXPECT_TRUE(fs::exists(staged_folder(svc, unheld[i])));
  }
  // Held jobs keep their payload through it all.
  for (const std::string& id : held) {
    json r = result_of(id).body;
    EXPECT_FALSE(r["values"].is_null()) << id;
    EXPECT_TRUE(fs::exists(staged_folder(svc, id)));
  }

  // Released, they return to pruning: older than every unheld job, they go.
  for (const std::string& id : held)
    EXPECT_EQ(post_form(svc, "/jobs/" + id + "/release").body, (json{{"ok", true}}));
  ASSERT_EQ(wait_done(svc, next)["stage"], "done");
  start_job(svc, "last.md", kText, {{"items", kItems}});
  for (const std::string& id : held) {
    EXPECT_EQ(get(svc, "/jobs/" + id + "/result").body["detail"]["code"], "no_job");
    EXPECT_FALSE(fs::exists(staged_folder(svc, id)));
  }
  EXPECT_EQ(get(svc, "/jobs/" + unheld[1]).status, 404);  // 20 newer ones now exist
  EXPECT_EQ(get(svc, "/jobs/" + unheld[2]).status, 200);
}

TEST_F(JobsReliability, SigkillInTheMiddleOfABatchLeavesNothingForTheNextStart) {
  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "jobs_kill_");
  {
    SidecarProcess svc(Options{.env = {{"FT_MODEL", never_loading_model(root)}}, .root = root});
    // Finished jobs with staged copies, jobs still running, jobs waiting for the model.
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
      ids.push_back(start_job(svc, "d" + std::to_string(i) + ".md", kText,
                              {{"hold", "true"}, {"items", kItems}}));
      wait_done(svc, ids.back());
    }
    std::vector<std::thread> starters;
    for (int i = 0; i < 6; ++i)
      starters.emplace_back([&svc, i] {
        post_job(svc, "r" + std::to_string(i) + ".docx", docx_bytes(), {{"items", kItems}});
      });
    for (int i = 0; i < 2; ++i) ids.push_back(start_job(svc, "w" + std::to_string(i) + ".md", kText));
    for (auto& t : starters) t.join();
    // A PDF run keeps its upload in a scratch directory named after the process;
    // text and .docx runs keep theirs in memory, so one is planted here.
    const std::string scratch = svc.tmp() + "/quorv_" + std::to_string(svc.pid()) + "_a1b2c3";
    platform::make_dirs(scratch, 0700);
    std::ofstream(scratch + "/upload.pdf") << "raw upload";

    ASSERT_EQ(::kill(svc.pid(), SIGKILL), 0);
    ASSERT_TRUE(svc.wait_exit(std::chrono::seconds(20)));
    EXPECT_NE(listing(svc.app() + "/cache/staged"), "");  // the batch had staged copies
  }
  SidecarProcess next(no_model(root));
  EXPECT_EQ(listing(next.app() + "/cache/staged"), "");
  EXPECT_EQ(listing(next.tmp()), "");
  next.terminate();
  platform::remove_all_quiet(root);
}

TEST_F(JobsReliability, SavesRacingADiscardNeverLeaveAHalfWrittenFile) {
  SidecarProcess svc(no_model());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string id = start_job(svc, "notes.md", kText, {{"items", kItems}});
    ASSERT_EQ(wait_done(svc, id)["stage"], "done");
    const std::string want = get(svc, "/jobs/" + id + "/result").body["redacted"];
    const std::string folder = svc.root() + "/save" + std::to_string(round);
    fs::create_directories(folder);

    // Two saves (a double click) and a discard, released together.
    std::atomic<bool> go{false};
    Answer saves[2], discard;
    std::vector<std::thread> racers;
    for (int k = 0; k < 2; ++k)
      racers.emplace_back([&, k] {
        while (!go) std::this_thread::yield();
        saves[k] = post_form(svc, "/jobs/" + id + "/save", {{"save_dir", folder}});
      });
    racers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      discard = post_form(svc, "/jobs/" + id + "/discard");
    });
    go = true;
    for (auto& t : racers) t.join();

    EXPECT_EQ(discard.body, (json{{"ok", true}}));
    std::optional<std::string> saved;
    for (const Answer& a : saves) {
      if (a.status == 200) {
        if (saved) {
          EXPECT_EQ(a.body["saved_path"], *saved);  // one path for both
        }
        saved = a.body["saved_path"];
      } else {
        EXPECT_EQ(a.status, 409);
        EXPECT_EQ(a.body["detail"]["code"], "nothing_to_save");
      }
    }
    // Either the save came first and its file is whole, or the discard did and
    // nothing was delivered; never a temporary or partial file.
    EXPECT_EQ(listing(folder), saved ? "notes (redacted).md" : "");
    if (saved) {
      EXPECT_EQ(read_file(*saved), want);
    }
    EXPECT_FALSE(fs::exists(staged_folder(svc, id)));
  }
}

TEST_F(JobsReliability, SigtermWhileJobsStageEndsCleanlyWithinSeconds) {
  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "jobs_term_");
  // A long document keeps its job running while the signal arrives.
  std::string body;
  for (int i = 0; i < 3000; ++i)
    body += fixture::para({"Statement for Mira Tollan, mira.tollan@example.com, line " + std::to_string(i)});
  const std::string big = fixture::DocxFixture{}.body(body).bytes();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    SidecarProcess svc(Options{.env = {{"FT_MODEL", never_loading_model(root)}}, .root = root});
    std::vector<std::thread> starters;
    for (int i = 0; i < 6; ++i)
      starters.emplace_back([&svc, &big, i] {
        post_job(svc, "r" + std::to_string(i) + ".docx", i % 2 ? big : docx_bytes(), {{"items", kItems}});
      });
    start_job(svc, "waits.md", kText);  // waits for a model that never loads
    std::this_thread::sleep_for(milliseconds(100 * round));
    const auto t0 = Clock::now();
    EXPECT_EQ(svc.terminate(std::chrono::seconds(15)), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(8));
    for (auto& t : starters) t.join();
    EXPECT_FALSE(fs::exists(svc.app() + "/cache"));
  }
  platform::remove_all_quiet(root);
}

// A PDF job that waits for a model that never loads holds the PDF library for
// its whole run, so a second PDF job waits behind it until the first is
// cancelled: the second is certainly still running when it is discarded,
// however busy the machine.
TEST_F(JobsReliability, AJobDiscardedWhileItRunsRemovesItsCopyWhenItEnds) {
  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "jobs_discard_");
  {
    SidecarProcess svc(Options{.env = {{"FT_MODEL", never_loading_model(root)}}, .root = root});
    fixtures::PageSpec page;
    page.content = fixtures::text_op(72, 700, 12, "Statement for Mira Tollan, mira.tollan@example.com");
    const std::string pdf = fixtures::build_pdf({.pages = {page}});
    const std::string blocker = start_job(svc, "first.pdf", pdf);
    ASSERT_TRUE(eventually([&] { return job_status(svc, blocker)["stage"] == "warmup"; }));

    const std::string id = start_job(svc, "second.pdf", pdf, {{"items", kItems}, {"hold", "true"}});
    ASSERT_EQ(job_status(svc, id)["done"], false);
    EXPECT_EQ(post_form(svc, "/jobs/" + id + "/discard").body, (json{{"ok", true}}));
    EXPECT_EQ(post_form(svc, "/jobs/" + blocker + "/cancel").body, (json{{"ok", true}}));
    const json st = wait_done(svc, id);
    EXPECT_EQ(st["stage"], "done");
    EXPECT_EQ(st["summary"]["staged"], false);
    EXPECT_FALSE(fs::exists(staged_folder(svc, id)));
    EXPECT_EQ(post_form(svc, "/jobs/" + id + "/save").body["detail"]["code"], "nothing_to_save");
    EXPECT_EQ(job_status(svc, blocker)["stage"], "cancelled");
  }
  platform::remove_all_quiet(root);
}

}  // namespace
}  // namespace sidecar::e2e
