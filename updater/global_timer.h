// The process-wide timer service: registered callbacks fire on one polling thread ("LibThread")
// every interval (repeating) or once (one-shot). Ticks are monotonic milliseconds cut to 32 bits
// and compared unsigned, so they wrap safely.
#ifndef UPDATER_GLOBAL_TIMER_H_
#define UPDATER_GLOBAL_TIMER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "updater/toolkit.h"

namespace updater {

// What a timer calls. Owner and id identify it for KillTimer.
class ITimerCallback {
 public:
  virtual ~ITimerCallback() = default;
  virtual void Fire() = 0;
  virtual const void* Owner() const = 0;
  virtual int Id() const = 0;
};

struct TTimerCallBack {
  bool repeat = false;
  bool deliver_deferred = false;
  bool fired = false;
  uint32_t interval = 0xFFFFFFFF;
  uint32_t last_fired = 0;
  CSharedPtr<ITimerCallback> callback;

  // The deferred form of a firing; `self` keeps the timer alive for the call.
  void FireStep(CSharedPtr<TTimerCallBack> self);
};

// Monotonic milliseconds cut to 32 bits.
uint32_t TickCount();

class CGlobalTimer {
 public:
  // The one service, made at the first call and never freed; its thread is stopped and joined
  // by an exit handler, and KillTimer keeps working after that.
  static CGlobalTimer& GetInstance();

  // Registers a timer whose interval starts now, and wakes the thread.
  void SetTimer(CSharedPtr<ITimerCallback> callback, uint32_t interval_ms, bool repeat,
                bool deliver_deferred);
  // Removes every timer with the callback's owner and id.
  void KillTimer(const ITimerCallback& callback);
  // Removes every timer of `owner` (with that id, when given).
  void KillTimer(const void* owner, std::optional<int> id = std::nullopt);

  size_t Count() const;

  // Runs the due timers once; the polling thread calls it every 10 ms. Callbacks run with the
  // service's lock held, so they may set and kill timers but must not wait for a thread that does.
  void Tick();

 private:
  CGlobalTimer();
  void ThreadBody();
  void StopThread();

  mutable std::recursive_mutex mutex_;
  std::vector<CSharedPtr<TTimerCallBack>> timers_;  // guarded by mutex_, in registration order
  CLibThread thread_;
};

}  // namespace updater

#endif  // UPDATER_GLOBAL_TIMER_H_
