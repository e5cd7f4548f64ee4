#pragma once
// The student model's state as the service sees it: whether it is loaded, why
// the last load failed, and the handles, shared by every thread.
//
// Thread-safety: every member function may be called from any thread. The
// handles are used only while holding model_lock(). A successful load
// publishes the handles before `ready`, so a reader that sees ready() true
// also sees both handles; once ready() is true the state never changes again.
// Only one load runs at a time: the first at start-up, later ones only through
// reload() after a failure.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/tagger.h"

namespace sidecar {

// The failure kind of a model that this engine cannot load at all (no model
// runtime built in). Its class name is what /health reports.
class ModelUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The model is not ready and no load is in flight to make it so; the message
// is the load error meant for the user, or "model still loading". Routes and
// the job thread answer it with 503.
class ModelNotReady : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The loaded detectors: the student model and its tokenizer (opaque to the
// service, null when no student model runs) and the built-in tagger (null
// when switched off).
struct StudentHandles {
  std::shared_ptr<void> model;
  std::shared_ptr<void> tok;
  std::shared_ptr<const engine::Tagger> tagger;
};

// The loader seam: load_student gives the handles or throws; warm pays the
// on-device OCR's start-up cost and answers whether it worked.
using StudentLoader = std::function<StudentHandles()>;
using OcrWarmer = std::function<bool()>;

// Defaults until the model runtime and on-device OCR are wired in:
// default_load_student throws ModelUnavailable; default_warm returns false.
StudentHandles default_load_student();
bool default_warm();

// A manual-reset event: set() wakes every waiter; clear() re-arms it.
class Event {
 public:
  void set();
  void clear();
  // True when the event was set within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The stage callback of a job, called as progress("warmup", "") while a job
// waits; it may throw (engine::JobCancelled) to stop the wait.
using WaitProgress = std::function<void(std::string_view stage, std::string_view detail)>;

class ModelState {
 public:
  explicit ModelState(StudentLoader load_student = default_load_student,
                      OcrWarmer warm = default_warm);
  ModelState(const ModelState&) = delete;
  ModelState& operator=(const ModelState&) = delete;

  bool ready() const { return ready_.load(std::memory_order_acquire); }
  bool loading() const { return loading_.load(std::memory_order_acquire); }
  // The user-facing reason of the last failed load.
  std::optional<std::string> err() const;
  // The handles; both null until ready().
  StudentHandles handles() const;

  // Held for every use of the handles.
  std::mutex& model_lock() { return model_lock_; }

  // Starts load_model() on a detached background thread. The state must
  // outlive the thread (the service's state lives until the process ends).
  void start_load();

  // Starts warm_vision() on a detached background thread.
  void start_warmup();

  // The reload decision: when neither ready nor loading, marks a load in
  // flight and starts it; answers whether it did.
  bool reload();

  // Throws ModelNotReady with err() (or "model still loading") unless ready().
  void require_ready() const;

  // Returns once ready(); throws ModelNotReady with err() (or "model still
  // loading") when no load is in flight and the model is not ready. Calls
  // progress("warmup", "") before each wait of at most 0.5 s; whatever it
  // throws passes through.
  void wait_for_model(const WaitProgress& progress);

  // One load attempt, on the calling thread: calls load_student, publishes the
  // handles or the error, then marks the attempt settled.
  void load_model();

  // Calls warm once, ignoring every failure.
  void warm_vision();

 private:
  // Records a failed load of failure kind `kind` and marks it settled.
  void settle_failed(const std::string& kind);

  StudentLoader load_student_;
  OcrWarmer warm_;

  std::atomic<bool> ready_{false};
  std::atomic<bool> loading_{true};
  mutable std::mutex state_mu_;  // err_ and the handles; never held across calls
  std::optional<std::string> err_;
  StudentHandles handles_;

  std::mutex model_lock_;
  std::mutex reload_lock_;
  Event model_settled_;
};

}  // namespace sidecar
