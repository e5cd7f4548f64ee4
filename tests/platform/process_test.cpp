/*
 * Tests small process helpers: string comparison, random hex strings, probing a process id, and
 * finding the running program's path.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace platform {
namespace {

TEST(ConstantTimeEqual, Table) {
  struct Case { std::string_view a, b; bool want; };
  const Case cases[] = {
      {"Bearer t", "Bearer t", true},  {"", "", true},
      {"bearer t", "Bearer t", false}, {"Bearer t", "Bearer t2", false},
      {"Bearer", "Bearer t", false},   {"", "x", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.want);
    // The swapped call tries each length mismatch with the shorter string on either side.
    EXPECT_EQ(constant_time_equal(c.b, c.a), c.want);
  }
}

TEST(RandomHex, LengthAlphabetAndNoRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string h = random_hex(16);
    // The argument counts bytes, and each byte gives two hex digits, so 16 becomes 32.
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(random_hex(0), "");
}

TEST(SignalProbe, LiveAndDeadProcesses) {
  EXPECT_EQ(signal_probe(current_pid()), 0);
  pid_t child = fork();
  if (child == 0) _exit(0);
  // An exited child stays a zombie that a probe still finds, so it must be reaped before ESRCH can
  // be expected.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(signal_probe(child), ESRCH);
  EXPECT_EQ(parent_pid(), static_cast<int>(getppid()));
}

TEST(ExecutablePath, IsThisTestProgram) {
  std::string path = executable_path();
  // Holds only while the test binary is built under this name.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "process_test");
}

}  // namespace
}  // namespace platform
