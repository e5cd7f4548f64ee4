/*
 * Runs the file helpers in a real temporary folder and checks what is on disk afterwards: resolved
 * paths, modes, removal that stops at links, and publishing under the first free name. FsTest
 * gives each test a new root and removes it at the end, so a test can list the root and know every
 * entry. One test changes the umask and another forks a child, and each settles that before its
 * checks.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace platform {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  // The system's temporary folder may itself lie behind a link; resolving the root first lets
  // tests compare whole paths with root_.
  void SetUp() override { root_ = real_path(make_temp_dir(fs::temp_directory_path().string(), "fs_test_")); }
  void TearDown() override { remove_all_quiet(root_); }
  std::string root_;
};

TEST_F(FsTest, RealPathResolvesWhatExistsAndKeepsTheRest) {
  fs::create_directories(root_ + "/a/b");
  fs::create_directory_symlink(root_ + "/a", root_ + "/link");
  struct Case { std::string in, want; };
  // In the second case link becomes a, b/../b folds to b and the final slash goes. In the third,
  // link is still resolved although missing/x does not exist.
  const Case cases[] = {
      {root_ + "/link/b", root_ + "/a/b"},
      {root_ + "/link/b/../b/", root_ + "/a/b"},
      {root_ + "/link/missing/x", root_ + "/a/missing/x"},
      {root_ + "/nothing/here", root_ + "/nothing/here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(real_path(c.in), c.want);
  }
}

TEST_F(FsTest, MakeDirsGivesTheExactModeDespiteTheUmask) {
  // The umask belongs to the whole process, so the old value is kept and put back for later tests.
  mode_t old = ::umask(0077);
  make_dirs(root_ + "/p/q/r", 0700);
  ::umask(0022);
  make_dirs(root_ + "/s", 0700);
  ::umask(old);
  EXPECT_EQ(file_mode(root_ + "/p/q/r"), 0700u);
  EXPECT_EQ(file_mode(root_ + "/s"), 0700u);
  std::ofstream(root_ + "/file") << "x";
  // A plain file is refused both as the folder asked for and as a parent on the way to it.
  EXPECT_THROW(make_dirs(root_ + "/file", 0700), std::system_error);
  EXPECT_THROW(make_dirs(root_ + "/file/sub", 0700), std::system_error);
}

TEST_F(FsTest, TempDirsArePrivateAndDistinct) {
  std::string a = make_temp_dir(root_, "quorv_1_");
  std::string b = make_temp_dir(root_, "quorv_1_");
  EXPECT_NE(a, b);
  EXPECT_EQ(file_mode(a), 0700u);
  // Searching back from position 0 can match only at the start, so 0 means the name begins with
  // the prefix.
  EXPECT_EQ(fs::path(a).filename().string().rfind("quorv_1_", 0), 0u);
  EXPECT_THROW(make_temp_dir(root_ + "/missing", "x"), std::system_error);
}

TEST_F(FsTest, LinksAreNeverFollowedByRemoval) {
  fs::create_directories(root_ + "/target");
  std::ofstream(root_ + "/target/keep") << "x";
  fs::create_directory_symlink(root_ + "/target", root_ + "/link");
  EXPECT_TRUE(is_symlink(root_ + "/link"));
  // is_dir follows the link, so a removal that relied on it alone would descend into the target.
  EXPECT_TRUE(is_dir(root_ + "/link"));
  remove_all_quiet(root_ + "/link");
  // symlink_status looks at the link itself; a plain exists would also be false for a link that
  // remains but has lost its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/link")));
  EXPECT_TRUE(fs::exists(root_ + "/target/keep"));

  fs::create_symlink(root_ + "/gone", root_ + "/dangling");
  EXPECT_FALSE(exists(root_ + "/dangling"));
  EXPECT_FALSE(mtime_seconds(root_ + "/dangling"));
  remove_all_quiet(root_ + "/never-was");  // no error
}

// One entry that cannot be removed (here: a file in a read-only folder) must
// not keep the rest of a tree, as a cache wipe or a sweep would otherwise
// leave most of its files behind.
TEST_F(FsTest, RemovalGoesOnPastWhatItCannotRemove) {
  // root may remove anything, so the tree is made and removed by an ordinary user.
  const uid_t user = ::getuid() == 0 ? 65534 : ::getuid();
  const std::string tree = root_ + "/tree";
  // Temporary folders have mode 0700, so an ordinary user could not reach the tree without this.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  make_dirs(tree, 0700);
  ASSERT_EQ(::chown(tree.c_str(), user, user), 0);
  // The work runs in a child because giving up root cannot be undone in the test process. The
  // child leaves through _exit, so it skips the teardown and exit handlers it inherited.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group must change first, as after setuid the process lacks the right to do it. Exit code
    // 2 fails the status check in the parent.
    if (::getuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(2);
    for (int i = 0; i < 20; ++i) std::ofstream(tree + "/f" + std::to_string(i)) << "x";
    fs::create_directories(tree + "/deep/a");
    std::ofstream(tree + "/deep/a/f") << "x";
    for (const char* name : {"locked1", "locked2"}) {
      fs::create_directory(tree + "/" + name);
      // The file has to exist before the folder loses write permission: mode 0500 still allows
      // listing, but neither adding nor removing entries.
      std::ofstream(tree + "/" + name + "/in") << "x";
      ::chmod((tree + "/" + name).c_str(), 0500);
    }
    remove_all_quiet(tree);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(status, 0);
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(tree))
    left.insert(fs::relative(e.path(), tree).string());
  // The 20 files and all of deep are gone; a locked folder stays because its own file keeps it
  // from being empty.
  EXPECT_EQ(left, (std::set<std::string>{"locked1", "locked1/in", "locked2", "locked2/in"}));
  // Without write permission TearDown could not remove these folders when the tests run as an
  // ordinary user.
  for (const char* name : {"locked1", "locked2"}) ::chmod((tree + "/" + name).c_str(), 0700);
}

TEST(ExpandUser, OnlyALeadingTilde) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  EXPECT_EQ(expand_user("~"), home);
  EXPECT_EQ(expand_user("~/Downloads"), std::string(home) + "/Downloads");
  EXPECT_EQ(expand_user("/x/~"), "/x/~");
  EXPECT_EQ(expand_user("~other"), "~other");
}

// Names tried in order: "n1", "n2", ...
std::string numbered(int n) { return "n" + std::to_string(n); }

// The lambda holds its own copy of the text, so the result stays usable after t is gone.
FileContent text(const std::string& t) {
  return FileContent{.write = [t](int fd) { ASSERT_EQ(::write(fd, t.data(), t.size()), static_cast<ssize_t>(t.size())); }};
}

TEST_F(FsTest, PublishTakesTheFirstFreeNameAndNeverReplacesAnything) {
  std::ofstream(root_ + "/n1") << "mine";
  fs::create_symlink(root_ + "/missing", root_ + "/n2");  // a dangling link is taken too
  // A check that follows links would see n2 as free, since its target is missing.
  EXPECT_EQ(publish_file(root_, numbered, text("copy"), 0640), root_ + "/n3");
  std::ifstream in(root_ + "/n3");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "copy");
  EXPECT_EQ(file_mode(root_ + "/n3"), 0640u);
  std::ifstream mine(root_ + "/n1");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
  EXPECT_TRUE(is_symlink(root_ + "/n2"));

  // A moved file keeps nothing behind; every name taken ends in EEXIST.
  std::ofstream(root_ + "/src") << "moved";
  EXPECT_EQ(publish_file(root_, numbered, FileContent{.move_from = root_ + "/src"}), root_ + "/n4");
  EXPECT_FALSE(exists(root_ + "/src"));
  try {
    // This function offers the same name for every number, so the search has to give up by itself.
    publish_file(root_, [](int) { return std::string("n1"); }, text("x"));
    ADD_FAILURE() << "published over a taken name";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  // Nothing but the named files: no temporary file is left.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"n1", "n2", "n3", "n4"}));
}

TEST_F(FsTest, AFailingWriterLeavesNothing) {
  EXPECT_THROW(publish_file(root_, numbered,
                            FileContent{.write = [](int fd) {
                              ASSERT_EQ(::write(fd, "half", 4), 4);
                              // Thrown after four bytes are written, so there is a partly filled
                              // file to clear away before the exception reaches the caller.
                              throw std::system_error(ENOSPC, std::generic_category(), "full");
                            }}),
               std::system_error);
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(FsTest, ReplaceFileSwapsTheTargetInOneStep) {
  std::ofstream(root_ + "/new") << "new";
  std::ofstream(root_ + "/old (redacted).md") << "old";
  // Unlike publish_file, this call is meant to overwrite a name already taken.
  replace_file(root_ + "/new", root_ + "/old (redacted).md");
  std::ifstream in(root_ + "/old (redacted).md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_FALSE(exists(root_ + "/new"));
}

}  // namespace
}  // namespace platform
