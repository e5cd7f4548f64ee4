#pragma once
// An ordered worker pool: jobs run on a few threads and their results are
// taken back in the order the jobs were submitted, with a bound on how many
// are in flight.
//
//   OrderedPool<std::string> pool(4);  // 4 threads, 4 + 2 jobs in flight
//   for (const Page& p : pages) {
//     while (pool.full()) use(pool.take());
//     pool.submit([png = p.png] { return read(png); });
//   }
//   while (pool.pending() > 0) use(pool.take());
//
// Jobs must own everything they use. A pool destroyed while jobs are queued
// drops them; jobs still running are abandoned (their threads finish them on
// their own and the results are dropped), so that a caller that fails or is
// cancelled never waits for a slow job. A pool whose jobs all finished joins
// its threads.
//
// Thread-safety: one thread submits and takes; the jobs run on the workers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

// What the workers share with their pool, alive as long as either is.
struct PoolCore {
  std::mutex m;
  std::condition_variable work_cv;  // a task was queued, or the pool stops
  std::condition_variable done_cv;  // a task finished
  std::deque<std::function<void()>> queue;
  bool stop = false;
  int running = 0;   // tasks under way
  int finished = 0;  // tasks whose result is in its slot
};

// The worker threads of a pool: each runs queued tasks until the pool stops.
class PoolThreads {
 public:
  explicit PoolThreads(int n);
  PoolThreads(const PoolThreads&) = delete;
  PoolThreads& operator=(const PoolThreads&) = delete;
  // Drops queued tasks; joins the threads when no task runs, else detaches them.
  ~PoolThreads();
  // Queues a task; it must not throw, and it counts itself finished and
  // notifies done_cv once its result is stored.
  void post(std::function<void()> task);
  const std::shared_ptr<PoolCore>& core() const { return core_; }

 private:
  std::shared_ptr<PoolCore> core_;
  std::vector<std::thread> threads_;
};

}  // namespace detail

template <class R>
class OrderedPool {
 public:
  // `threads` workers (at least 1); full() once threads + `ahead` jobs are
  // submitted and not yet taken.
  explicit OrderedPool(int threads, int ahead = 2)
      : threads_(std::max(1, threads)), capacity_(std::size_t(std::max(1, threads)) + std::size_t(std::max(0, ahead))) {}

  // Queues `job`. Throws std::logic_error when the pool is full: take first.
  void submit(std::function<R()> job) {
    if (full()) throw std::logic_error("the ordered pool is full: take a result first");
    auto slot = std::make_shared<Slot>();
    slots_.push_back(slot);
    threads_.post([core = threads_.core(), slot, job = std::move(job)] {
      std::optional<R> value;
      std::exception_ptr error;
      try {
        value.emplace(job());
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(core->m);
        slot->value = std::move(value);
        slot->error = error;
        slot->ready = true;
        ++core->finished;
      }
      core->done_cv.notify_all();
    });
  }

  // Jobs submitted and not yet taken.
  std::size_t pending() const { return slots_.size(); }
  bool full() const { return slots_.size() >= capacity_; }

  // Jobs finished so far, taken or not.
  int done() const {
    std::lock_guard<std::mutex> lock(threads_.core()->m);
    return threads_.core()->finished;
  }
  // True when the oldest job not yet taken has finished.
  bool front_ready() const {
    std::lock_guard<std::mutex> lock(threads_.core()->m);
    return !slots_.empty() && slots_.front()->ready;
  }

  // The result of the oldest job not yet taken, waiting for it; what the job
  // threw is rethrown here. While it waits, `progress(done())` is called
  // whenever more jobs have finished, and `poll()` every `every` of waiting,
  // both without any lock held; either may throw to end the wait (a caller
  // cancelled while a slow job runs). Throws std::logic_error when nothing is
  // pending.
  R take(const std::function<void(int done)>& progress = {}, const std::function<void()>& poll = {},
         std::chrono::milliseconds every = std::chrono::milliseconds(200)) {
    if (slots_.empty()) throw std::logic_error("the ordered pool has no job to take");
    detail::PoolCore& core = *threads_.core();
    {
      std::unique_lock<std::mutex> lock(core.m);
      for (;;) {
        if (progress && reported_ < core.finished) {
          reported_ = core.finished;
          const int count = reported_;
          lock.unlock();
          progress(count);
          lock.lock();
          continue;
        }
        if (slots_.front()->ready) break;
        if (!poll) {
          core.done_cv.wait(lock);
        } else if (core.done_cv.wait_for(lock, every) == std::cv_status::timeout) {
          lock.unlock();
          poll();
          lock.lock();
        }
      }
    }
    std::shared_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(*slot->value);
  }

 private:
  struct Slot {
    bool ready = false;  // guarded by the core's mutex
    std::optional<R> value;
    std::exception_ptr error;
  };

  detail::PoolThreads threads_;
  std::size_t capacity_;
  std::deque<std::shared_ptr<Slot>> slots_;  // in submission order
  int reported_ = 0;
};

}  // namespace platform
