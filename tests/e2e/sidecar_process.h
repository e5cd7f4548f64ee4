#pragma once
// The real service binary, started for one test on a free loopback port.
//
//   SidecarProcess svc({.env = {{"QUORV_SIDECAR_TOKEN", "t"}}, .packaged = true});
//   auto res = svc.client().Get("/health");
//   EXPECT_EQ(svc.terminate(), 0);
//
// Each process gets its own scratch root with home/, tmp/ and app/ folders:
// HOME, TMPDIR and PII_APP_DIR point there unless the options say otherwise,
// so nothing outside the root is touched. Standard error is collected in a
// file. The destructor kills a process that is still running.
#include "http_client.h"
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sidecar::e2e {

struct Options {
  // Extra variables; nullopt removes one of the defaults (HOME, TMPDIR,
  // PII_APP_DIR, SIDECAR_PORT, PATH).
  std::map<std::string, std::optional<std::string>> env;
  // Run a copy of the binary from <root>/pkg/bin beside <root>/pkg/share/sidecar.
  bool packaged = false;
  // Wait for GET /health to answer before the constructor returns.
  bool wait_ready = true;
  // Use this scratch root (made by the caller) instead of a fresh one.
  std::string root;
  // Start the binary through `/bin/sh -c <shell>` with $0 = the binary and
  // $1 = <root>/stop instead of directly; pid() is then the shell's.
  std::string shell;
};

// A free TCP port on 127.0.0.1 at the time of asking.
int free_port();

// The built service binary.
std::string sidecar_binary();

class SidecarProcess {
 public:
  explicit SidecarProcess(Options options = {});
  ~SidecarProcess();
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string tmp() const { return root_ + "/tmp"; }
  std::string app() const { return root_ + "/app"; }
  // The time the process was started.
  std::chrono::steady_clock::time_point started() const { return started_; }

  // A client for 127.0.0.1:port with generous time-outs.
  Client client() const;

  // Polls GET /health until it answers 200; false after `limit`.
  bool wait_healthy(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Polls GET /health until it reports model_ready true; false after `limit`
  // (generous: a busy machine slows the load).
  bool wait_model_ready(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // Polls for the process's end; its exit status (128 + signal when killed
  // by a signal), or nullopt when it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

  // Sends SIGTERM and waits for the end; the exit status, nullopt on time-out.
  std::optional<int> terminate(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Everything the process wrote to standard error so far.
  std::string stderr_text() const;

 private:
  bool owns_root_ = false;
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point started_;
};

// A TCP connection to 127.0.0.1:port (the caller closes it); -1 when it
// cannot be made.
int connect_loopback(int port);

// Sends `request` (raw bytes) to 127.0.0.1:port and reads the answer until the
// server closes the connection, a complete answer with a Content-Length has
// arrived (unless `until_close`), or `limit` passes. `*closed` tells whether
// the server closed the connection.
std::string raw_exchange(int port, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(10),
                         bool until_close = false, bool* closed = nullptr);

// A Host header line for `svc`, as raw requests need it.
inline std::string host_line(const SidecarProcess& svc) {
  return "Host: 127.0.0.1:" + std::to_string(svc.port()) + "\r\n";
}

// The status code of a raw answer, 0 when there is none.
inline int status_of(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The body of a raw answer.
inline std::string body_of(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Whether a process with this id exists (a zombie counts).
bool process_exists(pid_t pid);

// Polls `cond` every 50 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace sidecar::e2e
