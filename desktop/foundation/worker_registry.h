// Who still works when the program ends. Worker threads delete themselves and nobody keeps them,
// but they use the entry's configuration and error interpreter and libcurl's global state, all
// of which go at exit. The registry knows them: a request thread enlists when it is built, and
// any thread enlists when it starts an HTTP transfer through the helpers (each transfer with a
// cancel of its own). At exit the entry first calls `cancelAll` (every running transfer ends, a
// later one ends at once) and then `waitAll` before the objects the workers use go and before
// libcurl's global clean-up.
//
// The entry makes one registry and it stays current for its life; without one (tools, tests)
// nothing is enlisted. Thread-safe: enlisting and transfers come from any thread; `cancelAll`
// and `waitAll` run on the window thread while it handles no events, so no enlisted thread
// object is deleted meanwhile (they are deleted on the window thread).
#ifndef DESKTOP_FOUNDATION_WORKER_REGISTRY_H_
#define DESKTOP_FOUNDATION_WORKER_REGISTRY_H_

#include <QMutex>
#include <QSet>

#include "common/curl/curl_request.h"

class QThread;

class WorkerRegistry {
 public:
  // Becomes the current registry unless one is current already.
  WorkerRegistry();
  ~WorkerRegistry();
  WorkerRegistry(const WorkerRegistry&) = delete;
  WorkerRegistry& operator=(const WorkerRegistry&) = delete;

  // The registry the entry made, or null.
  static WorkerRegistry* current();

  // Keeps `thread` until it finishes or is withdrawn. Ignored once `cancelAll` has run.
  void enlist(QThread* thread);
  void withdraw(QThread* thread);

  // Ends every running transfer and every later one at once, and asks the enlisted threads to
  // stop (interruption request, event loop quit).
  void cancelAll();
  // Waits until every enlisted thread has ended, at most `budgetMs` in all; false when some
  // still run, named (object name, else class name) in one log line. Deferred deletions are not
  // carried out here.
  bool waitAll(int budgetMs);
  int enlisted() const;

 private:
  friend class WorkerTransfer;
  // False (and `cancel` fired) once `cancelAll` has run.
  bool beginTransfer(common::curl::Cancel* cancel);
  void endTransfer(common::curl::Cancel* cancel);

  mutable QMutex m_mutex;
  bool m_closed = false;                    // guarded by m_mutex
  QSet<QThread*> m_threads;                 // guarded by m_mutex
  QSet<common::curl::Cancel*> m_transfers;  // guarded by m_mutex
};

// One HTTP transfer of the helpers: enlists the calling worker thread and holds the transfer's
// cancel while it lives. Without a current registry it only holds an unused cancel.
class WorkerTransfer {
 public:
  WorkerTransfer();
  ~WorkerTransfer();
  WorkerTransfer(const WorkerTransfer&) = delete;
  WorkerTransfer& operator=(const WorkerTransfer&) = delete;

  common::curl::Cancel* cancel() { return &m_cancel; }

 private:
  common::curl::Cancel m_cancel;
  WorkerRegistry* m_registry;
};

#endif  // DESKTOP_FOUNDATION_WORKER_REGISTRY_H_
