/*
 * Runs posted tasks in order of arrival on threads that are started on demand. Post queues a task
 * and either starts a thread or wakes the one that went idle last, so the longest idle ones reach
 * their time-out and leave. Queue, idle list and counters share one mutex, which is released while
 * a task runs. Tasks queued before Stop are still run, later ones are dropped.
 */
#include "server/http/detail/worker_pool.h"

#include <algorithm>

namespace http::detail {

WorkerPool::WorkerPool(unsigned min_threads, unsigned max_threads,
                       std::chrono::milliseconds idle_exit)
    : min_(std::max(1u, min_threads)),
      max_(std::max(std::max(1u, min_threads), max_threads)),
      idle_exit_(idle_exit) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  // Reap threads that left after idling, so the list does not grow without bound.
  for (std::thread::id id : finished_) {
    auto it = std::find_if(started_.begin(), started_.end(),
                           [id](const std::thread& t) { return t.get_id() == id; });
    if (it != started_.end()) {
      // The id was entered under the mutex as the thread's last step, so this join cannot wait for
      // the lock held here.
      it->join();
      started_.erase(it);
    }
  }
  finished_.clear();
  // Woken threads that have not run yet count as free: with 1 idle, 1 waking and 2 tasks, 2 < 2 is
  // false and no thread starts.
  if (idle_.size() + waking_ < tasks_.size() && threads_ < max_) {
    ++threads_;
    started_.emplace_back([this] { Loop(); });
  } else if (!idle_.empty()) {
    Idle* latest = idle_.back();
    idle_.pop_back();
    latest->woken = true;
    ++waking_;
    latest->cv.notify_one();
  }
}

void WorkerPool::Loop() {
  Idle self;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (tasks_.empty() && !stopping_) {
      self.woken = false;
      idle_.push_back(&self);
      const bool ready =
          self.cv.wait_for(lock, idle_exit_, [&] { return self.woken || stopping_; });
      // Post has already taken a woken thread off the list; otherwise the pointer to this stack
      // object must go before Loop returns.
      if (self.woken) {
        --waking_;
      } else {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
      }
      if (!ready && threads_ > min_) break;
    }
    if (tasks_.empty()) {
      if (stopping_) break;
      // A busy thread may have taken the task before this one woke.
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
  }
  --threads_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Joined outside the lock, which the workers need to finish.
    threads.swap(started_);
    finished_.clear();
    for (Idle* waiting : idle_) waiting->cv.notify_one();
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

unsigned WorkerPool::Threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

}  // namespace http::detail
