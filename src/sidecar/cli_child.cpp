/*
 * Starts a child process, reads its standard output and standard error until both close, then
 * collects its exit status. Standard error is split into progress lines, which go to the callback,
 * and ordinary text, which is kept; the last non-empty line of standard output becomes the JSON
 * report. progress_line writes the format that run_child parses, so the two must change together.
 */
#include "sidecar/cli_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

extern char** environ;

namespace sidecar {
namespace {

// A pipe whose ends are closed when it goes.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps these ends out of children started by other threads; a write end held
    // there would delay end of file here.
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // Marked as closed so that the destructor does not close the number again after it has been
    // reused.
    fd[i] = -1;
  }
};

// Empty, non-numeric and out-of-range text all give no value, so a malformed tick cannot throw
// into the read loop.
std::optional<int> number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  try {
    return std::stoi(s);
  } catch (...) {
    return std::nullopt;
  }
}

// Hands the complete lines of `buf` to `line` and keeps the rest.
template <class F>
void take_lines(std::string& buf, F&& line) {
  // For "a\nb\nc", line receives a and b, and c stays in buf until its newline arrives.
  std::size_t start = 0;
  for (std::size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1)
    line(buf.substr(start, nl - start));
  buf.erase(0, start);
}

}  // namespace

std::string progress_line(std::string_view stage, std::optional<int> done, std::optional<int> total) {
  std::string out(1, kProgressMark);
  out += stage;
  out += '\t' + (done ? std::to_string(*done) : "") + '\t' + (total ? std::to_string(*total) : "") + '\n';
  return out;
}

ChildRun run_child(const std::vector<std::string>& argv, const ChildStage& on_stage, const std::atomic<bool>& stop,
                   std::atomic<int>& pid_out) {
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Its own process group; the default signal actions and an empty mask, so
  // that the child installs its own handlers as any run of the command does.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The group, mask and default actions set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
  pid_out.store(pid);
  // While this process held a write end, the reads below would never see end of file.
  out.close_end(1);
  err.close_end(1);

  ChildRun run;
  std::string out_buf, err_buf, last_json;
  bool signalled = false;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (stop.load() && !signalled) {
      ::kill(pid, SIGINT);
      signalled = true;
    }
    // The timeout lets a stop request be noticed within about 100 ms even when the child is
    // silent.
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores negative descriptors, so the finished pipe drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? out_buf : err_buf).append(buf, static_cast<std::size_t>(n));
    }
    take_lines(out_buf, [&](const std::string& line) {
      if (!line.empty()) last_json = line;
    });
    take_lines(err_buf, [&](const std::string& line) {
      if (line.empty() || line[0] != kProgressMark) {
        run.err += line + "\n";
        return;
      }
      std::vector<std::string> parts;
      std::stringstream ss(line.substr(1));
      for (std::string p; std::getline(ss, p, '\t');) parts.push_back(p);
      // getline yields no field after a final tab, so a stage without ticks gives only two parts;
      // resizing makes parts[2] valid.
      parts.resize(3);
      if (on_stage) on_stage(parts[0], number(parts[1]), number(parts[2]));
    });
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared once the child is reaped, because the system may then give its id to another process.
  pid_out.store(0);
  // A child ended by SIGINT (2) reports 130.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Keeps a last line that ended without a newline.
  run.err += err_buf;
  if (!last_json.empty()) {
    // Parsing without exceptions leaves the report unset when the line is not JSON.
    Json j = Json::parse(last_json, nullptr, false);
    if (!j.is_discarded()) run.report = std::move(j);
  }
  return run;
}

}  // namespace sidecar
