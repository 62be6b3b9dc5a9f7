// The server's stop as long work sees it: handlers and background jobs look at it between the
// entries they work on, and their pauses end early once it is given, so that a stop never waits
// for a whole archive, copy or walk.
#ifndef SERVER_UTILS_STOP_SIGNAL_H_
#define SERVER_UTILS_STOP_SIGNAL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace utils {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Gives the stop once and for all; wakes every Pause. Any thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true);
    }
    wake_.notify_all();
  }

  bool stopping() const { return stop_.load(); }

  // The flag itself, for the cipher streams that take a cancel flag.
  const std::atomic<bool>* flag() const { return &stop_; }

  // Sleeps for d; false, at once or as soon as it comes, once the stop is given.
  template <class Rep, class Period>
  bool Pause(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stop_.load(); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  std::atomic<bool> stop_{false};  // written under mutex_, so that no Pause misses it
};

// The process's stop, given when the server is asked to stop (Ctrl-C, the service manager).
StopSignal& ServerStop();

}  // namespace utils

#endif  // SERVER_UTILS_STOP_SIGNAL_H_
