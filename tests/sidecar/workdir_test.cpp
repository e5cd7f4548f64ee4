/*
 * Covers the life of a job's work folder: creation under TMPDIR, registration, shredding, and the
 * sweep that clears folders left by other processes. The sweep decides by the process id in a
 * folder's name and by the registry, so the tests build names with a live, a dead and a zero id.
 * TMPDIR points to a temporary folder, which gives the sweep a place of its own to work in.
 */
#include "sidecar/workdir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "env_guard.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace sidecar::detail {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

// The id of a process that has ended (and been reaped).
int dead_pid() {
  // The child leaves through _exit so that it runs none of the test program's exit handlers.
  // Without waitpid it would remain a zombie, whose id still counts as existing.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Workdir, PrivateRegisteredAndShredded) {
  TempDir tmp;
  EnvGuard env;
  env.set("TMPDIR", tmp.path());
  const std::string wd = new_workdir();
  // The expected parent is resolved first, since the temporary folder may be reached through a
  // symbolic link.
  EXPECT_EQ(fs::path(wd).parent_path(), platform::real_path(tmp.path()));
  EXPECT_EQ(fs::path(wd).filename().string().rfind(workdir_prefix(), 0), 0u);
  EXPECT_EQ(workdir_prefix(), "quorv_" + std::to_string(getpid()) + "_");
  EXPECT_EQ(platform::file_mode(wd), 0700u);
  EXPECT_TRUE(is_our_workdir(wd));

  std::ofstream(wd + "/upload.pdf") << "x";
  std::ofstream(wd + "/out.pdf") << "y";
  shred_workdir(wd);
  EXPECT_FALSE(fs::exists(wd));
  EXPECT_FALSE(is_our_workdir(wd));

  // A sub-folder stops the shredding silently; the registry still forgets it.
  const std::string wd2 = new_workdir();
  fs::create_directories(wd2 + "/sub");
  EXPECT_NO_THROW(shred_workdir(wd2));
  EXPECT_FALSE(is_our_workdir(wd2));
  EXPECT_TRUE(fs::exists(wd2 + "/sub"));
  remove_workdir(wd2);
  EXPECT_FALSE(fs::exists(wd2));
}

TEST(Workdir, SweepSparesOursAndRemovesAnUnregisteredOneWithOurId) {
  TempDir tmp;
  EnvGuard env;
  env.set("TMPDIR", tmp.path());
  env.set("FT_MODEL", std::nullopt);
  const std::string ours = new_workdir();
  // Carries the running process's id but is not registered, as happens when an id is reused; the
  // id alone must not protect it.
  const std::string reused = tmp / (workdir_prefix() + "left");  // our id, not ours
  const std::string dead = tmp / ("quorv_" + std::to_string(dead_pid()) + "_abc");
  const std::string zero = tmp / "quorv_0_abc";
  const std::string other = tmp / "keepme";
  // The inner folder shows that the sweep removes whole trees, whereas shred_workdir stops at a
  // sub-folder.
  for (const auto& d : {reused, dead, zero, other}) fs::create_directories(d + "/inner");
  sweep_stale_workdirs();
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(zero));
  EXPECT_TRUE(fs::exists(other));
  shred_workdir(ours);
}

TEST(Workdir, PidAliveAndOlderThan) {
  EXPECT_TRUE(pid_alive(getpid()));
  EXPECT_TRUE(pid_alive(1));  // exists, even if it may not be signalled
  EXPECT_FALSE(pid_alive(dead_pid()));

  TempDir tmp;
  const std::string f = tmp.write("f");
  EXPECT_FALSE(older_than(f, 60));
  EXPECT_FALSE(older_than(tmp / "missing", 0));
  // Sets both times two hours back, past the 3600 seconds asked about below.
  const struct timeval old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  ASSERT_EQ(utimes(f.c_str(), old), 0);
  EXPECT_TRUE(older_than(f, 3600));
}

}  // namespace
}  // namespace sidecar::detail
