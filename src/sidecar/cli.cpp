#include "sidecar/cli.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "engine/detect.h"
#include "engine/errors.h"
#include "engine/matcher.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "sidecar/budget.h"
#include "sidecar/cli_batch.h"
#include "sidecar/cli_child.h"
#include "sidecar/cli_options.h"
#include "sidecar/cli_progress.h"
#include "sidecar/config.h"
#include "sidecar/file_driver.h"
#include "sidecar/model_state.h"
#include "sidecar/staging.h"

namespace fs = std::filesystem;

namespace sidecar {
namespace {

// ------------------------------------------------------------ interruption

std::atomic<bool> g_interrupted{false};

// The ids of the child runs (cli_child.h), one per worker slot; 0 when none.
constexpr int kMaxSlots = 64;
std::atomic<int> g_child_pids[kMaxSlots];

// The first SIGINT or SIGTERM asks every running file to stop at its next
// tick (child runs get it from their worker); a second one ends the process,
// and its child runs, at once (a scratch directory left behind is removed by
// the next sweep of a service).
extern "C" void on_interrupt(int) {
  if (!g_interrupted.exchange(true)) return;
  for (std::atomic<int>& pid : g_child_pids)
    if (const int p = pid.load(); p > 0) ::kill(p, SIGINT);
  ::_exit(kExitInterrupted);
}

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

// ---------------------------------------------------------------- running

// A refusal of the driver as the outcome of a file: the leak-gate refusal is
// a withheld copy, every other refusal a failure with the service's message.
void refused(const HttpError& e, Outcome& out) {
  const Json& d = e.detail();
  if (d.is_object() && d.contains("leaks")) {
    out.status = Status::withheld;
    out.message = d.value("error", "leak gate failed");
    for (const Json& l : d["leaks"]) out.leaks.push_back(l.is_string() ? l.get<std::string>() : l.dump());
    return;
  }
  out.status = Status::failed;
  if (d.is_string())
    out.message = d.get<std::string>();
  else if (d.is_object() && d.contains("error"))
    out.message = d.value("error", "") + (d.contains("detail") ? " (" + d["detail"].dump() + ")" : "");
  else
    out.message = d.dump();
}

// The stage names people see, from the driver's stage ticks.
class StageView {
 public:
  // With `lines`, stages go to standard error as progress lines for a parent.
  StageView(CliProgress& progress, int slot, bool lines) : progress_(progress), slot_(slot), lines_(lines) {}

  void operator()(std::string_view stage, std::string_view detail, std::optional<std::string_view> phase,
                  std::optional<int> done, std::optional<int> total) {
    if (g_interrupted.load()) throw engine::JobCancelled();
    std::string shown;
    if (phase) {
      if (*phase == "pages") shown = ocr_ ? "OCR page" : "read page";
      else if (*phase == "chunks") shown = "detect chunk";
      else if (*phase == "seal") shown = "seal page";
      else shown = std::string(*phase);  // "check"
    } else if (stage == "ocr") {
      ocr_ = ocr_ || detail == kReadPixelsDetail || detail.find("OCR") != std::string_view::npos;
      shown = ocr_ ? "OCR" : "read";
    } else if (stage == "save") {
      shown = "write";
    } else if (stage == "warmup") {
      shown = "model";
    } else {
      shown = std::string(stage);  // "queued", "detect", "redact"
    }
    if (lines_)
      std::fputs(progress_line(shown, done, total).c_str(), stderr);
    else
      progress_.stage(slot_, shown, done, total);
  }

