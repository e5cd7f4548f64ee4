#include "sidecar/startup.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/detect.h"
#include "engine/pdf/vision_ocr.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "sidecar/config.h"
#include "sidecar/http_server.h"
#include "sidecar/service.h"
#include "sidecar/workdir.h"

namespace fs = std::filesystem;

namespace sidecar {
namespace {

// The model loader and OCR warm-up the service runs: the built-in tagger and,
// when one is given, the student model on the llama.cpp runtime; and the
// on-device OCR.
StudentHandles load_student_handles() {
  const engine::Detectors d = engine::load_detectors();
  return StudentHandles{d.student.model, d.student.tok, d.tagger};
}
const StudentLoader kLoadStudent = load_student_handles;
const OcrWarmer kWarm = [] { return engine::pdf::vision_ocr::warm(); };

constexpr auto kParentPoll = std::chrono::seconds(2);
// How long an orderly stop waits for requests and jobs in progress to notice
// the stop at their next tick, before the cache is wiped regardless.
constexpr auto kStopGrace = std::chrono::seconds(4);

// Set once SIGTERM or SIGINT arrived; the waiting thread stops the server as
// soon as it runs (a signal during start-up stops it before serving).
std::atomic<bool> g_stop_requested{false};

// On SIGTERM or SIGINT: no new connection is taken, and every job and
// request in progress is cancelled at its next tick.
void start_signal_thread(sigset_t signals, Service& svc) {
  std::thread([signals, &svc] {
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    g_stop_requested.store(true);
    svc.jobs.stopping.store(true);
    while (!svc.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    svc.http.stop();
  }).detach();
}

// After the server stopped accepting: waits, within kStopGrace in all, for
// the requests in progress and the job threads; what still runs then is cut
// off by the process's end, and the cache and every scratch directory still
// registered (a run that did not stop in time) are wiped either way.
void finish_work(Service& svc) {
  svc.jobs.stopping.store(true);
  const auto until = std::chrono::steady_clock::now() + kStopGrace;
  svc.http.drain(kStopGrace);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  wait_for_job_threads(svc.jobs, std::max(left, std::chrono::milliseconds(0)));
  detail::shred_all_workdirs();
}

// Ends the process at once, with status 0 and no clean-up, when the desktop
// application that started us is gone: our parent id changed (we were
// re-parented) or is 1. The variable's value is never compared.
void watch_parent() {
  if (platform::env_or("QUORV_PARENT_PID", "").empty()) return;
  const int recorded = platform::parent_pid();
  std::thread([recorded] {
    platform::set_thread_name("quorv-parent-watch");
    for (;;) {
      std::this_thread::sleep_for(kParentPoll);
      const int now = platform::parent_pid();
      if (now != recorded || now == 1) platform::exit_now(0);
    }
  }).detach();
}

// Step 6: a fresh private cache with its staging folder.
void wipe_cache(const Config& cfg) {
  platform::remove_all_quiet(cfg.CACHE_DIR);
  platform::make_dirs(cfg.CACHE_DIR, 0700);
  platform::make_dirs(cfg.STAGED_DIR, 0700);
}

// Step 8: when APP_DIR was moved elsewhere, the default directory's cache may
// still hold staged copies of an older run.
void legacy_cleanup(const Config& cfg) {
  const std::string def = default_app_dir();
  if (platform::real_path(cfg.APP_DIR) != platform::real_path(def))
    platform::remove_all_quiet((fs::path(def) / "cache").string());
}

}  // namespace

int run_service() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the process
  // Every descriptor the system allows: the connection cap is sized from it,
  // leaving room for documents, OCR children and PDFium.
  raise_descriptor_limit();

  // 1. Packaged-mode environment, before any component reads its settings.
  const Packaging packaging = detect_packaging(platform::executable_path());
  if (packaging.packaged) prepare_packaged_env(packaging.resource_dir);

  // 2. Configuration.
  Config cfg;
  try {
    cfg = read_config(packaging);
  } catch (const StartupError& e) {
    std::fprintf(stderr, "[sidecar] cannot start: %s\n", e.what());
    return 2;
  }

  // 3-4. The HTTP application with its filters and routes; the model state.
  // Never destroyed: detached threads refer to it until the process ends.
  auto* svc = new Service(cfg, kLoadStudent, kWarm);
  build_http(*svc);
  start_signal_thread(signals, *svc);

  // 5. Model load and OCR warm-up, in the background.
  svc->model.start_load();
  svc->model.start_warmup();

  // 6. Cache wipe and staging folders.
  try {
    wipe_cache(svc->cfg);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[sidecar] cannot start: cannot create the cache folder %s (%s)\n",
                 svc->cfg.CACHE_DIR.c_str(), e.code().message().c_str());
    return 1;
  }

  // 7. From here on every orderly way out removes the cache again.
  struct CacheRemover {
    std::string dir;
    ~CacheRemover() { platform::remove_all_quiet(dir); }
  } remove_cache_on_exit{svc->cfg.CACHE_DIR};

  // 8. Legacy clean-up.
  legacy_cleanup(svc->cfg);

  // 9. Scratch directories stranded by killed processes.
  detail::sweep_stale_workdirs();

  // 10. Settings of the job table.
  svc->cfg.PREVIEW_HOLD_BUDGET =
      detail::env_int("PII_PREVIEW_HOLD_BUDGET", DEFAULT_PREVIEW_HOLD_BUDGET);

  // 11. Parent watch, then serve on the loopback address only.
  watch_parent();
  if (!svc->http.bind_loopback(svc->cfg.PORT)) {
    std::fprintf(stderr, "[sidecar] cannot start: cannot listen on 127.0.0.1:%d\n",
                 svc->cfg.PORT);
    return 1;
  }
  if (!g_stop_requested.load()) svc->http.listen_after_bind();
  finish_work(*svc);
  return 0;
}

}  // namespace sidecar
