// Keep-awake stand-in: the execution-state call that keeps the PC from sleeping on idle.
//
// setExecutionState(flags) takes the Windows flag values (kEsContinuous, kEsSystemRequired,
// kEsAwaymodeRequired) and returns non-zero on success (the calling thread's previous flags), 0
// on failure, when the state stays as it was. On Linux a continuous request holds a
// systemd-logind inhibitor lock (mode "block", who "Tessaly"): system plus away mode blocks
// "sleep:idle", system alone "idle"; kEsContinuous alone releases the lock. Locks belong to the
// calling thread and end with it; asking again for what the thread holds keeps the lock. No
// system bus, or logind refusing, gives 0. The display is never kept on.
#ifndef PLATFORM_POWER_POWER_H_
#define PLATFORM_POWER_POWER_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::power {

inline constexpr uint32_t kEsContinuous = 0x80000000u;
inline constexpr uint32_t kEsSystemRequired = 0x00000001u;
inline constexpr uint32_t kEsAwaymodeRequired = 0x00000040u;

// Where the requests go; implementations are safe to call from several threads at once.
class ExecutionState {
 public:
  virtual ~ExecutionState() = default;
  virtual uint32_t set(uint32_t flags) = 0;
};

// The process's logind backend (made on first use, never destroyed while threads may hold locks).
ExecutionState* logindExecutionState();

// logindExecutionState()->set(flags).
uint32_t setExecutionState(uint32_t flags);

// Test backend: records each call's flags, thread and time, succeeds unless away mode is refused.
class RecordingExecutionState : public ExecutionState {
 public:
  struct Call {
    uint32_t flags;
    std::thread::id thread;
    std::chrono::steady_clock::time_point time;
  };

  explicit RecordingExecutionState(bool refuseAwayMode = false)
      : m_refuseAwayMode(refuseAwayMode) {}

  uint32_t set(uint32_t flags) override;
  std::vector<Call> calls() const;

 private:
  const bool m_refuseAwayMode;
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;  // guarded by m_mutex
};

}  // namespace platform::power

#endif  // PLATFORM_POWER_POWER_H_
