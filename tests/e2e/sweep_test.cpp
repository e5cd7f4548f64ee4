// The start-up sweep of scratch directories stranded by killed processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  // Reaping matters: a zombie would still answer to its id.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A live process of our own, ended and reaped by the destructor or by end().
struct LiveProcess {
  // The fork runs as a member initialiser, before the constructor's body, so parent and child both
  // enter that body and only the child execs.
  pid_t pid = fork();
  LiveProcess() {
    if (pid == 0) {
      execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~LiveProcess() { end(); }
  void end() {
    // Makes a second end() harmless, as when the destructor follows an explicit call. It also
    // keeps -1 away from kill, where it would address every process the user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

void make_dir_with_file(const std::string& dir) {
  fs::create_directories(dir);
  std::ofstream(dir + "/upload.pdf") << "raw upload";
}

void age(const std::string& path, int seconds) {
  // One time for access, one for modification.
  const timeval t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), t), 0);
}

TEST(Sweep, RemovesTheDeadsAndSparesTheLivingLinksAndTheModel) {
  // The caller makes the root so that the entries are in place before the service starts.
  // SidecarProcess does not delete a root it was given, so the test removes it at the end.
  const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "sidecar_e2e_");
  const std::string tmp = root + "/tmp";
  LiveProcess live;
  const std::string dead = std::to_string(dead_pid());
  const std::string alive = std::to_string(live.pid);

  struct Entry { std::string name; bool survives; };
  const Entry entries[] = {
      {"quorv_" + dead + "_abc", false},
      {"quorv_" + alive + "_abc", true},     // a live owner's recent directory
      {"quorv_" + alive + "_old", false},    // a live owner's, untouched for 2 hours
      {"quorv_nodigits", false},
      {"quorv__x", false},
      {"quorv_" + dead + "_model", true},    // holds FT_MODEL
      {"quorv_" + dead + "_link", true},     // a link to a directory
      {"quorv_" + dead + "_file", true},     // not a directory
      {"other_" + dead + "_abc", true},
  };
  fs::create_directories(root + "/linked");
  std::ofstream(root + "/linked/keep") << "x";
  fs::create_directories(tmp);
  for (const Entry& e : entries) {
    const std::string p = tmp + "/" + e.name;
    if (e.name.ends_with("_link")) fs::create_directory_symlink(root + "/linked", p);
    else if (e.name.ends_with("_file")) std::ofstream(p) << "x";
    else make_dir_with_file(p);
  }
  // FT_MODEL names this inner folder, so the entry survives as a parent of the model, not as the
  // model itself.
  fs::create_directories(tmp + "/quorv_" + dead + "_model/m");
  // Must follow the creation of the file inside, which would set the directory's modification time
  // back to now.
  age(tmp + "/quorv_" + alive + "_old", 7200);

  {
    // The constructor returns once /health answers, and the checks follow without polling, so the
    // first sweep has to be done by then.
    SidecarProcess svc({.env = {{"FT_MODEL", tmp + "/quorv_" + dead + "_model/m"}}, .root = root});
    for (const Entry& e : entries) {
      SCOPED_TRACE(e.name);
      // symlink_status looks at the link itself, so a link counts as present whatever its target
      // is.
      EXPECT_EQ(fs::exists(fs::symlink_status(tmp + "/" + e.name)), e.survives);
    }
    EXPECT_TRUE(fs::exists(root + "/linked/keep"));

    // Once the live owner is gone, the timer's next sweep takes its directory.
    live.end();
    const auto ended = std::chrono::steady_clock::now();
    // The wait is longer than the bound below, so a sweep after 30 s passes here and fails there,
    // which tells a late sweep from none.
    EXPECT_TRUE(eventually([&] { return !fs::exists(tmp + "/quorv_" + alive + "_abc"); }, 40s));
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 25s);
    EXPECT_TRUE(fs::exists(tmp + "/quorv_" + dead + "_model/m"));
    // The service ends inside this block, before its root is removed.
    EXPECT_EQ(svc.terminate(), 0);
  }
  platform::remove_all_quiet(root);
}

TEST(Sweep, NeverTouchesTheModelDirectoryOrWhatLiesInsideIt) {
  const std::string dead = std::to_string(dead_pid());
  struct Case { std::string name, model; };  // model relative to TMPDIR
  const Case cases[] = {
      {"the model itself", "quorv_" + dead + "_model"},
      {"inside the model", "."},
      {"a link to the model", "quorv_" + dead + "_model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = platform::make_temp_dir(fs::temp_directory_path().string(), "sidecar_e2e_");
    const std::string tmp = root + "/tmp";
    make_dir_with_file(tmp + "/quorv_" + dead + "_model");
    make_dir_with_file(tmp + "/quorv_" + dead + "_plain");
    // For "." this is TMPDIR itself, so both directories lie inside the model.
    std::string model = tmp + "/" + c.model;
    if (c.name == "a link to the model") {
      // The link sits outside TMPDIR under another name, so only following it shows that the swept
      // directory is the model.
      fs::create_directory_symlink(tmp + "/quorv_" + dead + "_model", root + "/model-link");
      model = root + "/model-link";
    }
    {
      SidecarProcess svc({.env = {{"FT_MODEL", model}}, .root = root});
      EXPECT_TRUE(fs::exists(tmp + "/quorv_" + dead + "_model/upload.pdf"));
      // The plain directory has a dead owner and goes, except where the model is the whole of
      // TMPDIR.
      EXPECT_EQ(fs::exists(tmp + "/quorv_" + dead + "_plain"), c.model == ".");
      EXPECT_EQ(svc.terminate(), 0);
    }
    platform::remove_all_quiet(root);
  }
}

}  // namespace
}  // namespace sidecar::e2e
