#include "server/utils/job_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace utils {
namespace {

// Jobs that wait until opened, counting how many run at once.
class Gate {
 public:
  std::function<void()> Job(int id) {
    return [this, id] {
      std::unique_lock<std::mutex> lock(mutex_);
      ++running_;
      peak_ = std::max(peak_, running_);
      started_.push_back(id);
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      --running_;
    };
  }
  void WaitStarted(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return started_.size() >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  std::vector<int> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  int peak() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int running_ = 0;
  int peak_ = 0;
  std::vector<int> started_;
};

TEST(JobQueueTest, RunsAFewAtOnceQueuesAFewMoreAndRefusesTheRest) {
  Gate gate;
  JobQueue queue(2, 3);
  for (int id = 0; id < 5; ++id) EXPECT_TRUE(queue.Start(gate.Job(id))) << id;
  gate.WaitStarted(2);
  EXPECT_EQ(queue.pending(), 5u);
  EXPECT_FALSE(queue.Start(gate.Job(99)));  // two run, three wait
  EXPECT_EQ(queue.pending(), 5u);
  gate.Open();
  queue.JoinAll();
  EXPECT_EQ(gate.peak(), 2);
  const std::vector<int> started = gate.started();
  ASSERT_EQ(started.size(), 5u);
  // The first two ran first; the waiting ones after them (two threads may note them out of turn).
  std::vector<int> first(started.begin(), started.begin() + 2),
      rest(started.begin() + 2, started.end());
  std::sort(first.begin(), first.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(first, (std::vector<int>{0, 1}));
  EXPECT_EQ(rest, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(queue.pending(), 0u);

  // Room again once they ended, with fresh threads.
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(queue.Start([&ran] { ++ran; }));
  queue.JoinAll();
  EXPECT_EQ(ran.load(), 5);
}

TEST(JobQueueTest, OneOwnerHoldsAtMostItsShare) {
  using Started = JobQueue::Started;
  Gate gate;
  JobQueue queue(1, 4, 2);
  EXPECT_EQ(queue.Start("f", gate.Job(0)), Started::kYes);
  EXPECT_EQ(queue.Start("f", gate.Job(1)), Started::kYes);
  // Past f's share, running and waiting alike; others still come in, to the whole bound.
  EXPECT_EQ(queue.Start("f", gate.Job(2)), Started::kOwnerFull);
  EXPECT_EQ(queue.Start("g", gate.Job(3)), Started::kYes);
  EXPECT_EQ(queue.Start("h", gate.Job(4)), Started::kYes);
  EXPECT_EQ(queue.Start("h", gate.Job(5)), Started::kYes);
  EXPECT_EQ(queue.Start("i", gate.Job(6)), Started::kFull);
  EXPECT_EQ(queue.pending(), 5u);
  gate.Open();
  queue.JoinAll();
  // Each place comes back as its job ends.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(queue.Start("f", [] {}), Started::kYes);
  queue.JoinAll();
  EXPECT_EQ(gate.started().size(), 5u);
}

TEST(JobQueueTest, ARefusalStillJoinsTheThreadsThatLeft) {
  Gate gate;
  JobQueue queue(2, 2, 1);
  ASSERT_EQ(queue.Start("f", gate.Job(0)), JobQueue::Started::kYes);
  ASSERT_EQ(queue.Start("g", [] {}), JobQueue::Started::kYes);
  while (queue.pending() > 1) std::this_thread::yield();
  // g's thread has left and is joined by the next call, refused or not.
  EXPECT_EQ(queue.Start("f", [] {}), JobQueue::Started::kOwnerFull);
  gate.Open();
}

TEST(JobQueueTest, EveryAcceptedJobRunsUnderManyStarters) {
  std::atomic<int> ran{0}, accepted{0};
  {
    JobQueue queue(3, 8);
    std::vector<std::thread> starters;
    for (int t = 0; t < 8; ++t) {
      starters.emplace_back([&] {
        for (int i = 0; i < 200; ++i)
          if (queue.Start([&ran] { ++ran; })) ++accepted;
      });
    }
    for (std::thread& t : starters) t.join();
  }  // the queue's end waits for every accepted job
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(ran.load(), accepted.load());
}

}  // namespace
}  // namespace utils
