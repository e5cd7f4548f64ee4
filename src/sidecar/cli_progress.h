#pragma once
// What `sidecar redact` shows on standard error while it runs.
//
// Live (standard error is a terminal): one line per running file with its
// stage (read, OCR, detect, redact, check, seal, write) and page or chunk
// ticks, under it a bar of files done with the elapsed and estimated time,
// redrawn ten times a second; finished files scroll above that block. Plain
// (not a terminal): only the finished files, one line each. Quiet: nothing.
//
// Thread-safety: every member may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sidecar {

class CliProgress {
 public:
  enum class Style { quiet, plain, live };

  // `files`: how many files the bar counts; `slots`: files run at once.
  CliProgress(Style style, int files, int slots);
  ~CliProgress();  // clears the live block
  CliProgress(const CliProgress&) = delete;
  CliProgress& operator=(const CliProgress&) = delete;

  // Slot `slot` starts on the file shown as `name`.
  void begin(int slot, const std::string& name);

  // The running file's stage, with its ticks when it has them (a stage
  // without ticks clears them).
  void stage(int slot, std::string_view stage, std::optional<int> done = {}, std::optional<int> total = {});

  // Slot `slot` is done; `line` (one line, no newline) is printed above the
  // live block, also when quiet if it tells of an `error`. `counts` tells
  // whether it counts on the bar.
  void end(int slot, const std::string& line, bool counts = true, bool error = false);

  // A line that belongs to no slot (a skipped file), printed like end's.
  void note(const std::string& line);

  // Stops redrawing and clears the live block; later lines print plainly.
  void stop();

 private:
  struct Slot {
    bool busy = false;
    std::string name, stage;
    std::optional<int> done, total;
  };
  void redraw_locked();
  void clear_locked();
  void print_locked(const std::string& line, bool error = false);
  std::string bar_locked() const;

  Style style_;
  int files_;
  int finished_ = 0;
  std::vector<Slot> slots_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int drawn_ = 0;  // lines of the live block now on screen
  std::thread ticker_;
};

// "1.2 s", "3 min 04 s": a duration for people.
std::string human_seconds(double seconds);

}  // namespace sidecar
