// Keeps the PC awake while a remote client is connected.
#ifndef DESKTOP_FOUNDATION_SYSTEM_NO_SLEEP_H_
#define DESKTOP_FOUNDATION_SYSTEM_NO_SLEEP_H_

#include <QThread>
#include <atomic>

#include "platform/power/power.h"

// run() asserts the continuous system-required state (with away mode, or without it when that
// is refused) every 5000 ms until stop(), then withdraws it from the same thread and returns.
// stop() is called on the window thread; the owner calls it before deleting the object, since
// the destructor waits for run() without a time limit.
class SystemNoSleep : public QThread {
  Q_OBJECT

 public:
  // `state` is where the requests go: the logind stand-in unless a test passes its own.
  explicit SystemNoSleep(platform::power::ExecutionState* state = nullptr, int intervalMs = 5000);
  ~SystemNoSleep() override;

  void stop();

 signals:
  void tocontinue();

 protected:
  void run() override;

 private:
  platform::power::ExecutionState* m_state;
  const int m_intervalMs;
  std::atomic<bool> m_running{true};
};

#endif  // DESKTOP_FOUNDATION_SYSTEM_NO_SLEEP_H_
