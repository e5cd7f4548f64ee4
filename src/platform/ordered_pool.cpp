#include "platform/ordered_pool.h"

namespace platform::detail {
namespace {

void work(const std::shared_ptr<PoolCore>& core) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(core->m);
      core->work_cv.wait(lock, [&] { return core->stop || !core->queue.empty(); });
      if (core->stop) return;
      task = std::move(core->queue.front());
      core->queue.pop_front();
      ++core->running;
    }
    task();
    std::lock_guard<std::mutex> lock(core->m);
    --core->running;
  }
}

}  // namespace

PoolThreads::PoolThreads(int n) : core_(std::make_shared<PoolCore>()) {
  // Each thread keeps the core alive, so a task abandoned by its pool
  // finishes against live state.
  for (int i = 0; i < n; ++i) threads_.emplace_back([core = core_] { work(core); });
}

PoolThreads::~PoolThreads() {
  bool busy;
  {
    std::lock_guard<std::mutex> lock(core_->m);
    core_->stop = true;
    core_->queue.clear();
    busy = core_->running > 0;
  }
  core_->work_cv.notify_all();
  // Idle threads end at once; a running task may take long (a child process
  // up to its time limit), and nobody waits for its result any more.
  for (std::thread& t : threads_) busy ? t.detach() : t.join();
}

void PoolThreads::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(core_->m);
    core_->queue.push_back(std::move(task));
  }
  core_->work_cv.notify_one();
}

}  // namespace platform::detail
