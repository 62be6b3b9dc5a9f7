// The wait for a safebox decryption: the id ("pid") of the job the window waits for, and the
// ends of jobs that arrive while the request for that id is still out (a small file's job can
// end before its answer is read). The safebox opening writes the request's side, the event
// channel passes every decrypt event through `take`; nothing else changes the state. Window
// thread only.
#ifndef DESKTOP_FOUNDATION_DECRYPT_WAIT_H_
#define DESKTOP_FOUNDATION_DECRYPT_WAIT_H_

#include <QHash>
#include <QString>
#include <optional>

// The states of a decrypt job, as the server sends them ("state") and as the progress tip
// reports how it closed.
enum class DecryptState : int {
  kQueued = 0,
  kRunning = 1,
  kRunningToo = 2,  // taken as progress, as 0 and 1 are
  kDone = 4,        // the copy is ready
  kFailed = -1,
  kClosedByUser = -2,  // the progress tip only: the user closed it first
  kMissing = -100      // an event without a state
};

// A job's end: its state and the copy's path the server reported.
struct DecryptEnd {
  DecryptState state = DecryptState::kDone;
  QString reportedPath;
};

class DecryptWait {
 public:
  // What one decrypt event does.
  enum class Step {
    kIgnored,   // another job's, or a state that tells nothing
    kKept,      // an end kept while the request is out
    kProgress,  // the waited job's progress
    kFinished   // the waited job's end
  };

  // A new open: no job is waited for.
  void clear() { m_pid.clear(); }
  // The request goes out: ends arriving from now on may be the job it will name.
  void requestSent();
  // The request's answer named the job (`pid`), or it failed (empty).
  void requestAnswered(const QString& pid) { m_pid = pid; }
  // The request is over, answered or not: no more ends are kept.
  void requestOver() { m_requestOut = false; }
  // The end of the waited job when it came before its answer; the other kept ends go.
  std::optional<DecryptEnd> takeEarlyEnd();

  // One event: the job's id, its state and the reported copy.
  Step take(const QString& pid, int state, const QString& reportedPath);

  QString pid() const { return m_pid; }
  int keptEnds() const { return m_earlyEnds.size(); }

 private:
  QString m_pid;
  bool m_requestOut = false;
  QHash<QString, DecryptEnd> m_earlyEnds;
};

#endif  // DESKTOP_FOUNDATION_DECRYPT_WAIT_H_
