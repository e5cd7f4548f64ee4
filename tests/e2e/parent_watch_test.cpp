// The parent watch: the service ends when the process that started it dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

using namespace std::chrono_literals;

// The shell starts the service in the background, prints its id and lives
// until the test creates the stop file.
constexpr const char* kParent =
    "\"$0\" & echo $!; while [ ! -e \"$1\" ]; do sleep 0.05; done";

// Orphans are re-parented to this test process, so it can collect the
// service's exit status once the shell has died.
struct Subreaper {
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

pid_t read_child_pid(const SidecarProcess& shell) {
  pid_t pid = 0;
  eventually([&] {
    std::ifstream in(shell.root() + "/stdout.txt");
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

// The service's exit status once it ends within `limit`; nullopt otherwise.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  eventually(
      [&] {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit);
  return status;
}

TEST(ParentWatch, ServiceEndsSoonAfterItsParentDies) {
  Subreaper subreaper;
  SidecarProcess shell({.env = {{"QUORV_PARENT_PID", "12345"}}, .shell = kParent});
  const pid_t svc = read_child_pid(shell);
  ASSERT_GT(svc, 0);
  std::ofstream(shell.root() + "/stop") << "";
  ASSERT_EQ(shell.wait_exit(20s), 0);
  const auto parent_died = std::chrono::steady_clock::now();

  // The watch polls every 2 seconds; allow for a loaded machine.
  auto status = reap(svc, 10s);
  if (!status) {
    ::kill(svc, SIGKILL);
    reap(svc, 5s);
  }
  ASSERT_TRUE(status) << "the service outlived its parent";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - parent_died, 5s);
  // No clean-up runs: the next start wipes the cache.
  EXPECT_TRUE(std::filesystem::exists(shell.app() + "/cache/staged"));
}

TEST(ParentWatch, UnarmedServiceOutlivesItsParent) {
  Subreaper subreaper;
  SidecarProcess shell({.env = {{"QUORV_PARENT_PID", ""}}, .shell = kParent});
  const pid_t svc = read_child_pid(shell);
  ASSERT_GT(svc, 0);
  std::ofstream(shell.root() + "/stop") << "";
  ASSERT_EQ(shell.wait_exit(20s), 0);
  EXPECT_FALSE(reap(svc, 4500ms));
  ::kill(svc, SIGTERM);
  EXPECT_EQ(reap(svc, 20s), 0);
}

}  // namespace
}  // namespace sidecar::e2e
