/*
 * Walks ModelState through its states with a loader that blocks until the test lets it go, so the
 * in-flight state can be checked without racing the load. The gated tests start a load, look at
 * the model while it waits, release the gate and then poll until loading() turns false or ready()
 * turns true. Stderr is captured around failing loads, because the full failure report is written
 * there while err() gives a fixed sentence with the error's kind.
 */
#include "sidecar/model_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine/errors.h"
#include "sidecar/http.h"

namespace sidecar {
namespace {

using namespace std::chrono_literals;

// A loader that blocks until the test lets it finish, successfully or not.
struct GatedLoader {
  // Guards released and succeed. The counter calls is atomic because the loader raises it before
  // taking the lock.
  std::mutex mu;
  std::condition_variable cv;
  int released = 0;
  bool succeed = false;
  std::atomic<int> calls{0};

  // The lambda captures this, so the gate must outlive the load. The tests declare the gate before
  // the ModelState, which is therefore destroyed first.
  StudentLoader loader() {
    return [this] {
      ++calls;
      std::unique_lock lock(mu);
      // A load waits for the release with its own number: the second call has ticket 2 and stays
      // blocked while released is 1, even though the first load was let through.
      const int ticket = calls.load();
      cv.wait(lock, [&] { return released >= ticket; });
      if (!succeed) throw engine::InvalidInput("cannot read /Users/someone/model/ft_meta.json");
      return StudentHandles{std::make_shared<int>(1), std::make_shared<int>(2)};
    };
  }
  void release(bool ok) {
    {
      std::lock_guard lock(mu);
      succeed = ok;
      ++released;
    }
    cv.notify_all();
  }
};

// Gives up after about ten seconds (1000 sleeps of 10 ms), so a load that hangs fails the test
// instead of stalling it.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

TEST(ModelState, DefaultLoaderReportsItsKindOnly) {
  ModelState m;
  EXPECT_TRUE(m.loading());
  ::testing::internal::CaptureStderr();
  m.load_model();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m.ready());
  EXPECT_FALSE(m.loading());
  EXPECT_EQ(m.err(), "the on-device model could not be loaded (ModelUnavailable)");
  EXPECT_FALSE(default_warm());
  m.warm_vision();  // never fails
}

TEST(ModelState, FailedLoadHidesTheMessageAndReloadRetries) {
  GatedLoader gate;
  ModelState m(gate.loader());
  m.start_load();
  EXPECT_FALSE(m.reload());  // a load is in flight: nothing starts
  ::testing::internal::CaptureStderr();
  gate.release(false);
  ASSERT_TRUE(eventually([&] { return !m.loading(); }));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ft_meta.json"), std::string::npos);  // the full report stays in the log
  EXPECT_EQ(m.err(), "the on-device model could not be loaded (InvalidInput)");

  // The retry is visible as soon as reload returns: loading is true, the old error is gone, and
  // another reload is refused.
  EXPECT_TRUE(m.reload());
  EXPECT_TRUE(m.loading());
  EXPECT_EQ(m.err(), std::nullopt);
  EXPECT_FALSE(m.reload());
  gate.release(true);
  ASSERT_TRUE(eventually([&] { return m.ready(); }));
  EXPECT_EQ(*static_cast<int*>(m.handles().model.get()), 1);
  EXPECT_EQ(*static_cast<int*>(m.handles().tok.get()), 2);
  EXPECT_FALSE(m.reload());  // ready is final
  // One call from start_load and one from the accepted reload; the refused reloads did not reach
  // the loader.
  EXPECT_EQ(gate.calls.load(), 2);
}

TEST(ModelState, WaitReportsWarmupUntilTheLoadSettles) {
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    GatedLoader gate;
    ModelState m(gate.loader());
    m.start_load();
    std::atomic<int> ticks{0};
    auto waiter = std::async(std::launch::async, [&] {
      m.wait_for_model([&](std::string_view stage, std::string_view detail) {
        EXPECT_EQ(stage, "warmup");
        EXPECT_EQ(detail, "");
        ++ticks;
      });
    });
    // Two ticks show that the callback is repeated while the load is pending, not just called
    // once.
    ASSERT_TRUE(eventually([&] { return ticks.load() >= 2; }));  // polls every 0.5 s
    ::testing::internal::CaptureStderr();
    gate.release(ok);
    if (ok) {
      EXPECT_NO_THROW(waiter.get());
    } else {
      try {
        waiter.get();
        ADD_FAILURE();
      } catch (const ModelNotReady& e) {
        EXPECT_STREQ(e.what(), "the on-device model could not be loaded (InvalidInput)");
      }
    }
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(ModelState, CancelledWaitPassesTheCancellationThrough) {
  GatedLoader gate;
  ModelState m(gate.loader());
  m.start_load();
  EXPECT_THROW(m.wait_for_model([](std::string_view, std::string_view) { throw engine::JobCancelled(); }),
               engine::JobCancelled);
  ::testing::internal::CaptureStderr();
  // The cancelled wait leaves the load blocked, so it is released here and settles before the
  // model and gate are destroyed.
  gate.release(false);
  ASSERT_TRUE(eventually([&] { return !m.loading(); }));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace sidecar
