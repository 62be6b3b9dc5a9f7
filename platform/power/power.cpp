#include "platform/power/power.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QString>

namespace platform::power {
namespace {

// What one thread holds; the lock ends with the thread, as the state does on Windows.
struct ThreadLock {
  int fd = -1;
  QString what;
  uint32_t flags = kEsContinuous;
  ~ThreadLock() { release(); }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    what.clear();
  }
};

thread_local ThreadLock t_lock;

// A new inhibitor lock's descriptor, or -1 without a bus or when logind refuses.
int inhibit(const QString& what) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return -1;
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << what << QStringLiteral("Tessaly") << QStringLiteral("A remote client is connected")
       << QStringLiteral("block");
  QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
  if (!reply.isValid() || !reply.value().isValid()) return -1;
  // The reply's descriptor closes with the reply; keep a copy of our own.
  return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

QString lockFor(uint32_t flags) {
  if (!(flags & kEsSystemRequired)) return {};
  return (flags & kEsAwaymodeRequired) ? QStringLiteral("sleep:idle") : QStringLiteral("idle");
}

class LogindExecutionState : public ExecutionState {
 public:
  uint32_t set(uint32_t flags) override {
    const uint32_t previous = t_lock.flags;
    // Without kEsContinuous Windows only resets its idle timer once; logind has nothing to hold.
    if (!(flags & kEsContinuous)) return previous;
    const QString want = lockFor(flags);
    if (want == t_lock.what) {
      t_lock.flags = flags;
      return previous;
    }
    if (want.isEmpty()) {
      t_lock.release();
      t_lock.flags = flags;
      return previous;
    }
    // Take the new lock before dropping the old, so there is no moment without one.
    const int fd = inhibit(want);
    if (fd < 0) return 0;
    t_lock.release();
    t_lock.fd = fd;
    t_lock.what = want;
    t_lock.flags = flags;
    return previous;
  }
};

}  // namespace

ExecutionState* logindExecutionState() {
  // Process-wide: the system's execution state is one per process, as the call it stands in for.
  // Leaked on purpose: threads may still release their locks while the process ends.
  static auto* state = new LogindExecutionState;
  return state;
}

uint32_t setExecutionState(uint32_t flags) { return logindExecutionState()->set(flags); }

uint32_t RecordingExecutionState::set(uint32_t flags) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back({flags, std::this_thread::get_id(), std::chrono::steady_clock::now()});
  if (m_refuseAwayMode && (flags & kEsAwaymodeRequired)) return 0;
  return kEsContinuous;
}

std::vector<RecordingExecutionState::Call> RecordingExecutionState::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

}  // namespace platform::power
