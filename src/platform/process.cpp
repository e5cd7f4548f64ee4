/*
 * Wraps small operating system services behind one interface, choosing between macOS and Linux
 * calls at compile time. The functions keep no state of their own and do not depend on one
 * another.
 */
#include "platform/process.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include <sys/random.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "platform/fs.h"

namespace platform {

int current_pid() { return static_cast<int>(::getpid()); }

int parent_pid() { return static_cast<int>(::getppid()); }

int signal_probe(int pid) {
  // A pid of 0 or below addresses process groups, so only a positive pid asks about a single
  // process.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return 0;
  return errno;
}

void exit_now(int status) { ::_exit(status); }

void set_thread_name(const std::string& name) {
#ifdef __APPLE__
  pthread_setname_np(name.c_str());
#else
  // Linux rejects a longer name outright and would leave the old one in place, hence the cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

std::string executable_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  return real_path(buf.data());
#else
  std::vector<char> buf(PATH_MAX + 1, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), PATH_MAX);
  if (n <= 0) return {};
  // readlink does not terminate the text, so its length comes from the return value.
  return std::string(buf.data(), static_cast<std::size_t>(n));
#endif
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Walk the longer text in full so the time does not reveal a common prefix.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // Seeding with the length check matters because missing bytes read as 0 below: "a" and "a" plus
  // a zero byte would otherwise compare equal.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t got = 0;
  while (got < bytes) {
#ifdef __APPLE__
    // getentropy refuses more than 256 bytes per call, so 600 bytes arrive as 256, 256 and 88.
    std::size_t want = bytes - got < 256 ? bytes - got : 256;
    ssize_t n = ::getentropy(buf.data() + got, want) == 0 ? static_cast<ssize_t>(want) : -1;
#else
    // May deliver fewer bytes than asked; the loop fetches the rest.
    ssize_t n = ::getrandom(buf.data() + got, bytes - got, 0);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "no secure random source");
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : buf) {
    // High half first: byte 0x3c becomes "3c".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace platform
