// One background task on a thread of its own that its holder can stop: the task's waits end
// early once Stop is called, and Stop (or the destructor) joins the thread, so the task never
// outlives what it uses.
#ifndef SERVER_UTILS_STOPPABLE_THREAD_H_
#define SERVER_UTILS_STOPPABLE_THREAD_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace utils {

class StoppableThread {
 public:
  StoppableThread() = default;
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;
  ~StoppableThread() { Stop(); }

  // Runs work on a new thread; a second Start does nothing.
  void Start(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread(std::move(work));
  }

  // Sleeps for d; false once Stop has been called, at once when it already was.
  template <class Rep, class Period>
  bool Wait(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stop_; });
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  // Ends the task at its next Wait and joins it. Never call it from the task itself.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;  // guarded by mutex_
  bool stop_ = false;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace utils

#endif  // SERVER_UTILS_STOPPABLE_THREAD_H_
