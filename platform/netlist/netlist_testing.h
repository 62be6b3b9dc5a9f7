// For tests of the routing watcher and its users: a change source fired by hand. Header-only;
// included by tests alone.
#ifndef PLATFORM_NETLIST_NETLIST_TESTING_H_
#define PLATFORM_NETLIST_NETLIST_TESTING_H_

#include <mutex>
#include <thread>
#include <utility>

#include "platform/netlist/netlist.h"

namespace platform::netlist {

class ManualChangeSource : public ChangeSource {
 public:
  bool Start(Report report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = std::move(report);
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = nullptr;
  }
  // Reports `change` from a thread of its own, as the routing socket's thread would, and
  // returns once the report returned. Nothing while not started, or once stopped.
  void Fire(Change change) {
    std::thread([this, change] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (report_) report_(change);
    }).join();
  }

 private:
  std::mutex mutex_;
  Report report_;  // guarded by mutex_
};

}  // namespace platform::netlist

#endif  // PLATFORM_NETLIST_NETLIST_TESTING_H_
