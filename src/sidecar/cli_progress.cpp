/*
 * Draws a block of status lines at the bottom of the terminal and prints finished lines above it.
 * Worker calls to begin and stage only change their slot under mu_; in live style a ticker thread
 * turns the slots into text every kRedraw, while end and note print at once. The functions ending
 * in _locked expect the caller to hold mu_. drawn_ ties erasing to drawing: it must equal the
 * number of lines on screen, or the cursor would move to the wrong place.
 */
#include "sidecar/cli_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/unicode.h"

namespace sidecar {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

int terminal_width() {
  winsize ws{};
  // Asked again on every redraw, so a resized window is picked up; 80 serves when the call fails
  // or reports no columns.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// `s` cut to `width` code points, so that a line never wraps and the block's
// height stays what the cursor moves count on.
std::string fit(const std::string& s, int width) {
  const std::u32string u = platform::to_u32(s);
  // The last column stays free: at width 80, 79 code points pass unchanged, while 80 or more
  // become 78 and an ellipsis.
  if (static_cast<int>(u.size()) < width) return s;
  return platform::to_utf8(std::u32string_view(u).substr(0, static_cast<std::size_t>(std::max(width - 2, 1)))) +
         "\u2026";
}

std::string clock_text(double seconds) {
  // Rounds to the nearest second, so 59.6 shows as "1:00"; minutes are not carried into hours, so
  // 3600 shows as "60:00".
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

std::string human_seconds(double seconds) {
  char buf[48];
  if (seconds < 60)
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  else
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", static_cast<long>(seconds) / 60, static_cast<long>(seconds) % 60);
  return buf;
}

CliProgress::CliProgress(Style style, int files, int slots)
    : style_(style), files_(files), slots_(static_cast<std::size_t>(std::max(slots, 1))) {
  if (style_ != Style::live) return;
  ticker_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      redraw_locked();
      // Waiting releases mu_, which lets workers update their slots between two redraws; stop
      // wakes it early.
      wake_.wait_for(lock, kRedraw);
    }
  });
}

CliProgress::~CliProgress() { stop(); }

void CliProgress::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    clear_locked();
  }
  // The lock has to be released before the join, because the ticker needs mu_ to leave its wait
  // and see stopping_. A later call, such as the destructor's after an explicit stop, returns at
  // the check above.
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::fflush(stderr);
}

void CliProgress::begin(int slot, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  // `slot` is not range-checked and must be below the slot count given to the constructor.
  slots_[static_cast<std::size_t>(slot)] = Slot{true, name, "start", {}, {}};
}

void CliProgress::stage(int slot, std::string_view stage, std::optional<int> done, std::optional<int> total) {
  std::lock_guard<std::mutex> lock(mu_);
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.stage = stage;
  s.done = done;
  s.total = total;
}

void CliProgress::end(int slot, const std::string& line, bool counts, bool error) {
  std::lock_guard<std::mutex> lock(mu_);
  // Freed before printing, so the redraw inside print_locked no longer shows this file.
  slots_[static_cast<std::size_t>(slot)] = Slot{};
  if (counts) ++finished_;
  print_locked(line, error);
}

void CliProgress::note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  print_locked(line);
}

void CliProgress::print_locked(const std::string& line, bool error) {
  if (style_ == Style::quiet && !error) return;
  // Erasing first puts the line where the block began, and the block is then drawn again below it.
  clear_locked();
  std::fprintf(stderr, "%s\n", line.c_str());
  if (style_ == Style::live && !stopping_) redraw_locked();
  std::fflush(stderr);
}

std::string CliProgress::bar_locked() const {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Integer division rounds down: 3 of 8 files fill 3 * 24 / 8 = 9 cells. With no files the bar is
  // full, which also avoids dividing by zero.
  const int filled = files_ > 0 ? finished_ * kBarWidth / files_ : kBarWidth;
  std::string bar = "[";
  for (int i = 0; i < kBarWidth; ++i) bar += i < filled ? "\u2588" : "\u00b7";
  bar += "] " + std::to_string(finished_) + "/" + std::to_string(files_) + " files  " + clock_text(elapsed) +
         " elapsed";
  // The estimate uses the average time per finished file: 3 of 8 done in 30 s gives 10 * 5 = 50 s
  // left.
  if (finished_ > 0 && finished_ < files_)
    bar += "  ~" + clock_text(elapsed / finished_ * (files_ - finished_)) + " left";
  return bar;
}

void CliProgress::redraw_locked() {
  if (style_ != Style::live || stopping_) return;
  const int width = terminal_width();
  std::string out;
  if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "F";  // to the block's first line
  int lines = 0;
  for (const Slot& s : slots_) {
    if (!s.busy) continue;
    std::string line = "  " + s.name + "  " + s.stage;
    if (s.done && s.total && *s.total > 0) line += " " + std::to_string(*s.done) + "/" + std::to_string(*s.total);
    out += "\x1b[2K" + fit(line, width) + "\n";
    ++lines;
  }
  // The closing escape erases everything below the bar, which removes leftover lines when fewer
  // slots are busy than at the last redraw.
  out += "\x1b[2K" + fit(bar_locked(), width) + "\n\x1b[J";
  drawn_ = lines + 1;
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void CliProgress::clear_locked() {
  if (style_ != Style::live || drawn_ == 0) return;
  std::fprintf(stderr, "\x1b[%dF\x1b[J", drawn_);
  drawn_ = 0;
}

}  // namespace sidecar
