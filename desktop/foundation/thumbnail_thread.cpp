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

void ThumbnailThread::setQueue(std::shared_ptr<ThumbnailQueue> queue, int id) {
  QMutexLocker lock(&m_mutex);
  m_queue = std::move(queue);
  m_requestId = id;
  const VarnekPC::HttpConf& conf = m_config->m_httpConf;
  m_link = ThumbnailLink{conf.host, conf.port, conf.session};
  m_wake.wakeAll();
}

void ThumbnailThread::wake() {
  QMutexLocker lock(&m_mutex);
  m_wake.wakeAll();
}

void ThumbnailThread::clearJobs() {
  QMutexLocker lock(&m_mutex);
  m_jobs.clear();
  m_queue.reset();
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
  Job job;
  while (takeJob(&job)) {
    // A queued row already cached costs no pause: the view may hand many of them back.
    if (job.queue && !wantsThumbnail(job.info)) {
      job.queue->finish(job.row, true);
      continue;
    }
    msleep(m_pauseMs);
    if (!wantsThumbnail(job.info)) {
      if (job.queue) job.queue->finish(job.row, true);
      continue;
    }
    if (!fetchThumbnail(job.info, job.link)) {
      if (job.queue) job.queue->finish(job.row, false);
      continue;
    }
    // Counts as done even when no picture came out; the page keeps its default icon then.
    makeCacheThumbnail(job.info);
    finishJob(job, true);
  }
}

// Waits for a job, reporting what is left when there is none. False once stopped.
bool ThumbnailThread::takeJob(Job* job) {
  QMutexLocker lock(&m_mutex);
  for (;;) {
    if (!m_running) return false;
    job->id = m_requestId;
    job->link = m_link;
    if (!m_jobs.isEmpty()) {
      job->info = m_jobs.takeFirst();
      job->queue.reset();
      job->row = -1;
      return true;
    }
    if (m_queue && m_queue->take(&job->row, &job->info)) {
      job->queue = m_queue;
      return true;
    }
    if (m_unreported != 0) reportLocked();
    m_wake.wait(&m_mutex);
  }
}

void ThumbnailThread::finishJob(const Job& job, bool made) {
  const bool screenDone = job.queue && job.queue->finish(job.row, made);
  QMutexLocker lock(&m_mutex);
  if (job.id != m_requestId) return;
  m_results.append(job.info);
  if (++m_unreported == kThumbnailBatch || screenDone) reportLocked();
}

void ThumbnailThread::reportLocked() {
  m_unreported = 0;
  const QVariant datavar = QVariant::fromValue(m_results);
  m_results.clear();
  emit OnIconUpdate(datavar, m_requestId);
}
