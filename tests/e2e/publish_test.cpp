// How copies reach the user's folders, against the real binary: names taken
// by anything (a dangling link too) are skipped, no partial file is ever
// visible, replace_path replaces only the user's own copies, and saved names
// carry no control or bidirectional formatting characters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "docx_fixture.h"
#include "job_client.h"
#include "pdf_fixtures.h"
#include "platform/fs.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exactly 50 bytes, with the value on both lines, while the items list below names it once.
const std::string kText = "Notes for Mira Tollan\nCall Mira Tollan on Monday.\n";
const std::string kItems = R"([{"text": "Mira Tollan", "type": "PERSON"}])";

// FT_MODEL points at a path that does not exist, so no model can be loaded from it; the uploads in
// these tests bring their own items and so name their values themselves.
Options no_model() { return Options{.env = {{"FT_MODEL", "/nonexistent/model"}}}; }

// Returns the id even when the job did not end in "done": EXPECT records the failure and goes on,
// since ASSERT cannot be used in a function that returns a value. The caller's own save request
// then shows what became of the job.
std::string finished_job(const SidecarProcess& svc, const std::string& name, const std::string& text = kText) {
  const std::string id = start_job(svc, name, text, {{"items", kItems}});
  EXPECT_EQ(wait_done(svc, id)["stage"], "done");
  return id;
}

