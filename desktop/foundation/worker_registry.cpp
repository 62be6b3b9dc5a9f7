#include "desktop/foundation/worker_registry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QStringList>
#include <QThread>

namespace {

// Process-wide: threads built with fixed arguments (`HttpThread`, `IconLoaderThread`,
// `ThumbnailThread`) reach it from the helpers without a collaborator; the entry's one registry.
QMutex currentMutex;
WorkerRegistry* currentRegistry = nullptr;  // guarded by currentMutex

bool isWindowThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace

WorkerRegistry::WorkerRegistry() {
  QMutexLocker lock(&currentMutex);
  if (currentRegistry == nullptr) currentRegistry = this;
}

WorkerRegistry::~WorkerRegistry() {
  QMutexLocker lock(&currentMutex);
  if (currentRegistry == this) currentRegistry = nullptr;
}

WorkerRegistry* WorkerRegistry::current() {
  QMutexLocker lock(&currentMutex);
  return currentRegistry;
}

void WorkerRegistry::enlist(QThread* thread) {
  {
    QMutexLocker lock(&m_mutex);
    if (m_closed || m_threads.contains(thread)) return;
    m_threads.insert(thread);
  }
  // Direct: runs on the worker as it ends, before its deletion can be queued.
  QObject::connect(
      thread, &QThread::finished, thread, [this, thread] { withdraw(thread); },
      Qt::DirectConnection);
}

void WorkerRegistry::withdraw(QThread* thread) {
  QMutexLocker lock(&m_mutex);
  m_threads.remove(thread);
}

void WorkerRegistry::cancelAll() {
  QMutexLocker lock(&m_mutex);
  m_closed = true;
  for (common::curl::Cancel* cancel : m_transfers) cancel->Fire();
  for (QThread* thread : m_threads) {
    thread->requestInterruption();
    thread->quit();
  }
}

bool WorkerRegistry::waitAll(int budgetMs) {
  const QDeadlineTimer deadline(budgetMs);
  for (;;) {
    QThread* next = nullptr;
    {
      QMutexLocker lock(&m_mutex);
      if (m_threads.isEmpty()) return true;
      next = *m_threads.begin();
    }
    // The finished handler withdraws it; a thread that never started has nothing to wait for.
    if (!next->wait(deadline)) break;
    withdraw(next);
  }
  // The log tells a program that left its workers from one that waited for them to give up.
  QStringList running;
  {
    QMutexLocker lock(&m_mutex);
    for (QThread* thread : m_threads)
      running << (thread->objectName().isEmpty() ? QString(thread->metaObject()->className())
                                                 : thread->objectName());
  }
  running.sort();
  qWarning().noquote() << "workers still running at exit, not waited for:" << running.join(", ");
  return false;
}

int WorkerRegistry::enlisted() const {
  QMutexLocker lock(&m_mutex);
  return m_threads.size();
}

bool WorkerRegistry::beginTransfer(common::curl::Cancel* cancel) {
  QMutexLocker lock(&m_mutex);
  if (m_closed) {
    cancel->Fire();
    return false;
  }
  m_transfers.insert(cancel);
  return true;
}

void WorkerRegistry::endTransfer(common::curl::Cancel* cancel) {
  QMutexLocker lock(&m_mutex);
  m_transfers.remove(cancel);
}

WorkerTransfer::WorkerTransfer() {
  QMutexLocker lock(&currentMutex);
  m_registry = currentRegistry;
  if (m_registry == nullptr) return;
  if (!isWindowThread()) m_registry->enlist(QThread::currentThread());
  // Once closed nobody waits for this thread, and the registry may go before it ends.
  if (!m_registry->beginTransfer(&m_cancel)) m_registry = nullptr;
}

WorkerTransfer::~WorkerTransfer() {
  if (m_registry != nullptr) m_registry->endTransfer(&m_cancel);
}
