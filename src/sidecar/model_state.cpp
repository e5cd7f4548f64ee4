#include "sidecar/model_state.h"

#include <thread>

#include "sidecar/http.h"  // failure logging

namespace sidecar {

StudentHandles default_load_student() {
  throw ModelUnavailable("this engine was built without the on-device model runtime");
}

bool default_warm() { return false; }

void Event::set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mu_);
  set_ = false;
}

bool Event::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return set_; });
}

ModelState::ModelState(StudentLoader load_student, OcrWarmer warm)
    : load_student_(std::move(load_student)), warm_(std::move(warm)) {}

std::optional<std::string> ModelState::err() const {
  std::lock_guard lock(state_mu_);
  return err_;
}

StudentHandles ModelState::handles() const {
  std::lock_guard lock(state_mu_);
  return handles_;
}

void ModelState::start_load() {
  try {
    std::thread([this] { load_model(); }).detach();
  } catch (...) {
    // No thread, no load: settle as a failed load so nobody waits for it.
    log_current_failure("the on-device model could not be loaded");
    settle_failed(current_failure_kind());
  }
}

void ModelState::settle_failed(const std::string& kind) {
  {
    std::lock_guard lock(state_mu_);
    // Only the kind reaches the user: a failure's message may hold a path.
    err_ = "the on-device model could not be loaded (" + kind + ")";
  }
  loading_.store(false, std::memory_order_release);
  model_settled_.set();
}

void ModelState::start_warmup() {
  try {
    std::thread([this] { warm_vision(); }).detach();
  } catch (...) {
    // The warm-up is optional: without it the first page just pays the cost.
  }
}

void ModelState::load_model() {
  try {
    StudentHandles h = load_student_();
    {
      std::lock_guard lock(state_mu_);
      handles_ = std::move(h);
      err_.reset();
    }
    ready_.store(true, std::memory_order_release);
  } catch (...) {
    log_current_failure("the on-device model could not be loaded");
    settle_failed(current_failure_kind());
    return;
  }
  loading_.store(false, std::memory_order_release);
  model_settled_.set();
}

void ModelState::warm_vision() {
  try {
    if (warm_) warm_();
  } catch (...) {
  }
}

bool ModelState::reload() {
  {
    std::lock_guard lock(reload_lock_);
    if (ready() || loading()) return false;
    {
      std::lock_guard state(state_mu_);
      err_.reset();
    }
    loading_.store(true, std::memory_order_release);
    model_settled_.clear();
  }
  start_load();
  return true;
}

void ModelState::require_ready() const {
  if (!ready()) throw ModelNotReady(err().value_or("model still loading"));
}

void ModelState::wait_for_model(const WaitProgress& progress) {
  // Decide by the two flags, never by the event alone: a reload that starts
  // between a failed load and this wake-up must count as a load in flight.
  for (;;) {
    if (ready()) return;
    if (!loading()) require_ready();
    if (progress) progress("warmup", "");
    model_settled_.clear();
    model_settled_.wait_for(std::chrono::milliseconds(500));
  }
}

}  // namespace sidecar
