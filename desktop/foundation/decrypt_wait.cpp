#include "desktop/foundation/decrypt_wait.h"

namespace {

// Ends kept while a request waits for the id of its own; the user's other jobs make few.
constexpr int kEarlyEnds = 16;

bool isEnd(int state) {
  return state == int(DecryptState::kDone) || state == int(DecryptState::kFailed);
}

bool isProgress(int state) {
  return state >= int(DecryptState::kQueued) && state <= int(DecryptState::kRunningToo);
}

}  // namespace

void DecryptWait::requestSent() {
  m_earlyEnds.clear();
  m_requestOut = true;
}

std::optional<DecryptEnd> DecryptWait::takeEarlyEnd() {
  std::optional<DecryptEnd> end;
  const auto it = m_earlyEnds.constFind(m_pid);
  if (!m_pid.isEmpty() && it != m_earlyEnds.constEnd()) end = *it;
  m_earlyEnds.clear();
  return end;
}

DecryptWait::Step DecryptWait::take(const QString& pid, int state, const QString& reportedPath) {
  if (m_pid.isEmpty() && m_requestOut && !pid.isEmpty() && isEnd(state)) {
    if (m_earlyEnds.size() < kEarlyEnds)
      m_earlyEnds.insert(pid, {static_cast<DecryptState>(state), reportedPath});
    return Step::kKept;
  }
  // Only the job waited for; an empty id matches nothing.
  if (m_pid.isEmpty() || pid != m_pid) return Step::kIgnored;
  if (isEnd(state)) return Step::kFinished;
  return isProgress(state) ? Step::kProgress : Step::kIgnored;
}
