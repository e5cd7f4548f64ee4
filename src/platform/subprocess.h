#pragma once
// Child processes with captured output and a time limit.
//
// A program is started directly (no shell; found on PATH when its name has no
// slash), fed `input` on its standard input, and its standard output and
// standard error are collected in memory. When the time limit passes, the child
// is killed (SIGKILL) and reaped before run_process returns; a child is never
// left behind, whatever way run_process is left. Safe to call from several
// threads at once: every descriptor it opens is close-on-exec, so one call's
// pipes never leak into another call's child.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// The program could not be started (missing, not executable, no resources).
// what() is the system's error text followed by the program name, e.g.
// "No such file or directory: 'tesseract'"; error() is the errno value.
class SpawnError : public std::runtime_error {
 public:
  SpawnError(int err, const std::string& program);
  int error() const { return error_; }

 private:
  int error_;
};

struct ProcessOptions {
  // Extra environment entries, set over a copy of this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Wall-clock limit for the whole run; none waits for as long as it takes.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
  // The exit status of a normal exit; -1 when the child ended by a signal.
  int exit_code = 0;
  int signal = 0;          // the signal that ended the child, 0 for a normal exit
  bool timed_out = false;  // the limit passed and the child was killed
  std::string out;         // everything it wrote to standard output
  std::string err;         // everything it wrote to standard error
  int pid = 0;             // its process id (already reaped)
};

// Runs argv[0] with the arguments argv[1..]. Throws SpawnError when the
// program cannot be started and std::system_error when a pipe cannot be made
// or read; throws std::invalid_argument for an empty argv. A child that stops
// reading its input early is not an error: the rest of the input is dropped.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input = {},
                          const ProcessOptions& options = {});

}  // namespace platform
