#pragma once
// One file of `sidecar redact` run in a child process of the same program.
//
// A PDF run holds the PDF lock of its process for the whole run, so PDFs in
// one process run one at a time. With --jobs above 1 the command runs each PDF
// in a child `sidecar redact --json --progress-lines ... FILE` instead, each
// with its own PDF library and lock; the child runs the same driver, so its
// copy is the same. The child reports its stages on standard error as
// progress lines and its outcome as one JSON line on standard output.
//
// Thread-safety: run_child may run on several threads at once.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/http.h"

namespace sidecar {

// A progress line: kProgressMark, the stage, a tab, done, a tab, total (both
// empty when the stage has no ticks), a newline.
inline constexpr char kProgressMark = '\x1f';
std::string progress_line(std::string_view stage, std::optional<int> done, std::optional<int> total);

using ChildStage = std::function<void(const std::string& stage, std::optional<int> done, std::optional<int> total)>;

struct ChildRun {
  int exit_status = -1;        // 128 + the signal when one ended it
  std::optional<Json> report;  // the last JSON line of its standard output
  std::string err;             // its standard error, progress lines left out
};

// Runs argv (argv[0] a path) in a process group of its own, so that a Ctrl-C
// on the terminal reaches only this process, which passes it on: once `stop`
// is true the child is sent one SIGINT and finishes its own way out. Calls
// `on_stage` for each progress line. `pid` holds the child's id while it runs
// (0 otherwise), for a last-resort kill. Throws std::system_error when the
// child cannot be started.
ChildRun run_child(const std::vector<std::string>& argv, const ChildStage& on_stage, const std::atomic<bool>& stop,
                   std::atomic<int>& pid);

}  // namespace sidecar