 private:
  CliProgress& progress_;
  int slot_;
  bool lines_;
  bool ocr_ = false;
};

std::string read_all(std::istream& in) {
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads a file as an upload is read: over the limit of its kind, the
// service's message and nothing read.
std::optional<std::string> read_input(const Input& in, const std::string& name, Outcome& out) {
  const long long limit = upload_limit(name);
  if (in.path == "-") {
    std::string data = read_all(std::cin);
    if (static_cast<long long>(data.size()) > limit) {
      out.message = over_limit_message(limit);
      return std::nullopt;
    }
    return data;
  }
  struct stat st {};
  if (::stat(in.path.c_str(), &st) != 0) {
    out.message = std::string("cannot read it: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (st.st_size > limit) {
    out.message = over_limit_message(limit);
    return std::nullopt;
  }
  std::ifstream f(in.path, std::ios::binary);
  if (!f) {
    out.message = std::string("cannot read it: ") + std::strerror(errno);
    return std::nullopt;
  }
  return read_all(f);
}

// Runs one file through the driver.
Outcome run_file(const RunContext& ctx, const CliOptions& o, const ItemsAmend& amend, const Input& in,
                 const StageFn& stage) {
  const auto t0 = std::chrono::steady_clock::now();
  Outcome out;
  const std::string name = in.path == "-" ? "stdin.txt" : detail::safe_name(fs::path(in.path).filename().string());
  out.kind = file_kind(name);
  // A folder of --out made for this file, removed again when it stays empty.
  std::string made_dir;
  try {
    std::optional<std::string> data = read_input(in, name, out);
    if (!data) {
      out.status = Status::failed;
    } else {
      const bool writes = !o.list && in.path != "-";
      if (writes && !platform::is_dir(in.out_dir)) {
        made_dir = in.out_dir;
        fs::create_directories(in.out_dir);
      }
      FileRequest rq{std::move(*data), name, o.mode, o.items, o.gate, o.skip, amend};
      const Json r = do_redact_file(ctx, rq, writes ? Destination::folder(in.out_dir) : Destination::none(), stage);
      out.gate = r.value("gate", Json::object());
      for (const Json& v : r.value("values", Json::array()))
        if (v.value("count", 0) > 0) out.values.push_back(v);
      if (!out.gate.value("ok", false)) {
        // The survivor check of a text copy: the copy was held back.
        out.status = Status::withheld;
        out.message = "a value survived the redaction \u2014 copy withheld";
        for (const Json& l : out.gate.value("leaks", Json::array())) out.leaks.push_back(l.get<std::string>());
      } else if (r.contains("saved_path")) {
        out.status = Status::delivered;
        out.output = r["saved_path"].get<std::string>();
      } else if (o.list) {
        out.status = Status::listed;
      } else if (in.path == "-") {
        out.status = Status::delivered;
        out.redacted = r.value("redacted", "");
      } else {
        out.status = Status::clean;
      }
    }
  } catch (const engine::JobCancelled&) {
    out.status = Status::cancelled;
  } catch (const HttpError& e) {
    refused(e, out);
  } catch (const ModelNotReady& e) {
    out.status = Status::failed;
    out.message = e.what();
  } catch (const std::exception& e) {
    out.status = Status::failed;
    out.message = std::string(INTERNAL_MSG) + " (" + current_failure_kind() + ")";
  }
  engine::forget_document();
  // A run that a stop cut short is cancelled, whatever failure the stop caused
  // (a tesseract child ended by the same Ctrl-C, say).
  if (g_interrupted.load() && out.status == Status::failed) out.status = Status::cancelled;
  if (!made_dir.empty()) {
    std::error_code ec;
    fs::remove(made_dir, ec);  // only when empty
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

// The command line of a child run of `in`: this program with the options of
// this run, for the one file.
std::vector<std::string> child_argv(const CliOptions& o, const Input& in) {
  std::vector<std::string> a = {platform::executable_path(), "redact", "--json", "--quiet", "--progress-lines",
                                "--jobs", "1", "--mode", o.mode};
  if (o.gate) a.push_back("--gate");
  if (!o.items_file.empty()) a.insert(a.end(), {"--items", o.items_file});
  if (!o.skip.empty()) {
    std::string skip;
    for (const std::string& t : o.skip) skip += (skip.empty() ? "" : ",") + t;
    a.insert(a.end(), {"--skip", skip});
  }
  // The type is always a type name, so "VALUE:TYPE" splits back the same.
  for (const auto& [value, type] : o.add) a.insert(a.end(), {"--add", value + ":" + type});
  for (const std::string& k : o.keep) a.insert(a.end(), {"--keep", k});
  if (o.list)
    a.push_back("--list");
  else
    a.insert(a.end(), {"--out", in.out_dir});
  a.insert(a.end(), {"--", in.path});
  return a;
}

// Runs `in` in a child process (cli_child.h), holding its memory estimate in
// this process's budget meanwhile, so that the runs of both stay within it.
Outcome run_file_in_child(RunBudget& budget, const CliOptions& o, const Input& in, int slot, CliProgress& progress) {
  const auto t0 = std::chrono::steady_clock::now();
  Outcome out;
  out.kind = file_kind(in.path);
  std::error_code ec;
  const long long size = static_cast<long long>(fs::file_size(in.path, ec));
  const RunBudget::Reservation held = budget.reserve(ec ? 0 : pdf_run_estimate(size),
                                                     [&] { progress.stage(slot, "queued"); });
  std::string made_dir;
  if (!o.list && !platform::is_dir(in.out_dir)) {
    made_dir = in.out_dir;
    fs::create_directories(in.out_dir, ec);
  }
  try {
    const ChildRun r = run_child(
        child_argv(o, in),
        [&](const std::string& stage, std::optional<int> done, std::optional<int> total) {
          progress.stage(slot, stage, done, total);
        },
        g_interrupted, g_child_pids[slot]);
    if (r.report) {
      const Json& j = *r.report;
      out.status = status_of(j.value("status", ""));
      if (j.contains("output") && j["output"].is_string()) out.output = j["output"].get<std::string>();
      out.values = j.value("values", Json::array());
      out.gate = j.value("gate", Json());
      for (const Json& l : j.value("leaks", Json::array())) out.leaks.push_back(l.get<std::string>());
      if (const Json errors = j.value("errors", Json::array()); !errors.empty()) out.message = errors[0].get<std::string>();
      if (out.status == Status::withheld) out.message = "leak gate failed \u2014 output withheld";
    } else {
      out.status = r.exit_status == kExitInterrupted ? Status::cancelled : Status::failed;
      out.message = INTERNAL_MSG;
    }
  } catch (const std::system_error& e) {
    out.status = Status::failed;
    out.message = std::string("cannot start a run for it: ") + e.what();
  }
  if (g_interrupted.load() && out.status == Status::failed) out.status = Status::cancelled;
  if (!made_dir.empty()) fs::remove(made_dir, ec);  // only when empty
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

// ------------------------------------------------------------- scheduling

// Hands out the files to run, PDFs first: they take longest. PDF runs in this
// process hold its PDF lock for their whole run, so unless PDFs run in child
// processes (`pdf_children`), a PDF is handed out only while no other one
// runs; the other workers take text and .docx files meanwhile, and wait for
// the lock only when nothing else is left.
class Dispatcher {
 public:
  Dispatcher(const std::vector<Input>& inputs, bool pdf_children) : pdf_children_(pdf_children) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!inputs[i].skip_reason.empty()) continue;
      (file_kind(inputs[i].path) == "pdf" ? pdfs_ : others_).push_back(i);
    }
  }

  // The next input's index, or nullopt when none is left (or a stop came).
  std::optional<std::size_t> next(bool& is_pdf) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (g_interrupted.load()) return std::nullopt;
      if (!pdfs_.empty() && (pdf_children_ || !pdf_running_)) {
        pdf_running_ = !pdf_children_;
        is_pdf = true;
        return take(pdfs_);
      }
      if (!others_.empty()) {
        is_pdf = false;
        return take(others_);
      }
      if (pdfs_.empty()) return std::nullopt;
      freed_.wait_for(lock, std::chrono::milliseconds(200));
    }
  }

  void done(bool is_pdf) {
    if (!is_pdf) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pdf_running_ = false;
    }
    freed_.notify_all();
  }

