// Background jobs run by a few threads of their own, in the order they came, with a bounded
// number waiting: what a burst of requests can make the process hold stays within both bounds.
// Jobs may name their owner, who then holds at most a share of the places, so that one owner's
// burst never shuts the others out. The threads are made as jobs come and end once none waits,
// so an idle holder keeps none.
#ifndef SERVER_UTILS_JOB_QUEUE_H_
#define SERVER_UTILS_JOB_QUEUE_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace utils {

class JobQueue {
 public:
  // At most `running` jobs at once and `waiting` more queued; of those, at most `per_owner`
  // (running or waiting) of one named owner, when not 0.
  JobQueue(size_t running, size_t waiting, size_t per_owner = 0)
      : max_running_(running), max_waiting_(waiting), per_owner_(per_owner) {}
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;
  ~JobQueue() { JoinAll(); }

  // Runs work once a thread is free; false (work dropped) when `running` jobs run and `waiting`
  // wait already.
  [[nodiscard]] bool Start(std::function<void()> work) {
    return Start({}, std::move(work)) == Started::kYes;
  }

  enum class Started { kYes, kFull, kOwnerFull };
  // As Start above, for an owner (empty: none): kOwnerFull (work dropped) when `per_owner` of
  // its jobs run or wait already.
  [[nodiscard]] Started Start(const std::string& owner, std::function<void()> work) {
    std::list<Worker> finished;
    Started started;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Reap(&finished);
      started = Queue(owner, std::move(work));
    }
    for (Worker& w : finished) w.thread.join();
    return started;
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
    std::string owner;  // guarded by mutex_: of the job it runs
  };

  struct Job {
    std::string owner;
    std::function<void()> work;
  };

  // Start's step under mutex_.
  Started Queue(const std::string& owner, std::function<void()> work) {
    if (pending_ >= max_running_ + max_waiting_) return Started::kFull;
    if (!owner.empty() && per_owner_ > 0) {
      size_t& held = owned_[owner];
      if (held >= per_owner_) return Started::kOwnerFull;
      ++held;
    }
    ++pending_;
    queue_.push_back({owner, std::move(work)});
    if (active_ < max_running_) {
      ++active_;
      workers_.emplace_back();
      Worker& w = workers_.back();
      w.thread = std::thread([this, &w] { Loop(&w); });
    }
    return Started::kYes;
  }

  void Loop(Worker* self) {
    for (bool ran = false;; ran = true) {
      Job job;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ran) {
          --pending_;
          Release(self->owner);
        }
        if (queue_.empty()) {
          --active_;
          self->done = true;
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
        self->owner = job.owner;
      }
      job.work();  // what it holds goes with it, before it counts as ended
    }
  }

  // Gives an owner's place back; under mutex_.
  void Release(const std::string& owner) {
    if (owner.empty() || per_owner_ == 0) return;
    auto it = owned_.find(owner);
    if (it != owned_.end() && --it->second == 0) owned_.erase(it);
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
  const size_t per_owner_;
  mutable std::mutex mutex_;
  std::deque<Job> queue_;                // guarded by mutex_
  std::map<std::string, size_t> owned_;  // guarded by mutex_: places held, by owner
  std::list<Worker> workers_;            // guarded by mutex_; list: a worker's address stays
  size_t active_ = 0;                    // guarded by mutex_: workers not yet left
  size_t pending_ = 0;                   // guarded by mutex_: jobs running or waiting
};

}  // namespace utils

#endif  // SERVER_UTILS_JOB_QUEUE_H_
