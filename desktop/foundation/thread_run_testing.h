// For the thread tests: runs a worker thread to its end and tells which signals it emitted.
#ifndef DESKTOP_FOUNDATION_THREAD_RUN_TESTING_H_
#define DESKTOP_FOUNDATION_THREAD_RUN_TESTING_H_

#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <memory>
#include <vector>

// Starts `thread`, waits for its end (at most `timeoutMs`) and deletes it. Returns every signal
// of its own class that it emitted, as "name(arg, arg)" texts, grouped by signal.
inline QStringList runThread(QThread* thread, int timeoutMs = 60000) {
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  QStringList names;
  const QMetaObject* meta = thread->metaObject();
  for (int i = QThread::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() != QMetaMethod::Signal) continue;
    spies.push_back(std::make_unique<QSignalSpy>(thread, "2" + method.methodSignature()));
    names << QString::fromLatin1(method.name());
  }
  thread->start();
  // The thread's state, not a spy's wait: a thread that ends before the wait begins is seen.
  if (!QTest::qWaitFor([thread] { return thread->isFinished(); }, timeoutMs))
    qFatal("thread did not end in %d ms", timeoutMs);
  thread->wait();
  delete thread;
  QStringList emitted;
  for (size_t i = 0; i < spies.size(); ++i) {
    for (const QVariantList& args : *spies[i]) {
      QStringList texts;
      for (const QVariant& arg : args) texts << arg.toString();
      emitted << names[int(i)] + "(" + texts.join(", ") + ")";
    }
  }
  return emitted;
}

#endif  // DESKTOP_FOUNDATION_THREAD_RUN_TESTING_H_
