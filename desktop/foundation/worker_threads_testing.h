// For tests of windows whose worker threads delete themselves: waits until the threads begun
// since a mark have ended, then delivers what their ends queued on this thread (their results and
// their deleteLater) and carries out the deletions. Header-only; included by tests alone.
//
// A QThread's end queues its finished() deliveries here before the thread leaves the process,
// so once no thread begun since the mark is left, processing posted events is all that remains.
// Threads are told apart by task id (/proc/self/task): one that already ran at the mark and ends
// later is no sign of anything.
#ifndef DESKTOP_FOUNDATION_WORKER_THREADS_TESTING_H_
#define DESKTOP_FOUNDATION_WORKER_THREADS_TESTING_H_

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QThreadPool>
#include <utility>

namespace worker_testing {

inline QStringList taskIds() {
  return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

class ThreadMark {
 public:
  // Threads named in `kept` (Qt names a thread after its class) belong to an owner that stops
  // them; they are not waited for.
  explicit ThreadMark(QStringList kept = {}) : m_kept(std::move(kept)) {}

  // From now on only threads begun after this call count. Call it from initTestCase or init,
  // not earlier: Qt Test starts its watchdog thread after making the test object.
  void mark() {
    const QStringList ids = taskIds();
    m_before = QSet<QString>(ids.begin(), ids.end());
    m_marked = true;
  }

  // The threads begun since the mark that still run, as "id name".
  QStringList running() const {
    QStringList out;
    for (const QString& id : taskIds()) {
      if (m_before.contains(id)) continue;
      QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(id));
      const QString name = comm.open(QIODevice::ReadOnly)
                               ? QString::fromLocal8Bit(comm.readAll().trimmed())
                               : QStringLiteral("?");
      if (!m_kept.contains(name)) out << id + ' ' + name;
    }
    return out;
  }

  // True once every thread begun since the mark has ended (within `timeoutMs`) and what their
  // ends queued here has been delivered; again for threads those deliveries started.
  bool settle(int timeoutMs = 30000) const {
    if (!m_marked) qFatal("ThreadMark::settle before mark");
    const QDeadlineTimer deadline(timeoutMs);
    // Qt's own work (image scaling and conversion) runs on the global pool, whose idle threads
    // linger for its 30 s expiry: they are Qt's, ended here rather than waited for.
    QThreadPool::globalInstance()->waitForDone(int(qMax<qint64>(0, deadline.remainingTime())));
    do {
      if (!QTest::qWaitFor([this] { return running().isEmpty(); },
                           int(qMax<qint64>(0, deadline.remainingTime()))))
        return false;
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (!running().isEmpty());
    return true;
  }

  // For QVERIFY2 after a failed settle.
  QByteArray stillRunning() const {
    return "threads still running: " + running().join(", ").toUtf8();
  }

 private:
  QStringList m_kept;
  QSet<QString> m_before;
  bool m_marked = false;
};

}  // namespace worker_testing

#endif  // DESKTOP_FOUNDATION_WORKER_THREADS_TESTING_H_
