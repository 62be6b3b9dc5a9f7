// Background jobs run by a few threads of their own, in the order they came, with a bounded
// number waiting: what a burst of requests can make the process hold stays within both bounds.
// The threads are made as jobs come and end once none waits, so an idle holder keeps none.
#ifndef SERVER_UTILS_JOB_QUEUE_H_
#define SERVER_UTILS_JOB_QUEUE_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace utils {

class JobQueue {
 public:
  // At most `running` jobs at once and `waiting` more queued.
  JobQueue(size_t running, size_t waiting) : max_running_(running), max_waiting_(waiting) {}
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;
  ~JobQueue() { JoinAll(); }

  // Runs work once a thread is free; false (work dropped) when `running` jobs run and `waiting`
  // wait already.
  [[nodiscard]] bool Start(std::function<void()> work) {
    std::list<Worker> finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Reap(&finished);
      if (pending_ >= max_running_ + max_waiting_) return false;
      ++pending_;
      queue_.push_back(std::move(work));
      if (active_ < max_running_) {
        ++active_;
        workers_.emplace_back();
        Worker& w = workers_.back();
        w.thread = std::thread([this, &w] { Loop(&w); });
      }
    }
    for (Worker& w : finished) w.thread.join();
    return true;
  }

  // Jobs running or waiting now.
  size_t pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
  }

  // Waits until every job started so far, the queued ones included, has ended.
  void JoinAll() {
    for (;;) {
      std::list<Worker> all;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(workers_);
      }
      if (all.empty()) return;
      for (Worker& w : all) w.thread.join();
    }
  }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };

  void Loop(Worker* self) {
    for (bool ran = false;; ran = true) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ran) --pending_;
        if (queue_.empty()) {
          --active_;
          self->done = true;
          return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();  // what it holds goes with it, before it counts as ended
    }
  }

  // Moves the workers that have left into *out, to be joined without the lock.
  void Reap(std::list<Worker>* out) {
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) out->splice(out->end(), workers_, it);
      it = next;
    }
  }

  const size_t max_running_;
  const size_t max_waiting_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  std::list<Worker> workers_;                // guarded by mutex_; list: a worker's address stays
  size_t active_ = 0;                        // guarded by mutex_: workers not yet left
  size_t pending_ = 0;                       // guarded by mutex_: jobs running or waiting
};

}  // namespace utils

#endif  // SERVER_UTILS_JOB_QUEUE_H_
