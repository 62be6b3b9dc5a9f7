#include "desktop/foundation/thumbnail_thread.h"

#include <QMutexLocker>

namespace {

constexpr int kThumbnailBatch = 9;

}  // namespace

ThumbnailThread::ThumbnailThread(SettingsStore* config) : m_config(config) {}

ThumbnailThread::~ThumbnailThread() {
  stop();
  wait();
}

void ThumbnailThread::startIfIdle() {
  if (isRunning()) return;
  {
    QMutexLocker lock(&m_mutex);
    m_running = true;
  }
  start(QThread::InheritPriority);
}

void ThumbnailThread::addJobs(const VarnekPC::FileInfoList& jobs, int id) {
  QMutexLocker lock(&m_mutex);
  m_requestId = id;
  // Jobs accumulate until fetched or dropped by clearJobs: the timeline feeds page by page.
  m_jobs.append(jobs);
  const VarnekPC::HttpConf& conf = m_config->m_httpConf;
  m_link = ThumbnailLink{conf.host, conf.port, conf.session};
  m_wake.wakeAll();
}

void ThumbnailThread::clearJobs() {
  QMutexLocker lock(&m_mutex);
  m_jobs.clear();
  m_results.clear();
  m_unreported = 0;
  m_requestId = -1;
}

void ThumbnailThread::stop() {
  QMutexLocker lock(&m_mutex);
  m_running = false;
  m_wake.wakeAll();
}

void ThumbnailThread::run() {
  VarnekPC::FileInfo job;
  int jobId = -1;
  ThumbnailLink link;
  while (takeJob(&job, &jobId, &link)) {
    msleep(m_pauseMs);
    if (!wantsThumbnail(job) || !fetchThumbnail(job, link)) continue;
    // Counts as done even when no picture came out; the page keeps its default icon then.
    makeCacheThumbnail(job);
    finishJob(job, jobId);
  }
}

// Waits for a job, reporting what is left when the list runs empty. False once stopped.
bool ThumbnailThread::takeJob(VarnekPC::FileInfo* job, int* jobId, ThumbnailLink* link) {
  QMutexLocker lock(&m_mutex);
  while (m_jobs.isEmpty() && m_running) {
    if (m_unreported != 0) reportLocked();
    m_wake.wait(&m_mutex);
  }
  if (!m_running) return false;
  *job = m_jobs.takeFirst();
  *jobId = m_requestId;
  *link = m_link;
  return true;
}

void ThumbnailThread::finishJob(const VarnekPC::FileInfo& job, int jobId) {
  QMutexLocker lock(&m_mutex);
  if (jobId != m_requestId) return;
  m_results.append(job);
  if (++m_unreported == kThumbnailBatch) reportLocked();
}

void ThumbnailThread::reportLocked() {
  m_unreported = 0;
  const QVariant datavar = QVariant::fromValue(m_results);
  m_results.clear();
  emit OnIconUpdate(datavar, m_requestId);
}
