// The timeline's long-lived thumbnail thread, fed page by page.
#ifndef DESKTOP_FOUNDATION_THUMBNAIL_THREAD_H_
#define DESKTOP_FOUNDATION_THUMBNAIL_THREAD_H_

#include <QMutex>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>
#include <memory>

#include "desktop/foundation/records.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_queue.h"
#include "desktop/foundation/thumbnails.h"

// Takes jobs one at a time (50 ms pause before each), downloads each missing thumbnail into the
// thumbnail cache, scales it to 200 x 170 and reports finished records in batches of 9, and the
// rest when the job list runs empty. Records skipped (not a picture or video, already cached,
// failed download) are not reported. Besides its job list it takes the wanted rows of a queue,
// nearest the viewport first, once the job list is empty; a batch whose last row completes the
// rows on screen is reported at once.
//
// Threads: the owner (window thread) calls the constructor, startIfIdle, addJobs, setQueue,
// wake, clearJobs and stop; `run` works in the thread. `OnIconUpdate` is emitted from the worker
// with the job mutex held; `id` is the request id at that moment, and receivers ignore ids other
// than their latest. Lifetime: owned by its page, which calls stop(), wait() and deletes it; the
// destructor stops and waits as well, so a forgotten stop never destroys a running thread.
class ThumbnailThread : public QThread {
  Q_OBJECT

 public:
  explicit ThumbnailThread(SettingsStore* config);
  ~ThumbnailThread() override;

  // The pause before each job (50 ms); benchmarks set 0. Before startIfIdle only.
  void setPauseMs(unsigned long ms) { m_pauseMs = ms; }

  // Starts the thread (inherited priority) unless it runs.
  void startIfIdle();
  // Appends `jobs` to the job list, makes `id` the request id, copies host, port and access
  // token of `m_config->m_httpConf` and wakes the worker. Results collected so far stay.
  void addJobs(const VarnekPC::FileInfoList& jobs, int id);
  // Takes the wanted rows of `queue` from now on (replacing an earlier queue), reporting them
  // under `id`, which becomes the request id; copies the link as addJobs does and wakes the
  // worker.
  void setQueue(std::shared_ptr<ThumbnailQueue> queue, int id);
  // The queue's wanted rows changed: the worker looks again.
  void wake();
  // Drops the jobs, the queue and the unreported results; the request id becomes -1.
  void clearJobs();
  // Ends `run` when it waits, or after the job it works on. Wakes every waiter.
  void stop();

 signals:
  void OnIconUpdate(QVariant datavar, int id);

 protected:
  void run() override;

 private:
  struct Job {
    VarnekPC::FileInfo info;
    int id = -1;
    ThumbnailLink link;
    std::shared_ptr<ThumbnailQueue> queue;  // null for a job of the list
    int row = -1;
  };

  bool takeJob(Job* job);
  void finishJob(const Job& job, bool made);
  void reportLocked();

  SettingsStore* m_config;
  bool m_running = true;             // guarded by m_mutex
  int m_unreported = 0;              // guarded by m_mutex
  VarnekPC::FileInfoList m_results;  // guarded by m_mutex
  QWaitCondition m_wake;
  QMutex m_mutex;
  VarnekPC::FileInfoList m_jobs;            // guarded by m_mutex
  int m_requestId = -1;                     // guarded by m_mutex
  ThumbnailLink m_link;                     // guarded by m_mutex
  std::shared_ptr<ThumbnailQueue> m_queue;  // guarded by m_mutex
  unsigned long m_pauseMs = 50;
};

#endif  // DESKTOP_FOUNDATION_THUMBNAIL_THREAD_H_
