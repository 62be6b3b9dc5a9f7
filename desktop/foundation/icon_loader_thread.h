// The icon view's one-shot thumbnail loader: over a list of records, or over the rows of a
// listing's queue that the view shows and those near them.
#ifndef DESKTOP_FOUNDATION_ICON_LOADER_THREAD_H_
#define DESKTOP_FOUNDATION_ICON_LOADER_THREAD_H_

#include <QThread>
#include <atomic>
#include <memory>

#include "desktop/foundation/records.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_queue.h"
#include "desktop/foundation/thumbnails.h"

// Goes once through its records: downloads each missing thumbnail from the local server into
// the thumbnail cache and scales it to 200 x 170. Reports nothing as an error. Over a queue it
// takes the nearest wanted row until none is left, and reports also when the rows on screen
// are all done.
//
// Threads: made, connected and started on the window thread, which it copies host, port and
// access token of `m_config->m_httpConf` from; `stop` runs there too and only sets an atomic
// flag. `iconupdate` is emitted from the worker after every 11th thumbnail made and once at
// the end of a run that was not stopped; receivers in the window thread get it queued.
// Lifetime: `run` ends with deleteLater(), so the window thread deletes the object once `run`
// has returned; the caller keeps no owning reference (a QPointer at most).
class IconLoaderThread : public QThread {
  Q_OBJECT

 public:
  IconLoaderThread(const VarnekPC::FileInfoList& records, int count, SettingsStore* config);
  // Takes its rows from `queue`, as one of its takers from now on.
  IconLoaderThread(std::shared_ptr<ThumbnailQueue> queue, int count, SettingsStore* config);
  ~IconLoaderThread() override;

  // The pause after each thumbnail made (50 ms); benchmarks set 0. Before start() only.
  void setPauseMs(unsigned long ms) { m_pauseMs = ms; }

 public slots:
  void stop();

 signals:
  void iconupdate(int count);

 protected:
  void run() override;

 private:
  void loadThumbnails();
  void loadQueued();

  const VarnekPC::FileInfoList m_records;
  const std::shared_ptr<ThumbnailQueue> m_queue;
  bool m_attached = false;
  std::atomic<bool> m_stopped{false};
  const int m_count;
  SettingsStore* m_config;
  const ThumbnailLink m_link;
  unsigned long m_pauseMs = 50;
};

#endif  // DESKTOP_FOUNDATION_ICON_LOADER_THREAD_H_
