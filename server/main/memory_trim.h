// Gives the C library's free memory back to the kernel once the server goes quiet after work.
#ifndef SERVER_MAIN_MEMORY_TRIM_H_
#define SERVER_MAIN_MEMORY_TRIM_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brevane {

// main() fixes malloc's thresholds high so that a worker's heap keeps what one request frees for
// the next; but what a burst of requests took then stays with the process for good. This
// trimmer looks at the process's CPU time every `every`: once the process has used `busy` of it
// since the last trim and then less than `quiet` within one look, it hands every arena's free
// pages back (malloc_trim). Steady load never trims; each burst's end does, once.
class MemoryTrimmer {
 public:
  struct Options {
    std::chrono::milliseconds every{1000};
    std::chrono::milliseconds busy{200};
    std::chrono::milliseconds quiet{20};
  };
  MemoryTrimmer() : MemoryTrimmer(Options{}) {}
  explicit MemoryTrimmer(Options options);
  ~MemoryTrimmer();  // stops the thread
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

 private:
  void Loop();

  const Options options_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace brevane

#endif  // SERVER_MAIN_MEMORY_TRIM_H_
