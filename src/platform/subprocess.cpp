#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw_errno("fcntl");
}

// Kills and reaps the child on every way out that did not reap it already.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_blocking();
  }
  pid_t pid() const { return pid_; }

  // The wait status once the child has ended, without blocking.
  std::optional<int> poll_exit() {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    if (r < 0) {  // already reaped elsewhere: nothing left to wait for
      pid_ = -1;
      return 0;
    }
    return std::nullopt;
  }
  int wait_blocking() {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    pid_ = -1;
    return status;
  }
  void kill_and_reap(int& status) {
    ::kill(pid_, SIGKILL);
    status = wait_blocking();
  }

 private:
  pid_t pid_;
};

// The environment of the child: ours, with `extra` set over it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : extra) overridden = overridden || k == name;
    if (!overridden) out.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end
// this whole process. The signal is blocked in this thread while the child
// runs; one raised by our own write is consumed before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void note_raised() { raised_ = true; }
  const sigset_t& original_mask() const { return old_; }

 private:
  sigset_t pipe_set_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

class SpawnAttrs {
 public:
  explicit SpawnAttrs(const sigset_t& mask) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // The child starts with the caller's own mask and a default SIGPIPE, even
    // when this process ignores SIGPIPE (servers do): dispositions set to
    // ignore survive exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &mask);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Appends whatever can be read now; false once the writer has closed its end.
bool drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, std::size_t(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    throw_errno("read");
  }
}

}  // namespace

SpawnError::SpawnError(int err, const std::string& program)
    : std::runtime_error(std::string(std::strerror(err)) + ": '" + program + "'"), error_(err) {}

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input,
                          const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty()) throw std::invalid_argument("run_process: no program given");

  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  SigpipeBlock sigpipe;
  SpawnAttrs spawn(sigpipe.original_mask());
  posix_spawn_file_actions_adddup2(spawn.actions(), in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(spawn.actions(), out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(spawn.actions(), err.write.get(), STDERR_FILENO);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = child_environment(options.env);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), spawn.actions(), spawn.attr(), args.data(), envp.data());
  if (rc != 0) throw SpawnError(rc, argv[0]);
  Child child(pid);
  in.read.reset();
  out.write.reset();
  err.write.reset();

  const bool limited = options.timeout.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + *options.timeout : Clock::time_point::max();
  ProcessResult result;
  result.pid = pid;
  set_nonblocking(out.read.get());
  set_nonblocking(err.read.get());
  if (input.empty()) {
    in.write.reset();
  } else {
    set_nonblocking(in.write.get());
  }
  std::size_t written = 0;
  int status = 0;

  auto remaining_ms = [&]() -> int {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1000 * 60 * 60));
  };

  bool ended = false;
  while (out.read.open() || err.read.open() || in.write.open()) {
    int wait_ms = remaining_ms();
    if (wait_ms == 0) {
      child.kill_and_reap(status);
      result.timed_out = true;
      ended = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int slot_in = -1, slot_out = -1, slot_err = -1;
    if (in.write.open()) fds[slot_in = int(n++)] = {in.write.get(), POLLOUT, 0};
    if (out.read.open()) fds[slot_out = int(n++)] = {out.read.get(), POLLIN, 0};
    if (err.read.open()) fds[slot_err = int(n++)] = {err.read.get(), POLLIN, 0};
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (ready == 0) continue;
    if (slot_in >= 0 && fds[slot_in].revents) {
      ssize_t w = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (w > 0) {
        written += std::size_t(w);
        if (written == input.size()) in.write.reset();
      } else if (w < 0 && errno == EPIPE) {
        // The child stopped reading (it exited or does not want the rest).
        sigpipe.note_raised();
        in.write.reset();
      } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
        in.write.reset();
      }
    }
    if (slot_out >= 0 && fds[slot_out].revents && !drain(out.read.get(), result.out)) out.read.reset();
    if (slot_err >= 0 && fds[slot_err].revents && !drain(err.read.get(), result.err)) err.read.reset();
  }

  // Both output pipes are closed; the child may still be running (or may have
  // handed them to a grandchild), so its end is awaited under the same limit.
  while (!ended) {
    if (auto st = child.poll_exit()) {
      status = *st;
      break;
    }
    if (remaining_ms() == 0) {
      child.kill_and_reap(status);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace platform
