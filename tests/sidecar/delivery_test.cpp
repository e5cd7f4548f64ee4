// Delivery of staged copies in process: batch subfolders, replace targets,
// the move with its hidden temporary name, and every answer of save and
// discard.
#include "sidecar/delivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "env_guard.h"
#include "temp_dir.h"

namespace sidecar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A missing file reads as "", just like an empty one, so comparing with non-empty text also proves
// that the file exists.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names of the entries of `dir`, sorted, joined by "|".
std::string listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

// A folder that exists but that no file can be created in, even by root.
std::string unwritable_folder(const TempDir& tmp) {
  // /proc is a kernel file system that takes no new files, whatever the user's rights. Where it is
  // absent, a folder of mode 0500 (read and enter, no write) takes its place.
  if (platform::is_dir("/proc/self")) return "/proc";
  const std::string dir = tmp / "readonly";
  platform::make_dirs(dir, 0500);
  return dir;
}

TEST(BatchDir, NamesAreTextNeverPaths) {
  TempDir tmp;
  const std::string save = tmp / "save";
  fs::create_directories(save);
  fs::create_directories(tmp / "elsewhere");
  // This link has a plain name but leads out of the save folder. Accepting it as a batch folder
  // would put copies in "elsewhere".
  fs::create_symlink(tmp / "elsewhere", save + "/linked");
  std::ofstream(save + "/plain") << "a file";
  struct Case { std::string name, want; };
  // The last path component is kept, outer blanks and NULs go, ":" and "\" become "_", and 130
  // characters are cut to 120. A name that leaves nothing usable gives the save folder itself. The
  // March case states its length, 9, because a bare literal would end at the NUL.
  const std::vector<Case> cases = {
      {"Clients/2024", save + "/2024"},
      {std::string(" March \0 ", 9), save + "/March"},
      {"a:b\\c", save + "/a_b_c"},
      {std::string(130, 'n'), save + "/" + std::string(120, 'n')},
      {"", save},
      {"   ", save},
      {".", save},
      {"..", save},
      {"x/..", save},
      {"linked", save},  // a link to elsewhere
      {"plain", save},   // a file of that name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::batch_dir(save, c.name), c.want);
    if (c.want != save) {
      EXPECT_TRUE(platform::is_dir(c.want));
    }
  }
  // Still empty after all cases, so nothing was created through the link.
  EXPECT_EQ(listing(tmp / "elsewhere"), "");
  // A folder that cannot be made falls back too.
  const std::string unwritable = unwritable_folder(tmp);
  EXPECT_EQ(detail::batch_dir(unwritable, "x"), unwritable);
}

