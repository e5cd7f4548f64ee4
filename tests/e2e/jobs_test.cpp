// Background jobs and the delivery of their copies against the real binary:
// a job's life from start to save, the answers for unknown ids, jobs that
// wait for the model, cancellation, and the save folder's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "docx_fixture.h"
#include "job_client.h"
#include "platform/fs.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The name occurs twice but kItems lists it once, so one item has to replace both occurrences: the
// redacted text expected below has [PERSON] on each line.
const std::string kText = "Notes for Mira Tollan\nCall Mira Tollan on Monday.\n";
const std::string kItems = R"([{"text": "Mira Tollan", "type": "PERSON"}])";

// Returns field names in the object's own iteration order, so comparing them with a vector pins
// the order of the fields as well as their names.
std::vector<std::string> keys(const json& obj) {
  std::vector<std::string> out;
  for (auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// A service whose model never loads: review re-runs (items given) need none.
Options no_model() {
  // The path does not exist, so the load fails. Jobs that carry an items list still finish, while
  // a job without one ends in the load error.
  return Options{.env = {{"FT_MODEL", "/nonexistent/model"}}};
}

TEST(Jobs, ReviewRerunRunsToDoneIsFetchedAgainAndSavedOnce) {
  SidecarProcess svc(no_model());
  const std::string save = svc.root() + "/save";
  fs::create_directories(save);
  // The temporary stream closes at the end of the statement, so the file is on disk before the job
  // saves. It occupies the plain name and forces the later save to pick "notes (redacted) (2).md".
  std::ofstream(save + "/notes (redacted).md") << "an unrelated older copy";

  const std::string id = start_job(svc, "notes.md", kText, {{"items", kItems}, {"hold", "true"}});
  // The id is spliced into every URL and folder path below, so a malformed one stops the test
  // here.
  ASSERT_EQ(id.size(), 12u);
  json st = wait_done(svc, id);
  // An exact list: an untouched job has neither a "cancel" nor a "cancelled" field. The first
  // appears after a cancel request, the second only when the job really ended that way.
  EXPECT_EQ(keys(st), (std::vector<std::string>{"stage", "detail", "created", "done", "error",
                                                "progress", "saved_path", "hold", "summary",
                                                "elapsed"}));
  EXPECT_EQ(st["stage"], "done");
  EXPECT_EQ(st["progress"], nullptr);
  EXPECT_EQ(st["hold"], true);
  EXPECT_EQ(st["summary"]["kind"], "text");
  EXPECT_EQ(st["summary"]["file_name"], "notes (redacted).md");
  EXPECT_EQ(st["summary"]["staged"], true);
  EXPECT_EQ(st["summary"]["has_pages"], false);
  const std::string staged = staged_folder(svc, id) + "/notes (redacted).md";
  // The staged copy is readable by its owner alone, and so is the folder around it. The saved file
  // must keep the same 0600 mode.
  EXPECT_EQ(platform::file_mode(staged), 0600u);
  EXPECT_EQ(platform::file_mode(staged_folder(svc, id)), 0700u);

  // A held result can be fetched again and again.
  Answer r1 = get(svc, "/jobs/" + id + "/result");
  Answer r2 = get(svc, "/jobs/" + id + "/result");
  ASSERT_EQ(r1.status, 200) << r1.body.dump();
  EXPECT_EQ(r1.body, r2.body);
  EXPECT_EQ(r1.body["redacted"], "Notes for [PERSON]\nCall [PERSON] on Monday.\n");

  Answer saved = post_form(svc, "/jobs/" + id + "/save", {{"save_dir", save}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  const std::string path = saved.body["saved_path"];
  EXPECT_EQ(path, save + "/notes (redacted) (2).md");
  EXPECT_EQ(read_file(path), r1.body["redacted"].get<std::string>());
  EXPECT_EQ(platform::file_mode(path), 0600u);
  // Saving consumes the staged copy, so the later repeat of the save can only answer from the
  // recorded path.
  EXPECT_FALSE(fs::exists(staged_folder(svc, id)));
  // The names share "notes (redacted)" and then differ in a space against a dot. The space sorts
  // first, which puts the "(2)" copy ahead of the older one.
  EXPECT_EQ(listing(save), "notes (redacted) (2).md|notes (redacted).md");  // no temporary file
  // Saving twice answers one path and moves nothing.
  EXPECT_EQ(post_form(svc, "/jobs/" + id + "/save", {{"save_dir", svc.root()}}).body["saved_path"], path);
  EXPECT_EQ(job_status(svc, id)["saved_path"], path);

  // Discard after save keeps the saved file and clears the hold; a cancel of a
  // finished job only shows its flag.
  EXPECT_EQ(post_form(svc, "/jobs/" + id + "/discard").body, (json{{"ok", true}}));
  EXPECT_EQ(post_form(svc, "/jobs/" + id + "/cancel").body, (json{{"ok", true}}));
  // Read the status again, since st still holds the snapshot taken before the save, the discard
  // and the cancel.
  st = job_status(svc, id);
  EXPECT_EQ(st["hold"], false);
  EXPECT_EQ(st["cancel"], true);
  EXPECT_EQ(st["stage"], "done");
  EXPECT_FALSE(st.contains("cancelled"));
  EXPECT_EQ(read_file(path), r1.body["redacted"].get<std::string>());
}

// The requests run while the table is being built, in the order written, and the loop only
// compares the stored answers. Unknown ids get 404 from the routes that need a job, but release
// and discard answer ok, so repeating them does no harm to a caller.
TEST(Jobs, UnknownIdsAndRefusalsBeforeAJobExists) {
  SidecarProcess svc(no_model());
  struct Case { std::string name; Answer got; int status; json body; };
  // Result and save wrap the error in an object with a code, whereas status and cancel give
  // "detail" as a bare string. The bodies are compared whole, so the two shapes are not
  // interchangeable.
  const json no_job = {{"detail", {{"error", "job not found"}, {"code", "no_job"}}}};
  const std::vector<Case> cases = {
      {"status", get(svc, "/jobs/0123456789ab"), 404, {{"detail", "job not found"}}},
      {"cancel", post_form(svc, "/jobs/0123456789ab/cancel"), 404, {{"detail", "job not found"}}},
      {"result", get(svc, "/jobs/0123456789ab/result"), 404, no_job},
      {"save", post_form(svc, "/jobs/0123456789ab/save"), 404, no_job},
      {"release", post_form(svc, "/jobs/0123456789ab/release"), 200, {{"ok", true}}},
      {"discard", post_form(svc, "/jobs/0123456789ab/discard"), 200, {{"ok", true}}},
      {"unknown mode", post_job(svc, "a.md", kText, {{"mode", "blackout"}}), 422,
       {{"detail", "unknown mode 'blackout'"}}},
      {"items not JSON", post_job(svc, "a.md", kText, {{"items", "[{"}}), 422,
       {{"detail", "items is not valid JSON"}}},
      {"items not a list", post_job(svc, "a.md", kText, {{"items", "{}"}}), 422,
       {{"detail", "items must be a list of {text, type}"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.status, c.status);
    EXPECT_EQ(c.got.body, c.body);
  }
  // Checked after all the requests: refused uploads must not leave a staged folder behind.
  EXPECT_EQ(listing(svc.app() + "/cache/staged"), "");
}

TEST(Jobs, VacuousDocxAndFailingJobs) {
  SidecarProcess svc(no_model());
  // Nothing to hide: done, nothing staged, nothing to save.
  const std::string vacuous = start_job(svc, "plain.txt", "nothing here\n", {{"items", "[]"}});
  json st = wait_done(svc, vacuous);
  EXPECT_EQ(st["stage"], "done");
  // An empty items list is still a list, so no model is needed. With nothing replaced there is no
  // copy, hence a null file name and a refused save, yet the job counts as done.
  EXPECT_EQ(st["summary"]["staged"], false);
  EXPECT_EQ(st["summary"]["file_name"], nullptr);
  EXPECT_EQ(post_form(svc, "/jobs/" + vacuous + "/save").body["detail"]["code"], "nothing_to_save");
  EXPECT_FALSE(fs::exists(staged_folder(svc, vacuous)));

  // A .docx in "pseudo" mode.
  const std::string docx = fixture::DocxFixture{}
                               .body(fixture::para({"Dear Mira Tollan,"}) + fixture::para({"Regards"}))
                               .bytes();
  const std::string letter = start_job(svc, "letter.docx", docx, {{"items", kItems}, {"mode", "pseudo"}});
  st = wait_done(svc, letter);
  EXPECT_EQ(st["stage"], "done") << st.dump();
  EXPECT_EQ(st["summary"]["kind"], "docx");
  // The suffix follows the mode: "pseudo" gives "(safe copy)" where the default mode gives
  // "(redacted)".
  EXPECT_EQ(st["summary"]["file_name"], "letter (safe copy).docx");
  const json pairs = get(svc, "/jobs/" + letter + "/result").body["pairs"];
  EXPECT_TRUE(pairs.is_object() && !pairs.empty()) << pairs.dump();

  // A failure inside the job ends it in "error" with its message; a job that
  // needs the failed model gets the load error.
  const std::string broken = start_job(svc, "broken.docx", "not a zip", {{"items", kItems}});
  st = wait_done(svc, broken);
  EXPECT_EQ(st["stage"], "error");
  // rfind with position 0 can match only at the very start, so this is a prefix test. The rest of
  // the message is left open.
  EXPECT_EQ(st["error"].get<std::string>().rfind("DOCX redaction failed: ", 0), 0u) << st.dump();
  EXPECT_EQ(get(svc, "/jobs/" + broken + "/result").body["detail"]["code"], "no_result");

  // The load fails in the background. Waiting until the error is a string gives the last
  // comparison a settled value to match.
  ASSERT_TRUE(eventually([&] { return get(svc, "/health").body["model_error"].is_string(); }));
  // No items are given, so this job has to ask the model and takes over its load error word for
  // word.
  const std::string fresh = start_job(svc, "a.md", kText);
  st = wait_done(svc, fresh);
  EXPECT_EQ(st["stage"], "error");
  EXPECT_EQ(st["error"], get(svc, "/health").body["model_error"]);
}

TEST(Jobs, CancellingAJobThatWaitsForTheModel) {
  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "jobs_e2e_");
  SidecarProcess svc(Options{.env = {{"FT_MODEL", never_loading_model(root)}}});
  const std::string id = start_job(svc, "notes.md", kText, {{"hold", "true"}});
  // Cancel only once the job is seen in "warmup". A cancel sent earlier could land before the wait
  // this test is about.
  ASSERT_TRUE(eventually([&] { return job_status(svc, id)["stage"] == "warmup"; }));
  EXPECT_EQ(get(svc, "/jobs/" + id + "/result").body["detail"]["code"], "no_result");
  EXPECT_EQ(post_form(svc, "/jobs/" + id + "/save").body["detail"]["code"], "nothing_to_save");

  // The clock starts before the request is sent, so the measured time includes the cancel call and
  // the polling, not just the job's reaction.
  const auto asked = Clock::now();
  ASSERT_EQ(post_form(svc, "/jobs/" + id + "/cancel").status, 200);
  json st;
  // The lambda stores each status in st before testing it, so the checks below see the very answer
  // that reported done. The 10 s limit only ends a hang; the tighter bound follows.
  ASSERT_TRUE(eventually([&] { return (st = job_status(svc, id))["done"] == true; },
                         std::chrono::seconds(10)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  // The wait ticks every 0.5 s; the bound leaves room for a loaded machine.
  EXPECT_LT(took.count(), 2000);
  std::printf("cancel of a waiting job took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(st["stage"], "cancelled");
  EXPECT_EQ(st["cancelled"], true);
  EXPECT_EQ(st["summary"], nullptr);
  EXPECT_FALSE(fs::exists(staged_folder(svc, id)));
  EXPECT_EQ(get(svc, "/jobs/" + id + "/result").body["detail"]["code"], "no_result");
  platform::remove_all_quiet(root);
}

TEST(Jobs, SaveFolderRules) {
  SidecarProcess svc(no_model());
  const std::string save = svc.root() + "/save";
  fs::create_directories(save);
  // Every call runs a new job on the same document, so each copy wants the same file name and the
  // saves below compete for it.
  auto job = [&] {
    const std::string id = start_job(svc, "notes.md", kText, {{"items", kItems}});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a lambda that returns the id.
    EXPECT_EQ(wait_done(svc, id)["stage"], "done");
    return id;
  };
  // A missing saved_path becomes an empty string, so a refused save shows up as a failed
  // comparison in the caller instead of an exception.
  auto save_path = [&](const std::string& id, std::map<std::string, std::string> fields) {
    Answer a = post_form(svc, "/jobs/" + id + "/save", fields);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body.value("saved_path", std::string());
  };

  // A folder no file can be created in keeps the copy staged; a later save works.
  const std::string unwritable = fs::is_directory("/proc/self") ? "/proc" : svc.root() + "/ro";
  // Mode 0500 denies writing to an ordinary owner but not to root. /proc refuses new files even to
  // root, so it is preferred where it exists.
  if (unwritable != "/proc") platform::make_dirs(unwritable, 0500);
  const std::string first = job();
  Answer refused = post_form(svc, "/jobs/" + first + "/save", {{"save_dir", unwritable}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body["detail"],
            (json{{"error", "the save folder can't be reached \u2014 check it and try again"},
                  {"code", "save_dir_unavailable"}}));
  EXPECT_TRUE(fs::exists(staged_folder(svc, first) + "/notes (redacted).md"));
  EXPECT_EQ(post_form(svc, "/jobs/" + first + "/save", {{"save_dir", save + "/missing"}}).body["detail"],
            "save_dir is not a directory");
  // The third attempt for this job succeeds because both refusals left its copy staged. It gets
  // the plain name, as neither refusal left a file in the folder.
  const std::string earlier = save_path(first, {{"save_dir", save}});
  EXPECT_EQ(earlier, save + "/notes (redacted).md");

  // Re-saving after an edit replaces the earlier copy in place.
  std::ofstream(earlier) << "stale";
  // The earlier path is a regular file in the save folder with a redacted-copy name, so it is
  // reused and no "(2)" is added.
  EXPECT_EQ(save_path(job(), {{"save_dir", save}, {"replace_path", earlier}}), earlier);
  EXPECT_NE(read_file(earlier), "stale");

  // A replace path outside the rules yields a fresh unique name instead.
  std::ofstream(save + "/mine.md") << "mine";
  fs::create_symlink(earlier, save + "/link (redacted).md");
  // Each path breaks one condition: the first lacks the "(redacted)" mark, the second is a
  // symbolic link, the third does not exist.
  for (const std::string& bad : {save + "/mine.md", save + "/link (redacted).md",
                                 save + "/gone (redacted).md"}) {
    SCOPED_TRACE(bad);
    const std::string path = save_path(job(), {{"save_dir", save}, {"replace_path", bad}});
    EXPECT_EQ(fs::path(path).parent_path(), save);
    EXPECT_NE(path, earlier);
    // The match must begin right after the folder and its slash. The plain name is taken by the
    // earlier copy, so each of these saves gets a numbered one.
    EXPECT_EQ(path.find("notes (redacted) ("), save.size() + 1);
  }
  EXPECT_EQ(read_file(save + "/mine.md"), "mine");

  // Batch folders: the name's last part, never a path.
  EXPECT_EQ(save_path(job(), {{"save_dir", save}, {"batch_folder", "Clients/2024"}}),
            save + "/2024/notes (redacted).md");
  // The second save reuses the existing "2024" folder, and numbering applies inside it just as in
  // the save folder.
  EXPECT_EQ(save_path(job(), {{"save_dir", save}, {"batch_folder", "Clients/2024"}}),
            save + "/2024/notes (redacted) (2).md");
  // The last part of ".." is no usable folder name, so the copy lands in the save folder itself
  // and not in its parent.
  EXPECT_EQ(fs::path(save_path(job(), {{"save_dir", save}, {"batch_folder", ".."}})).parent_path(),
            save);
  // The listing joins all names into one string, so a single search covers every entry left by the
  // saves above.
  EXPECT_EQ(listing(save).find(".new"), std::string::npos);
}

}  // namespace
}  // namespace sidecar::e2e