 private:
  static std::size_t take(std::deque<std::size_t>& q) {
    const std::size_t i = q.front();
    q.pop_front();
    return i;
  }
  std::mutex mu_;
  std::condition_variable freed_;
  std::deque<std::size_t> pdfs_, others_;
  bool pdf_children_;
  bool pdf_running_ = false;
};

int exit_status(const Tally& t) {
  if (g_interrupted.load()) return kExitInterrupted;
  if (t.files.count(Status::failed)) return kExitFailed;
  if (t.files.count(Status::withheld)) return kExitWithheld;
  return kExitDelivered;
}

// The detectors the service loads at start-up: the built-in tagger and, when
// one is given, the student model.
StudentHandles load_detectors_now() {
  const engine::Detectors d = engine::load_detectors();
  return StudentHandles{d.student.model, d.student.tok, d.tagger};
}

}  // namespace

int redact_command(const std::vector<std::string>& args) {
  ParsedCli parsed = parse_cli(args);
  if (!parsed.options) return parsed.exit_status;
  const CliOptions& o = *parsed.options;
  install_interrupt_handlers();
  const auto t0 = std::chrono::steady_clock::now();

  // The service's environment: packaged mode's settings, and the leak gate.
  const Packaging packaging = detect_packaging(platform::executable_path());
  if (packaging.packaged) prepare_packaged_env(packaging.resource_dir);
  if (o.gate) ::setenv("PII_LEAK_GATE", "1", 1);

  if (!o.out_dir.empty()) {
    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    if (!platform::is_dir(o.out_dir)) {
      std::fprintf(stderr, "sidecar redact: --out %s is not a folder that can be made\n", o.out_dir.c_str());
      return kExitUsage;
    }
  }
  const std::vector<Input> inputs = gather_inputs(o);

  // Fresh detection needs the model; it loads here, once, before any file.
  ModelState model(load_detectors_now, [] { return false; });
  if (!o.items) {
    model.load_model();
    if (!model.ready()) {
      std::fprintf(stderr, "sidecar redact: %s\n", model.err().value_or("the model could not be loaded").c_str());
      return kExitFailed;
    }
  }
  RunBudget budget;
  const RunContext ctx{model, budget, ""};
  const ItemsAmend amend = amend_items(o.add, o.keep);

  int to_run = 0;
  for (const Input& in : inputs) to_run += in.skip_reason.empty() ? 1 : 0;
  const int workers = std::max(1, std::min({o.jobs, to_run, kMaxSlots}));
  const bool pdf_children = workers > 1;
  // Each child's tesseract reads share the cores with the other jobs (the
  // count of reads changes no result, only how many run at once).
  if (pdf_children && platform::env_or("PII_CHECK_WORKERS", "").empty()) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ::setenv("PII_CHECK_WORKERS", std::to_string(std::max(1, cores / workers)).c_str(), 1);
  }
  const bool live = !o.quiet && ::isatty(STDERR_FILENO) && platform::env_or("TERM", "") != "dumb";
  CliProgress progress(o.quiet ? CliProgress::Style::quiet : live ? CliProgress::Style::live : CliProgress::Style::plain,
                       to_run, workers);

  std::mutex report_mu;  // standard output and the tally
  Tally tally;
  auto report = [&](const Input& in, const Outcome& r) {
    std::lock_guard<std::mutex> lock(report_mu);
    ++tally.files[r.status];
    for (const Json& v : r.values) tally.hidden[v.value("type", "")] += v.value("count", 0);
    if (o.json) {
      std::cout << outcome_json(in, r).dump() << "\n" << std::flush;
    } else if (o.list && r.status == Status::listed) {
      std::cout << listing(in, r) << std::flush;
    } else if (in.path == "-" && r.status == Status::delivered) {
      std::cout << r.redacted << std::flush;
    }
  };

  for (const Input& in : inputs) {
    if (in.skip_reason.empty()) continue;
    Outcome r;
    r.status = Status::skipped;
    r.kind = file_kind(in.path);
    r.message = in.skip_reason;
    report(in, r);
    progress.note(finished_line(in, r));
  }

  Dispatcher dispatcher(inputs, pdf_children);
  std::vector<std::thread> pool;
  for (int slot = 0; slot < workers; ++slot)
    pool.emplace_back([&, slot] {
      bool is_pdf = false;
      while (std::optional<std::size_t> i = dispatcher.next(is_pdf)) {
        const Input& in = inputs[*i];
        progress.begin(slot, shown_path(in));
        StageView view(progress, slot, o.progress_lines);
        const Outcome r = is_pdf && pdf_children ? run_file_in_child(budget, o, in, slot, progress)
                                                 : run_file(ctx, o, amend, in, std::ref(view));
        dispatcher.done(is_pdf);
        report(in, r);
        progress.end(slot, finished_line(in, r), r.status != Status::cancelled,
                     r.status == Status::failed || r.status == Status::withheld);
      }
    });
  for (std::thread& t : pool) t.join();
  progress.stop();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!o.quiet) {
    if (g_interrupted.load()) std::fprintf(stderr, "Interrupted: running files stopped, nothing partial written.\n");
    std::fprintf(stderr, "%s\n", summary(tally, o.list, seconds).c_str());
  }
  return exit_status(tally);
}

}  // namespace sidecar
