// The list of connected remote clients and the standby events it drives: "wakeup" as soon as a
// client is connected, "normal" once the last one has been gone for the standby time. The same
// state again within the repeat window of the last event is not published.
//
// Thread-safe: the library reports clients on its own threads. Every change of the list, the
// last state, the time of the last event and the pending "normal" happens under one lock; the
// waiting task of a pending "normal" never holds it while it waits.
#ifndef SERVER_SERVICE_M2M_STANDBY_H_
#define SERVER_SERVICE_M2M_STANDBY_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service::m2m {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
};

// A cancel signal: signalling never blocks, and a signal nobody waits for is simply kept.
class Cancel {
 public:
  void Signal();
  bool Signalled();

  // For timers: the signal is read and waited for under this mutex.
  std::mutex& mutex() { return mutex_; }
  std::condition_variable& cv() { return cv_; }
  bool SignalledLocked() const { return signalled_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;  // guarded by mutex_
};

class Timer {
 public:
  virtual ~Timer() = default;
  // Waits until the clock reaches deadline (true) or the cancel is signalled (false).
  virtual bool WaitUntil(TimePoint deadline, Cancel& cancel) = 0;
};

// The steady clock and a timer on it; both live for the whole process.
Clock& SteadyClock();
Timer& SteadyTimer();

enum class StandbyState { kNone, kWakeup, kNormal };

struct StandbyOptions {
  std::chrono::seconds standby{300};  // last client gone this long: "normal"
  std::chrono::seconds repeat{10};    // the same state within this of the last event: ignored
  Clock* clock = nullptr;             // not owned; default SteadyClock()
  Timer* timer = nullptr;             // not owned; default SteadyTimer()
  // Publishes one standby event (kWakeup or kNormal); may run under the lock.
  std::function<void(StandbyState)> publish;
};

class Standby {
 public:
  explicit Standby(StandbyOptions options);
  // Cancels a pending "normal" and waits for its task.
  ~Standby();
  Standby(const Standby&) = delete;
  Standby& operator=(const Standby&) = delete;

  // The library's connection callback: 0 connect, 1 disconnect, 2 and 3 logged, others ignored.
  // A NULL text, an empty id, one over 256 bytes or one that is not UTF-8 is logged and ignored.
  void OnCallback(const char* text, int kind);

  void connect(const std::string& id);
  void disconnect(const std::string& id);

  std::vector<std::string> Clients();
  // Returns once no "normal" task runs (tests).
  void WaitIdle();

 private:
  struct Pending {
    uint64_t id = 0;
    TimePoint deadline;
    std::shared_ptr<Cancel> cancel;
  };

  void notifyActive();  // the callers hold mutex_
  void notifyWakeup();
  void startNormal();
  void NormalLoop();
  void notifyNormal(std::unique_lock<std::mutex>& lock, const Pending& pending);
  bool NewPendingLocked() const { return pending_ && pending_->id != taken_id_; }

  const StandbyOptions options_;
  Clock& clock_;
  Timer& timer_;

  std::mutex mutex_;              // the client-list lock
  std::condition_variable work_;  // a new pending "normal", or stopping
  std::condition_variable idle_;
  std::vector<std::string> clients_;               // guarded by mutex_
  StandbyState last_state_ = StandbyState::kNone;  // guarded by mutex_
  TimePoint last_event_{};                         // guarded by mutex_
  std::optional<Pending> pending_;                 // guarded by mutex_
  uint64_t next_id_ = 0;                           // guarded by mutex_
  uint64_t taken_id_ = 0;  // the last pending the waiting task took; guarded by mutex_
  bool waiting_ = false;   // the task waits on a pending; guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  // Waits out each pending "normal" in turn; one thread for all of them, since a burst of
  // disconnects and connects would otherwise start a thread per round.
  std::thread normal_task_;
};

}  // namespace service::m2m

#endif  // SERVER_SERVICE_M2M_STANDBY_H_