TEST(ValidateReplace, OnlyALabelledFileInTheSaveFolderOrDeliveredBefore) {
  TempDir tmp;
  const std::string save = platform::real_path(tmp.path());
  const std::string saved = tmp.write("x (redacted).md");
  const std::string safe = tmp.write("y (safe copy).docx");
  tmp.write("notes.md");
  fs::create_symlink(saved, tmp / "link (redacted).md");
  fs::create_directories(tmp / "dir (redacted)");
  fs::create_directories(tmp / "2024");
  const std::string batch = tmp.write("2024/b (redacted).md");
  TempDir elsewhere;
  const std::string outside = elsewhere.write("z (redacted).txt");
  const std::string earlier = elsewhere.write("w (redacted).txt");
  // A path through this link reads as if it lay in the save folder, while the file itself is
  // outside it.
  fs::create_directory_symlink(elsewhere.path(), tmp / "linked");
  testing::EnvGuard env;
  env.set("HOME", elsewhere.path());
  // "w" and "z" lie in the same outside folder and both carry the label. Only "w" is in this set,
  // so it is the record of an earlier delivery that lets it through, not its name or place.
  const std::set<std::string> delivered = {platform::real_path(earlier)};
  struct Case { std::string path; std::optional<std::string> want; };
  const std::vector<Case> cases = {
      {saved, saved},
      {safe, safe},
      {batch, batch},
      {"~/w (redacted).txt", platform::real_path(earlier)},  // delivered before
      {"~/z (redacted).txt", std::nullopt},                  // anywhere else on the disk
      {outside, std::nullopt},
      {tmp / "linked/z (redacted).txt", std::nullopt},       // through a linked folder
      {"", std::nullopt},
      {tmp / "notes.md", std::nullopt},
      {tmp / "link (redacted).md", std::nullopt},
      {tmp / "dir (redacted)", std::nullopt},
      {tmp / "missing (redacted).md", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(detail::validate_replace(c.path, save, delivered), c.want);
  }
}

// Saves and discards run directly on a job table, without a server. stage() builds the finished
// job that a run would leave behind, and save() turns a refusal into a value, so that success and
// failure are compared in the same way.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    staged_dir_ = tmp_ / "staged";
    save_ = tmp_ / "save";
    fs::create_directories(save_);
    platform::make_dirs(staged_dir_, 0700);
  }

  // A finished job "j" with a staged copy holding `text`.
  void stage(const std::string& text = "redacted copy", bool gate_ok = true) {
    platform::make_dirs(staged_dir_ + "/j", 0700);
    const std::string path = staged_dir_ + "/j/x (redacted).md";
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    // An existing record is reused and its saved_path is not reset. A test that has already saved
    // "j" must clear JOBS first, or the next save answers the old path.
    JobRecord& job = table_.JOBS["j"];
    job.done = true;
    job.stage = "done";
    job.staged_path = path;
    job.result = std::make_shared<const Json>(Json{{"gate", {{"ok", gate_ok}}}, {"staged", true}});
  }

  // The status and detail of a save that is refused, or 200 and the path.
  std::pair<int, Json> save(const SaveRequest& req = {}, const std::string& id = "j") {
    // Only HttpError counts as a refusal; another exception would escape and fail the test. The
    // detail may be plain text or an object with a code.
    try {
      return {200, save_job(table_, id, req, staged_dir_, save_)};
    } catch (const HttpError& e) {
      return {e.status(), e.detail()};
    }
  }

  TempDir tmp_;
  JobTable table_;
  std::string staged_dir_, save_;
};

TEST_F(Delivery, FreshUniqueNameKeepsModeAndLeavesNoTemporaryFile) {
  // Takes the plain name beforehand, so the save has to move on to "(2)".
  std::ofstream(save_ + "/x (redacted).md") << "an older copy";
  stage();
  auto [status, path] = save();
  ASSERT_EQ(status, 200) << path;
  EXPECT_EQ(path, save_ + "/x (redacted) (2).md");
  EXPECT_EQ(read(path), "redacted copy");
  EXPECT_EQ(platform::file_mode(path), 0600u);
  EXPECT_EQ(read(save_ + "/x (redacted).md"), "an older copy");
  // The space before "(2)" sorts ahead of the "." of the extension, hence this order. A leftover
  // temporary file would show up as a third name.
  EXPECT_EQ(listing(save_), "x (redacted) (2).md|x (redacted).md");
  EXPECT_FALSE(platform::exists(staged_dir_ + "/j"));  // its staging folder is shredded
  EXPECT_EQ(table_.JOBS["j"].saved_path, path.get<std::string>());
  // A successful save sets saved_path and clears staged_path; the answer to a repeated save comes
  // from the former.
  EXPECT_FALSE(table_.JOBS["j"].staged_path);

  // Saving again answers the same path and moves nothing.
  EXPECT_EQ(save(SaveRequest{.save_dir = tmp_ / "elsewhere"}), std::make_pair(200, Json(path)));
}

