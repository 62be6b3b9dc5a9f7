// Background jobs on threads of their own: finished ones are joined when the next one starts, the
// rest by JoinAll (or when the holder goes away), so no thread outlives what it uses.
#ifndef SERVER_UTILS_JOB_THREADS_H_
#define SERVER_UTILS_JOB_THREADS_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace utils {

class JobThreads {
 public:
  JobThreads() = default;
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;
  ~JobThreads() { JoinAll(); }

  void Start(std::function<void()> work) {
    std::list<Job> finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = jobs_.begin(); it != jobs_.end();) {
        auto next = std::next(it);
        if (it->done->load()) finished.splice(finished.end(), jobs_, it);
        it = next;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::thread t([work = std::move(work), done] {
        work();
        done->store(true);
      });
      jobs_.push_back({std::move(t), std::move(done)});
    }
    for (Job& j : finished) j.thread.join();
  }

  // Joins every job, also those started while it waits.
  void JoinAll() {
    for (;;) {
      std::list<Job> all;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(jobs_);
      }
      if (all.empty()) return;
      for (Job& j : all) j.thread.join();
    }
  }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Job> jobs_;  // guarded by mutex_
};

}  // namespace utils

#endif  // SERVER_UTILS_JOB_THREADS_H_
