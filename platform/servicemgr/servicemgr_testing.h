// Test helpers for code that drives services: waiting on the state of another process.
#ifndef PLATFORM_SERVICEMGR_SERVICEMGR_TESTING_H_
#define PLATFORM_SERVICEMGR_SERVICEMGR_TESTING_H_

#include <chrono>
#include <functional>
#include <thread>

namespace platform::servicemgr::testing {

// Polls `done` every 10 ms; false when it still fails after `limit`.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace platform::servicemgr::testing

#endif  // PLATFORM_SERVICEMGR_SERVICEMGR_TESTING_H_
