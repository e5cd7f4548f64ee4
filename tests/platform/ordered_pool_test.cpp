#include "platform/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Counters shared with jobs that may outlive the pool (and the test's frame).
struct Counters {
  std::atomic<int> started{0}, running{0}, most_running{0}, finished{0};
  std::atomic<bool> release{false};
};

TEST(OrderedPool, ResultsInSubmissionOrderWithinItsBound) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    auto c = std::make_shared<Counters>();
    OrderedPool<std::string> pool(threads);
    std::vector<std::string> got;
    std::size_t most_pending = 0;
    auto job = [c](int k) {
      return [c, k] {
        const int now = ++c->running;
        for (int m = c->most_running; now > m && !c->most_running.compare_exchange_weak(m, now);) {
        }
        // Later jobs finish first, so the order must come from the pool.
        std::this_thread::sleep_for(std::chrono::milliseconds((30 - k) % 7));
        --c->running;
        return "job " + std::to_string(k);
      };
    };
    for (int k = 0; k < 30; ++k) {
      while (pool.full()) got.push_back(pool.take());
      pool.submit(job(k));
      most_pending = std::max(most_pending, pool.pending());
    }
    while (pool.pending() > 0) got.push_back(pool.take());
    ASSERT_EQ(got.size(), 30u);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(got[k], "job " + std::to_string(k));
    EXPECT_EQ(most_pending, std::size_t(threads) + 2);
    EXPECT_LE(c->most_running, threads);
    EXPECT_EQ(pool.done(), 30);
  }
}

TEST(OrderedPool, AJobsErrorSurfacesAtItsOwnTakeAndMisuseIsRefused) {
  OrderedPool<int> pool(2, 3);
  for (int k = 0; k < 5; ++k)
    pool.submit([k]() -> int {
      if (k == 2) throw std::runtime_error("job 2 failed");
      return k * 10;
    });
  EXPECT_TRUE(pool.full());
  EXPECT_THROW(pool.submit([] { return 0; }), std::logic_error);
  EXPECT_EQ(pool.take(), 0);
  EXPECT_EQ(pool.take(), 10);
  try {
    pool.take();
    ADD_FAILURE() << "job 2's error was not rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 2 failed");
  }
  EXPECT_EQ(pool.take(), 30);
  EXPECT_EQ(pool.take(), 40);
  EXPECT_THROW(pool.take(), std::logic_error);
}

// A pool given up on (a failure or a cancel in its caller) does not wait for
// its running jobs; its queued jobs never start; the abandoned ones finish
// against live state and their results are dropped.
TEST(OrderedPool, AbandonedPoolDropsQueuedJobsAndDoesNotWaitForRunningOnes) {
  auto c = std::make_shared<Counters>();
  auto slow = [c] {
    ++c->started;
    while (!c->release) std::this_thread::sleep_for(1ms);
    ++c->finished;
    return std::string(1000, 'x');
  };
  const auto t0 = std::chrono::steady_clock::now();
  {
    OrderedPool<std::string> pool(2);
    for (int k = 0; k < 4; ++k) pool.submit(slow);  // two run, two wait in the queue
    while (c->started < 2) std::this_thread::sleep_for(1ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  c->release = true;
  for (int i = 0; i < 2000 && c->finished < 2; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(c->started, 2);
  EXPECT_EQ(c->finished, 2);

  // A pool whose jobs all finished ends its threads before it is gone.
  {
    OrderedPool<int> pool(3);
    pool.submit([] { return 1; });
    EXPECT_EQ(pool.take(), 1);
  }
}

// take reports finished jobs while it waits, and its callback may end the
// wait by throwing (the caller's cancel).
TEST(OrderedPool, TakeReportsProgressAndItsCallbackMayAbort) {
  auto c = std::make_shared<Counters>();
  OrderedPool<int> pool(3);
  pool.submit([c] {
    while (!c->release) std::this_thread::sleep_for(1ms);
    return 0;
  });
  pool.submit([] { return 1; });
  pool.submit([] { return 2; });
  std::vector<int> seen;
  EXPECT_EQ(pool.take([&](int done) {
    seen.push_back(done);
    if (done == 2) c->release = true;
  }),
            0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 3);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  EXPECT_EQ(pool.take(), 1);
  EXPECT_EQ(pool.take(), 2);
  c->release = false;
  pool.submit([c] {
    while (!c->release) std::this_thread::sleep_for(1ms);
    return 3;
  });
  pool.submit([] { return 4; });
  EXPECT_THROW(pool.take([](int done) {
    if (done >= 4) throw std::runtime_error("cancelled");
  }),
               std::runtime_error);
  c->release = true;
}

}  // namespace
}  // namespace platform
