#include "desktop/foundation/icon_loader_thread.h"

namespace {

// The view repaints once more than this many new thumbnails are made, and at the end.
constexpr int kBatch = 10;

}  // namespace

IconLoaderThread::IconLoaderThread(const VarnekPC::FileInfoList& records, int count,
                                   SettingsStore* config)
    : m_records(records),
      m_count(count),
      m_config(config),
      m_link{config->m_httpConf.host, config->m_httpConf.port, config->m_httpConf.session} {}

IconLoaderThread::IconLoaderThread(std::shared_ptr<ThumbnailQueue> queue, int count,
                                   SettingsStore* config)
    : m_queue(std::move(queue)),
      m_count(count),
      m_config(config),
      m_link{config->m_httpConf.host, config->m_httpConf.port, config->m_httpConf.session} {
  // Counted from here, so that the view starts no second loader before this one runs.
  m_queue->attach();
  m_attached = true;
}

IconLoaderThread::~IconLoaderThread() {
  requestInterruption();
  quit();
  wait();
  if (m_attached) m_queue->detach();
}

void IconLoaderThread::stop() { m_stopped = true; }

void IconLoaderThread::run() {
  if (m_queue)
    loadQueued();
  else if (!m_records.isEmpty())
    loadThumbnails();
  deleteLater();
}

void IconLoaderThread::loadThumbnails() {
  int made = 0;
  for (const VarnekPC::FileInfo& info : m_records) {
    if (!wantsThumbnail(info)) continue;
    if (!fetchThumbnail(info, m_link)) {
      if (m_stopped) break;
      continue;
    }
    if (m_stopped) break;
    makeCacheThumbnail(info);
    msleep(m_pauseMs);
    if (m_stopped) break;
    if (++made > kBatch) {
      emit iconupdate(m_count);
      made = 0;
    }
  }
  if (!m_stopped) emit iconupdate(m_count);
}

// A row stopped between its download and its scaling counts as failed: the next loader finds
// the download on disk and makes the thumbnail without asking again.
void IconLoaderThread::loadQueued() {
  int made = 0;
  int row = -1;
  VarnekPC::FileInfo info;
  while (!m_stopped) {
    if (!m_queue->takeOrDetach(&row, &info)) {
      m_attached = false;
      break;
    }
    if (!wantsThumbnail(info)) {
      if (m_queue->finish(row, true)) emit iconupdate(m_count);
      continue;
    }
    if (!fetchThumbnail(info, m_link) || m_stopped) {
      m_queue->finish(row, false);
      continue;
    }
    makeCacheThumbnail(info);
    // The rows on screen are painted as soon as they are all there.
    if (m_queue->finish(row, true)) {
      emit iconupdate(m_count);
      made = 0;
    } else if (++made > kBatch) {
      emit iconupdate(m_count);
      made = 0;
    }
    msleep(m_pauseMs);
  }
  if (m_attached) {
    m_queue->detach();
    m_attached = false;
  }
  if (!m_stopped) emit iconupdate(m_count);
}