TEST_F(Delivery, ReplaceTargetsAndBatchFolder) {
  const std::string earlier = save_ + "/x (redacted).md";
  std::ofstream(earlier) << "before the edit";
  stage("after the edit");
  EXPECT_EQ(save({.replace_path = earlier}), std::make_pair(200, Json(earlier)));
  EXPECT_EQ(read(earlier), "after the edit");
  // One name only: the earlier copy was overwritten in place, with no "(2)" beside it.
  EXPECT_EQ(listing(save_), "x (redacted).md");

  // A path outside the rules gives a fresh name; so does a staged copy, whose
  // replacement would be shredded with its folder a moment later.
  const std::string notes = save_ + "/notes.md";
  std::ofstream(notes) << "mine";
  table_.JOBS.clear();
  platform::make_dirs(staged_dir_ + "/other", 0700);
  // It carries the label, so its name alone would not rule it out as a replace target.
  const std::string other_staged = staged_dir_ + "/other/y (redacted).md";
  std::ofstream(other_staged) << "other job";
  for (const std::string& replace : {notes, other_staged}) {
    SCOPED_TRACE(replace);
    table_.JOBS.clear();
    stage("again");
    auto [status, path] = save({.replace_path = replace, .batch_folder = "Clients/2024"});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(fs::path(path.get<std::string>()).parent_path(), save_ + "/2024");
    EXPECT_EQ(read(path), "again");
  }
  EXPECT_EQ(read(notes), "mine");
  EXPECT_EQ(read(other_staged), "other job");
  // The batch folder is not emptied between the two passes, so the first took the plain name and
  // the second "(2)".
  EXPECT_EQ(listing(save_ + "/2024"), "x (redacted) (2).md|x (redacted).md");
}

TEST_F(Delivery, Refusals) {
  EXPECT_EQ(save({}, "nope"),
            std::make_pair(404, Json{{"error", "job not found"}, {"code", "no_job"}}));
  // Indexing creates the record, here without a staged copy, so the answer changes from 404 to
  // 409.
  table_.JOBS["j"].stage = "detect";  // still running
  EXPECT_EQ(save().first, 409);
  EXPECT_EQ(save().second["code"], "nothing_to_save");

  stage("leaky", false);
  EXPECT_EQ(save().second, (Json{{"error", "this copy did not pass its safety check"},
                                 {"code", "gate_failed"}}));
  stage();
  EXPECT_EQ(save({.save_dir = tmp_ / "missing"}),
            std::make_pair(422, Json("save_dir is not a directory")));
  // Only the file goes; the record still names it. That is why the answer is 410 and not the 409
  // of a job that has nothing staged.
  fs::remove(*table_.JOBS["j"].staged_path);
  EXPECT_EQ(save(), std::make_pair(410, Json{{"error", "the finished copy is no longer available"},
                                             {"code", "staging_gone"}}));
}

TEST_F(Delivery, UnreachableFolderKeepsTheCopyStagedForALaterSave) {
  stage();
  // Copied out now, because a successful save clears the field.
  const std::string staged = *table_.JOBS["j"].staged_path;
  auto [refused, detail] = save({.save_dir = unwritable_folder(tmp_)});
  EXPECT_EQ(refused, 422);
  EXPECT_EQ(detail, (Json{{"error", "the save folder can't be reached \u2014 check it and try again"},
                          {"code", "save_dir_unavailable"}}));
  EXPECT_EQ(read(staged), "redacted copy");
  EXPECT_FALSE(table_.JOBS["j"].saved_path);
  // Nothing is staged anew: the refused save left both file and record usable, and the default
  // folder now takes the copy.
  auto [status, path] = save();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(read(path), "redacted copy");
}

TEST_F(Delivery, DiscardShredsClearsHoldAndLeavesASavedCopy) {
  stage();
  table_.JOBS["j"].hold = true;
  discard_job(table_, "j", staged_dir_);
  EXPECT_FALSE(platform::exists(staged_dir_ + "/j"));
  EXPECT_FALSE(table_.JOBS["j"].hold);
  // The record outlives the discard but has no copy left, so this is 409's "nothing_to_save", not
  // "no_job".
  EXPECT_EQ(save().second["code"], "nothing_to_save");
  discard_job(table_, "j", staged_dir_);     // again: fine
  discard_job(table_, "nope", staged_dir_);  // unknown: fine

  table_.JOBS.clear();
  stage();
  const std::string path = save().second;
  // After a save the copy lies outside the staging folder, so discarding cannot reach it, and the
  // record still answers its path.
  discard_job(table_, "j", staged_dir_);
  EXPECT_EQ(read(path), "redacted copy");
  EXPECT_EQ(save().second, path);
}

}  // namespace
}  // namespace sidecar
