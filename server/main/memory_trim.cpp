/*
 * Runs one background thread that samples the process's CPU time and calls malloc_trim when a busy
 * stretch dies down, until the destructor stops and joins it.
 */
#include "server/main/memory_trim.h"

#include <malloc.h>
#include <time.h>

#include <cstdint>

namespace brevane {

namespace {

int64_t ProcessCpuNanos() {
  timespec ts{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t Nanos(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

// The thread starts inside this initializer list, which works because thread_ is the last member:
// the mutex, condition variable and stop_ that Loop uses are already built.
MemoryTrimmer::MemoryTrimmer(Options options) : options_(options), thread_([this] { Loop(); }) {}

MemoryTrimmer::~MemoryTrimmer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MemoryTrimmer::Loop() {
  int64_t last = ProcessCpuNanos();
  int64_t since_trim = 0;  // CPU time used since the last trim
  std::unique_lock<std::mutex> lock(mutex_);
  while (!cv_.wait_for(lock, options_.every, [this] { return stop_; })) {
    const int64_t now = ProcessCpuNanos();
    const int64_t used = now - last;
    last = now;
    since_trim += used;
    // With the defaults, looks of 150, 90 and 5 ms add up to 150, 240 and 245: the second passes
    // busy but is not quiet, the third trims.
    if (since_trim < Nanos(options_.busy) || used >= Nanos(options_.quiet)) continue;
    since_trim = 0;
    // Released so that the destructor can set stop_ during a long trim; wait_for tests stop_
    // before it sleeps, so a stop given meanwhile ends the loop at once.
    lock.unlock();
    malloc_trim(0);
    lock.lock();
    // The trim's own time is no work.
    last = ProcessCpuNanos();
  }
}

}  // namespace brevane
