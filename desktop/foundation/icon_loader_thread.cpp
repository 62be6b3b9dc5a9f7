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

IconLoaderThread::~IconLoaderThread() {
  requestInterruption();
  quit();
  wait();
}

void IconLoaderThread::stop() { m_stopped = true; }

void IconLoaderThread::run() {
  if (!m_records.isEmpty()) loadThumbnails();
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
