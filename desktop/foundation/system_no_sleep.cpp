#include "desktop/foundation/system_no_sleep.h"

#include <QEventLoop>
#include <QTimer>

namespace power = platform::power;

SystemNoSleep::SystemNoSleep(power::ExecutionState* state, int intervalMs)
    : m_state(state != nullptr ? state : power::logindExecutionState()), m_intervalMs(intervalMs) {}

SystemNoSleep::~SystemNoSleep() {
  requestInterruption();
  quit();
  wait();
}

void SystemNoSleep::stop() {
  // The flag goes first, so the loop that the signal wakes sees it cleared.
  m_running = false;
  emit tocontinue();
}

void SystemNoSleep::run() {
  constexpr uint32_t kAwake = power::kEsContinuous | power::kEsSystemRequired;
  while (true) {
    if (m_state->set(kAwake | power::kEsAwaymodeRequired) == 0) m_state->set(kAwake);
    QEventLoop loop;
    // Precise: a coarse timer may fire 5% early.
    QTimer::singleShot(m_intervalMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    // Emitted on the window thread, so it reaches this thread's loop queued.
    connect(this, &SystemNoSleep::tocontinue, &loop, &QEventLoop::quit);
    // A stop that came before this loop was connected would otherwise wait out a whole pass.
    if (m_running) loop.exec();
    if (!m_running) break;
  }
  m_state->set(power::kEsContinuous);
}
