// The handlers' worker pool: it grows while every thread is busy, and the threads a burst added
// go again once idle, also while a steady trickle of tasks goes on.
#include "server/http/detail/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace http::detail {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(WorkerPoolTest, ThreadsOfABurstLeaveWhileATrickleOfTasksGoesOn) {
  constexpr unsigned kBurst = 48;
  constexpr milliseconds kIdle(500);
  WorkerPool pool(2, 512, kIdle);

  // A burst of blocking tasks takes a thread each.
  std::mutex mutex;
  std::condition_variable cv;
  unsigned running = 0;
  bool release = false;
  for (unsigned i = 0; i < kBurst; ++i) {
    pool.Post([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++running;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return running == kBurst; }));
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(pool.Threads(), kBurst);

  // Then one short task a millisecond for four idle periods: one thread keeps up with it, and
  // the others must reach their idle exit meanwhile. Woken in turn, each would have had a
  // task every few dozen milliseconds and stayed.
  std::atomic<int> done{0};
  int posted = 0;
  const auto until = Clock::now() + 4 * kIdle;
  while (Clock::now() < until) {
    pool.Post([&done] { ++done; });
    ++posted;
    std::this_thread::sleep_for(milliseconds(1));
  }
  // A loaded machine wakes late and a few threads share the trickle; a third of the burst is
  // far above that and far below what stayed before.
  EXPECT_LE(pool.Threads(), kBurst / 3)
      << "threads of the burst still there under a trickle of tasks";
  ASSERT_TRUE(WaitFor([&] { return done.load() == posted; }, std::chrono::seconds(30)));

  // Idle, the pool goes back to its minimum.
  EXPECT_TRUE(WaitFor([&] { return pool.Threads() == 2; }, 4 * kIdle)) << pool.Threads();
}

}  // namespace
}  // namespace http::detail
