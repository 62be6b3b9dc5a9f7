// Threads for handlers, which may block (SQLite, libcurl, a slow client's upload): the pool
// keeps min threads, grows up to max while every thread is busy, and lets extra threads go
// after a minute idle. Tasks beyond max wait in order.
#ifndef SERVER_HTTP_DETAIL_WORKER_POOL_H_
#define SERVER_HTTP_DETAIL_WORKER_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http::detail {

class WorkerPool {
 public:
  WorkerPool(unsigned min_threads, unsigned max_threads);
  ~WorkerPool();  // runs what was queued, then joins

  void Post(std::function<void()> task);
  // Stops taking tasks, lets queued ones finish and joins every thread.
  void Stop();

 private:
  void Loop();

  const unsigned min_, max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  unsigned threads_ = 0;                     // guarded by mutex_
  unsigned idle_ = 0;                        // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> started_;         // guarded by mutex_
  std::vector<std::thread::id> finished_;    // guarded by mutex_: threads that left on idling
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_WORKER_POOL_H_
