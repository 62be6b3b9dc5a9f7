// Threads for handlers, which may block (SQLite, libcurl, a slow client's upload): the pool
// keeps min threads, grows up to max while every thread is busy, and lets extra threads go
// after `idle_exit` without a task. Tasks beyond max wait in order.
#ifndef SERVER_HTTP_DETAIL_WORKER_POOL_H_
#define SERVER_HTTP_DETAIL_WORKER_POOL_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http::detail {

class WorkerPool {
 public:
  WorkerPool(unsigned min_threads, unsigned max_threads,
             std::chrono::milliseconds idle_exit = std::chrono::seconds(60));
  ~WorkerPool();  // runs what was queued, then joins

  void Post(std::function<void()> task);
  // Stops taking tasks, lets queued ones finish and joins every thread.
  void Stop();
  // Threads running now, busy or idle.
  unsigned Threads() const;

 private:
  // A thread waiting for a task.
  struct Idle {
    std::condition_variable cv;
    bool woken = false;  // guarded by mutex_: handed a task by Post
  };

  void Loop();

  const unsigned min_, max_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  unsigned threads_ = 0;                     // guarded by mutex_
  // guarded by mutex_: the waiting threads, the one that went idle last at the back. Post wakes
  // that one, so that under a steady trickle of tasks the same few threads take them and the
  // rest reach their idle exit; waking in turn kept every thread of a past burst alive.
  std::vector<Idle*> idle_;
  unsigned waking_ = 0;                    // guarded by mutex_: woken, not yet running
  bool stopping_ = false;                  // guarded by mutex_
  std::vector<std::thread> started_;       // guarded by mutex_
  std::vector<std::thread::id> finished_;  // guarded by mutex_: threads that left on idling
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_WORKER_POOL_H_
