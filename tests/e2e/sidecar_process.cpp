/*
 * Forks the service under a scratch root and drives it from outside, through HTTP, raw sockets and
 * signals. The constructor picks the root and port, builds the child's whole environment, then
 * forks and execs. The waiting methods all poll through one helper with a deadline. The exit
 * status is stored once, when the child is reaped, and the later calls and the destructor check it
 * before they use the process id again.
 */
#include "sidecar_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace sidecar::e2e {

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a port; getsockname then reads the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string sidecar_binary() { return std::string(SIDECAR_BIN_DIR) + "/sidecar"; }

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last check after the deadline: a condition that came true during the final sleep still
  // counts, and a limit of zero still tests once.
  return cond();
}

// Signal 0 delivers nothing and only checks the id. EPERM means that the process exists but may
// not be signalled by this user.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

SidecarProcess::SidecarProcess(Options options) {
  if (options.root.empty()) {
    root_ = platform::make_temp_dir(fs::temp_directory_path().string(), "sidecar_e2e_");
    owns_root_ = true;
  } else {
    root_ = options.root;
  }
  // The app folder is not made here; the child only gets its path in PII_APP_DIR.
  for (const char* sub : {"home", "tmp"}) fs::create_directories(root_ + "/" + sub);

  std::string binary = sidecar_binary();
  if (options.packaged) {
    fs::create_directories(root_ + "/pkg/bin");
    fs::create_directories(root_ + "/pkg/share/sidecar/data");
    binary = root_ + "/pkg/bin/sidecar";
    // Overwriting lets a caller start a second packaged process in the same root.
    fs::copy_file(sidecar_binary(), binary, fs::copy_options::overwrite_existing);
  }

  port_ = free_port();
  std::map<std::string, std::optional<std::string>> env = {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"HOME", home()},
      {"TMPDIR", tmp()},
      {"PII_APP_DIR", app()},
      {"SIDECAR_PORT", std::to_string(port_)},
  };
  // The options come last so that they win over the defaults. A nullopt replaces the default value
  // and is skipped below, so the child lacks the variable instead of seeing it empty. Nothing else
  // of the test's own environment is passed on.
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> entries;
  for (const auto& [k, v] : env)
    if (v) entries.push_back(k + "=" + *v);
  // These pointers lead into the strings of entries, so they are taken only once that vector is
  // complete; a later push_back could move the strings.
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string err_path = root_ + "/stderr.txt";
  const std::string out_path = root_ + "/stdout.txt";
  // Paths and arguments are built before the fork, so the child has nothing left to allocate
  // before exec. They are plain non-const strings because argv takes char*.
  std::string shell = options.shell, sh = "/bin/sh", dash_c = "-c", stop = root_ + "/stop";

  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!shell.empty()) {
      char* argv[] = {sh.data(), dash_c.data(), shell.data(), binary.data(), stop.data(), nullptr};
      ::execve(sh.c_str(), argv, envp.data());
    } else {
      char* argv[] = {binary.data(), nullptr};
      ::execve(binary.c_str(), argv, envp.data());
    }
    ::_exit(127);
  }
  if (options.wait_ready && !wait_healthy())
    throw std::runtime_error("the service did not answer /health; stderr: " + stderr_text());
}

SidecarProcess::~SidecarProcess() {
  // Once wait_exit has reaped the child, its id may belong to another process, so a stored status
  // rules out the kill.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (owns_root_) platform::remove_all_quiet(root_);
}

Client SidecarProcess::client() const {
  Client c("127.0.0.1", port_);
  c.set_connection_timeout(10);
  c.set_read_timeout(30);
  c.set_write_timeout(30);
  return c;
}

bool SidecarProcess::wait_healthy(std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        auto c = client();
        // Replaces the client's 10 seconds, so that one slow connection attempt does not use up
        // much of the limit.
        c.set_connection_timeout(1);
        auto res = c.Get("/health");
        return res && res->status == 200;
      },
      limit);
}

bool SidecarProcess::wait_model_ready(std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        auto res = client().Get("/health");
        // A plain text match: it relies on the answer having no space after the colon.
        return res && res->status == 200 && res->body.find("\"model_ready\":true") != std::string::npos;
      },
      limit);
}

std::optional<int> SidecarProcess::wait_exit(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so repeated calls must answer from the stored status.
  if (status_) return status_;
  eventually(
      [&] {
        int st = 0;
        // With WNOHANG, waitpid gives 0 while the child runs, which keeps the polling going.
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // A child ended by SIGKILL (9) gives 128 + 9 = 137, as a shell would report it.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit);
  return status_;
}

std::optional<int> SidecarProcess::terminate(std::chrono::milliseconds limit) {
  if (!status_) ::kill(pid_, SIGTERM);
  return wait_exit(limit);
}

std::string SidecarProcess::stderr_text() const {
  std::ifstream in(root_ + "/stderr.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string raw_exchange(int port, const std::string& request, std::chrono::milliseconds limit,
                         bool until_close, bool* closed) {
  if (closed) *closed = false;
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // recv gives up after 100 ms, so the loop gets back to its deadline check even when the server
  // stays silent.
  timeval tv{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly close. A time-out or an interrupted call is no close and leads to another
    // round; other errors, such as a reset, count as closed.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      if (closed) *closed = true;
      break;
    }
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (until_close) continue;
    auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto cl = got.find("Content-Length: ");
      // The header must lie before the blank line, or the same words in a body would be taken for
      // it. Without the header, reading goes on until the close or the limit.
      if (cl != std::string::npos && cl < head_end) {
        std::size_t len = std::stoul(got.substr(cl + 16));
        // With the head ending at 100 and a length of 11, the answer is complete at 100 + 4 + 11 =
        // 115 bytes; the 4 are the blank line's.
        if (got.size() >= head_end + 4 + len) break;
      }
    }
  }
  ::close(fd);
  return got;
}

}  // namespace sidecar::e2e
