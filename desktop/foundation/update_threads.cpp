#include "desktop/foundation/update_threads.h"

#include <atomic>

namespace {

// Process-wide: the update library reports download progress through a C callback without a
// context pointer, which finds the running download here.
std::atomic<AppDownloadThread*> g_currentDownload{nullptr};

void endUpdateThread(QThread* thread) {
  thread->requestInterruption();
  thread->quit();
  thread->wait();
}

}  // namespace

AppDownloadThread* currentDownloadThread() { return g_currentDownload.load(); }

AppUpdateThread::AppUpdateThread() = default;
AppUpdateThread::~AppUpdateThread() { endUpdateThread(this); }
void AppUpdateThread::run() { work(); }

AppUpdateThread2::AppUpdateThread2() = default;
AppUpdateThread2::~AppUpdateThread2() { endUpdateThread(this); }
void AppUpdateThread2::run() { work(); }

AppDownloadThread::AppDownloadThread() { g_currentDownload.store(this); }

AppDownloadThread::~AppDownloadThread() {
  endUpdateThread(this);
  leaveSlot();
}

void AppDownloadThread::run() {
  work();
  leaveSlot();
}

void AppDownloadThread::leaveSlot() {
  AppDownloadThread* self = this;
  g_currentDownload.compare_exchange_strong(self, nullptr);
}