TEST(Publish, ADanglingLinkAtTheNameIsTakenNotFollowedNorSpunOn) {
  SidecarProcess svc(no_model());
  const std::string save = svc.root() + "/save";
  fs::create_directories(save);
  // The target is never created. fs::exists follows links and would call this name free, although
  // the directory entry is there and an exclusive create would fail on it.
  fs::create_symlink(svc.root() + "/nowhere", save + "/notes (redacted).md");

  // The synchronous route and a job's save both take the next free name.
  FormItems form = {{"items", kItems, "", ""}, {"save_dir", save, "", ""},
                                          {"file", kText, "notes.md", "text/markdown"}};
  // The order of the two requests fixes the numbers: the link holds the plain name, this copy gets
  // (2), and the job saved after it gets (3).
  Answer sync = answer_of(svc.client().Post("/redact_file", form));
  ASSERT_EQ(sync.status, 200) << sync.body.dump();
  EXPECT_EQ(sync.body["saved_path"], save + "/notes (redacted) (2).md");
  Answer saved = post_form(svc, "/jobs/" + finished_job(svc, "notes.md") + "/save", {{"save_dir", save}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  EXPECT_EQ(saved.body["saved_path"], save + "/notes (redacted) (3).md");

  // Still a link means it was not replaced; no file at its target means nothing was written
  // through it.
  EXPECT_TRUE(fs::is_symlink(save + "/notes (redacted).md"));
  EXPECT_FALSE(fs::exists(svc.root() + "/nowhere"));
  EXPECT_EQ(listing(save), "notes (redacted) (2).md|notes (redacted) (3).md|notes (redacted).md");
}

TEST(Publish, ASaveAcrossFileSystemsNeverShowsAPartialFile) {
  const std::string other = "/dev/shm";
  struct stat a {}, b {};
  // A rename works only within one file system. With equal device numbers the saves would not have
  // to cross a boundary, so the test is skipped rather than passed for nothing.
  if (::stat(other.c_str(), &a) != 0 || ::stat(fs::temp_directory_path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to save into";
  SidecarProcess svc(no_model());
  const std::string save = platform::make_temp_dir(other, "sidecar_publish_");
  // 60,000 repeats of the 50-byte text make 3,000,000 bytes, which gives the watcher time to catch
  // a copy still being written.
  std::string big;
  while (big.size() < 3000000) big += kText;
  // Shared without a lock: only the watcher touches it while running, and this thread uses it only
  // after join. The stop flag is read while the other thread writes it, so it is atomic.
  std::set<std::string> seen;
  std::atomic<bool> stop{false};
  const auto look = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(save, ec)) seen.insert(e.path().filename().string());
  };
  std::thread watcher([&] {
    while (!stop) look();
  });
  for (int i = 0; i < 3; ++i) {
    Answer saved = post_form(svc, "/jobs/" + finished_job(svc, "big.md", big) + "/save", {{"save_dir", save}});
    EXPECT_EQ(saved.status, 200) << saved.body.dump();
  }
  // The flag must be set before join, or the watcher would loop forever. The last look runs
  // afterwards because the watcher may stop before it has seen the third copy.
  stop = true;
  watcher.join();
  look();
  // Equality rather than inclusion: a temporary name seen even once in the folder fails the test.
  EXPECT_EQ(seen, (std::set<std::string>{"big (redacted).md", "big (redacted) (2).md", "big (redacted) (3).md"}));
  EXPECT_EQ(fs::file_size(save + "/big (redacted) (3).md"), fs::file_size(save + "/big (redacted).md"));
  // This folder lies outside the service's root, so the test removes it itself.
  fs::remove_all(save);
}

TEST(Publish, ReplacePathOnlyReplacesTheUsersOwnCopies) {
  SidecarProcess svc(no_model());
  const std::string save = svc.root() + "/save";
  const std::string elsewhere = svc.root() + "/elsewhere";
  fs::create_directories(save);
  fs::create_directories(elsewhere);
  const std::string victim = elsewhere + "/ledger (redacted).txt";
  std::ofstream(victim) << "not ours to overwrite";
  fs::create_directory_symlink(elsewhere, save + "/linked");

  // Both paths lead to the same file. The second begins with the save folder's own path and leaves
  // it only through the link, so comparing path prefixes would accept it.
  for (const std::string& bad : {victim, save + "/linked/ledger (redacted).txt"}) {
    SCOPED_TRACE(bad);
    Answer a = post_form(svc, "/jobs/" + finished_job(svc, "notes.md") + "/save",
                         {{"save_dir", save}, {"replace_path", bad}});
    // A replace_path that is not accepted does not fail the save: the copy goes into save_dir
    // under a name of its own.
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(fs::path(a.body["saved_path"].get<std::string>()).parent_path(), save);
  }
  EXPECT_EQ(read_file(victim), "not ours to overwrite");

  // A copy this service delivered may be replaced wherever it went.
  Answer first = post_form(svc, "/jobs/" + finished_job(svc, "ledger.txt") + "/save", {{"save_dir", elsewhere}});
  // This copy lands in the same folder as the file that had to be kept, so what counts is who
  // delivered it, not where it lies. The plain name is taken there, so it gets a numbered one.
  ASSERT_EQ(first.status, 200);
  const std::string delivered = first.body["saved_path"];
  // Truncates the delivered copy in place, so its path stays the same and the last check can tell
  // that new bytes were written.
  std::ofstream(delivered) << "stale";
  Answer again = post_form(svc, "/jobs/" + finished_job(svc, "ledger.txt") + "/save",
                           {{"save_dir", save}, {"replace_path", delivered}});
  EXPECT_EQ(again.body["saved_path"], delivered);
  EXPECT_NE(read_file(delivered), "stale");
}

TEST(Publish, ANewAccountGetsTheXdgFoldersMadeOnFirstUse) {
  // No download folder, no QUORV_SAVE_DIR, no PII_APP_DIR: a fresh account.
  SidecarProcess svc({.env = {{"FT_MODEL", "/nonexistent/model"}, {"PII_APP_DIR", std::nullopt}}});
  // Checked before any upload, so the folder cannot be the work of a job.
  EXPECT_TRUE(fs::is_directory(svc.home() + "/.local/share/Quorvane/cache/staged"));
  EXPECT_FALSE(fs::exists(svc.home() + "/Library"));
  FormItems form = {{"items", kItems, "", ""}, {"file", kText, "notes.md", "text/markdown"}};
  Answer a = answer_of(svc.client().Post("/redact_file", form));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // The form has no save_dir, so the copy goes to the home's Downloads folder, which has to be
  // created for it.
  EXPECT_EQ(a.body["saved_path"], svc.home() + "/Downloads/notes (redacted).md");
  EXPECT_EQ(svc.terminate(), 0);
}

TEST(Publish, SavedNamesCarryNoControlOrDirectionCharacters) {
  SidecarProcess svc(no_model());
  const std::string save = svc.root() + "/save";
  fs::create_directories(save);
  // The name holds U+202E, which reverses the display order of what follows, the control byte
  // 0x01, and 0xFF, which is never valid in UTF-8. All three are dropped and the rest stays, so
  // the inner ".exe" remains and the suffix goes before the final ".md".
  FormItems form = {{"items", kItems, "", ""}, {"save_dir", save, "", ""},
                                          {"file", kText, "inv\u202Efdp.exe\x01\xFF.md", "text/markdown"}};
  Answer a = answer_of(svc.client().Post("/redact_file", form));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(listing(save), "invfdp.exe (redacted).md");
}

// Every copy the service writes is its owner's alone, whatever wrote its bytes
// (the PDF copy is qpdf's file, moved in): the staged copy of a job, the saved
// one, and the synchronous route's.
TEST(Publish, EveryCopyOfEveryFormatIsOwnerOnly) {
  SidecarProcess svc(no_model());
  const std::string save = svc.root() + "/save";
  fs::create_directories(save);
  fixtures::PageSpec page;
  page.content = fixtures::text_op(72, 700, 12, "Statement for Mira Tollan");
  const std::pair<std::string, std::string> uploads[] = {
      {"notes.md", kText},
      {"letter.docx", fixture::DocxFixture{}.body(fixture::para({"Signed: Mira Tollan"})).bytes()},
      {"statement.pdf", fixtures::build_pdf({.pages = {page}})},
  };
  for (const auto& [name, bytes] : uploads) {
    SCOPED_TRACE(name);
    // The three formats share one generic content type, so it cannot tell the service which one it
    // got.
    FormItems form = {{"items", kItems, "", ""}, {"save_dir", save, "", ""},
                                            {"file", bytes, name, "application/octet-stream"}};
    Answer sync = answer_of(svc.client().Post("/redact_file", form));
    ASSERT_EQ(sync.status, 200) << sync.body.dump();
    EXPECT_EQ(platform::file_mode(sync.body["saved_path"]), 0600u);

    const std::string id = start_job(svc, name, bytes, {{"items", kItems}});
    ASSERT_EQ(wait_done(svc, id)["stage"], "done");
    const json result = get(svc, "/jobs/" + id + "/result").body;
    ASSERT_TRUE(result.contains("staged")) << result.dump();
    const std::string folder = staged_folder(svc, id);
    // Looked at before the save request, while the copy is still in its staging folder.
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(platform::file_mode(e.path().string()), 0600u);
    Answer saved = post_form(svc, "/jobs/" + id + "/save", {{"save_dir", save}});
    ASSERT_EQ(saved.status, 200) << saved.body.dump();
    EXPECT_EQ(platform::file_mode(saved.body["saved_path"]), 0600u);
  }
  // Three uploads, each saved once by the synchronous route and once from a job, make six. The
  // walk counts folders too, so a leftover folder or temporary file would break the total.
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(save)) {
    SCOPED_TRACE(e.path().string());
    ++files;
    EXPECT_EQ(platform::file_mode(e.path().string()), 0600u);
  }
  EXPECT_EQ(files, 6);
}

}  // namespace
}  // namespace sidecar::e2e
