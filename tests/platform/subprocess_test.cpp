#include "platform/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace platform {
namespace {

using namespace std::chrono_literals;

ProcessOptions with_timeout(std::chrono::milliseconds limit) {
  ProcessOptions options;
  options.timeout = limit;
  return options;
}

// Bit of `sig` in a /proc/<pid>/status signal-set line such as "SigIgn:\t0000000000001000".
bool in_status_set(const std::string& status, const std::string& field, int sig) {
  auto at = status.find(field + ":");
  if (at == std::string::npos) return false;
  unsigned long long set = std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
  return (set >> (sig - 1)) & 1;
}

TEST(RunProcess, FeedsInputAndCapturesBothStreams) {
  // More input than a pipe buffer holds, echoed back: the helper must write and
  // read at the same time or the two processes block each other.
  std::string input(1 << 20, 'x');
  ProcessResult r = run_process({"sh", "-c", "cat; echo done >&2; exit 3"}, input);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, "done\n");
}

TEST(RunProcess, TimeLimitKillsAndReapsTheChild) {
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = run_process({"sleep", "30"}, {}, with_timeout(200ms));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_LT(took, 10s);
  // Reaped: the pid is no longer our child.
  EXPECT_EQ(::waitpid(r.pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunProcess, TimeLimitAppliesWhenTheChildClosedItsOutput) {
  ProcessResult r = run_process({"sh", "-c", "exec >&- 2>&-; sleep 30"}, {}, with_timeout(200ms));
  EXPECT_TRUE(r.timed_out);
}

TEST(RunProcess, ChildThatIgnoresItsInputIsNoError) {
  std::string input(1 << 20, 'x');
  ProcessResult r = run_process({"true"}, input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProcess, ExtraEnvironmentOverridesAndAdds) {
  ::setenv("SUBPROCESS_TEST_VAR", "parent", 1);
  ProcessResult r = run_process({"sh", "-c", "echo \"$SUBPROCESS_TEST_VAR $OMP_THREAD_LIMIT\""}, {},
                                {.env = {{"SUBPROCESS_TEST_VAR", "child"}, {"OMP_THREAD_LIMIT", "1"}}, .timeout = {}});
  ::unsetenv("SUBPROCESS_TEST_VAR");
  EXPECT_EQ(r.out, "child 1\n");
}

TEST(RunProcess, MissingProgramThrowsSpawnErrorNamingTheSystemError) {
  try {
    run_process({"no-such-program-sidecar-test"});
    FAIL() << "no exception";
  } catch (const SpawnError& e) {
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_EQ(std::string(e.what()), "No such file or directory: 'no-such-program-sidecar-test'");
  }
}

TEST(RunProcess, ChildStartsWithDefaultSigpipeEvenWhenWeIgnoreIt) {
  // A service ignores SIGPIPE; the child must not inherit that (nor the mask
  // the helper itself sets while it writes), or a pipeline in it never ends.
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  ProcessResult r = run_process({"cat", "/proc/self/status"});
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_FALSE(in_status_set(r.out, "SigIgn", SIGPIPE));
  EXPECT_FALSE(in_status_set(r.out, "SigBlk", SIGPIPE));
}

}  // namespace
}  // namespace platform
