/*
 * Checks the timer singleton, the thread wrapper, the shared pointer and the delivery of calls
 * through their public interfaces. The timer tests share one process-wide CGlobalTimer and compare
 * exact counts, so each must leave it empty for the next. RecordingCallback collects fires on
 * another thread while the test blocks in WaitFor, and Eventually polls for states that nothing
 * signals.
 */
#include "updater/toolkit.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "updater/global_timer.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

class RecordingCallback : public ITimerCallback {
 public:
  RecordingCallback(const void* owner, int id) : owner_(owner), id_(id) {}
  void Fire() override {
    std::lock_guard<std::mutex> lock(mutex_);
    fires_.push_back(Clock::now());
    fired_.notify_all();
  }
  // Owner and id are the key that KillTimer matches; the tests use addresses of local ints as
  // identities and never read through them.
  const void* Owner() const override { return owner_; }
  int Id() const override { return id_; }

  // Waits up to `limit` for `count` fires; returns how many came.
  size_t WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before waiting, so fires that came earlier count too; after a
    // timeout the smaller number is returned.
    fired_.wait_for(lock, limit, [&] { return fires_.size() >= count; });
    return fires_.size();
  }
  std::vector<Clock::time_point> fires() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fires_;
  }

 private:
  const void* owner_;
  int id_;
  std::mutex mutex_;
  std::condition_variable fired_;
  std::vector<Clock::time_point> fires_;
};

// Polls `done` until it holds or two seconds pass.
template <typename F>
bool Eventually(F done) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(UpdaterGlobalTimerTest, OneShotFiresOnceNeverEarlyAndIsRemoved) {
  CGlobalTimer& timers = CGlobalTimer::GetInstance();
  int owner = 0;
  for (bool deferred : {false, true}) {
    auto callback = std::make_shared<RecordingCallback>(&owner, deferred ? 2 : 1);
    // Taken before SetTimer, so the time SetTimer itself needs can only lengthen the measured
    // interval and the lower bound stays exact.
    const auto start = Clock::now();
    timers.SetTimer(callback, 100, false, deferred);
    ASSERT_EQ(callback->WaitFor(1, std::chrono::seconds(2)), 1u);
    EXPECT_GE(callback->fires()[0] - start, std::chrono::milliseconds(100));
    // Loose: a loaded machine may be late, never early.
    EXPECT_LT(callback->fires()[0] - start, std::chrono::milliseconds(1000));
    // Fire wakes this thread from inside the callback, when the entry may still be counted, hence
    // the polling.
    EXPECT_TRUE(Eventually([&] { return timers.Count() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(callback->fires().size(), 1u);
  }
}

TEST(UpdaterGlobalTimerTest, RepeatsUntilKilled) {
  CGlobalTimer& timers = CGlobalTimer::GetInstance();
  int owner = 0;
  auto repeating = std::make_shared<RecordingCallback>(&owner, 7);
  auto other = std::make_shared<RecordingCallback>(&owner, 8);
  timers.SetTimer(repeating, 20, true, false);
  timers.SetTimer(other, 60000, false, false);
  EXPECT_EQ(repeating->WaitFor(3, std::chrono::seconds(2)), 3u);
  timers.KillTimer(&owner, 7);
  EXPECT_EQ(timers.Count(), 1u) << "only the timer with that id goes";
  // Read after the kill, so earlier fires are allowed for; the 80 ms that follow span four periods
  // of 20 ms.
  const size_t after_kill = repeating->fires().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(repeating->fires().size(), after_kill);
  timers.KillTimer(*other);
  EXPECT_EQ(timers.Count(), 0u);
}

TEST(UpdaterGlobalTimerTest, KillTimerOfAnOwnerWithoutTimersChangesNothing) {
  CGlobalTimer& timers = CGlobalTimer::GetInstance();
  int owner = 0, stranger = 0;
  auto callback = std::make_shared<RecordingCallback>(&owner, 1);
  timers.SetTimer(callback, 60000, false, false);
  timers.KillTimer(&stranger);
  timers.KillTimer(&owner, 99);
  EXPECT_EQ(timers.Count(), 1u);
  timers.KillTimer(&owner);
  EXPECT_EQ(timers.Count(), 0u);
}

TEST(UpdaterLibThreadTest, RunsNamedAndStopsFromOutside) {
  std::promise<std::string> name;
  std::atomic<int> loops{0};
  // The body needs the object it runs in, so it captures this pointer by reference; it must be set
  // before Start.
  CLibThread* self = nullptr;
  CLibThread thread([&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
    while (!self->stopping()) {
      // The first pass needs no signal; a count of 2 shows that WaitEvent returned.
      ++loops;
      self->WaitEvent();
    }
  });
  self = &thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(name.get_future().get(), "LibThread");
  thread.SignalEvent();
  EXPECT_TRUE(Eventually([&] { return loops.load() >= 2; }));
  thread.Stop();  // wakes the waiting body and joins it
  EXPECT_TRUE(thread.stopping());
}

TEST(UpdaterLibThreadTest, StopOnItsOwnThreadReturns) {
  std::promise<void> returned;
  CLibThread* self = nullptr;
  CLibThread thread([&self, &returned] {
    // A thread cannot join itself, so Stop must return here without joining; the promise is set
    // only if it does.
    self->Stop();
    returned.set_value();
  });
  self = &thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(returned.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

TEST(UpdaterCSharedPtrTest, ConcurrentCopiesDestroyOnce) {
  struct Counted {
    explicit Counted(std::atomic<int>* d) : destroyed(d) {}
    ~Counted() { ++*destroyed; }
    std::atomic<int>* destroyed;
  };
  std::atomic<int> destroyed{0};
  {
    CSharedPtr<Counted> shared = std::make_shared<Counted>(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread holds its own reference and races on the count with 100000 copies and moves;
      // an update lost between threads would leave use_count off 1 or destroy the object early.
      threads.emplace_back([shared] {
        for (int i = 0; i < 100000; ++i) {
          CSharedPtr<Counted> copy = shared;
          CSharedPtr<Counted> moved = std::move(copy);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(shared.use_count(), 1);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(UpdaterDeliverAsyncCallTest, RunsAtOnceWithItsArgument) {
  struct Target {
    void Take(int v) { got = v; }
    int got = 0;
  } target;
  auto call = std::make_unique<CAsyncMemFun1<Target, int>>(&target, &Target::Take, 42);
  EXPECT_EQ(std::any_cast<int>(call->Arguments()), 42);
  // The result is read straight after, without waiting, so the call must have run before
  // DeliverAsyncCall returns.
  DeliverAsyncCall(std::move(call));
  EXPECT_EQ(target.got, 42);
  DeliverAsyncCall(nullptr);
}

}  // namespace
}  // namespace updater
