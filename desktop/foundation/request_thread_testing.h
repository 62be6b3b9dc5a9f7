// Test support for the request threads: a configuration with a known session, a captured debug
// log, and a runner that starts one thread, waits for its end and records its signals.
// Header-only; included by the request threads' Qt Test programs alone.
#ifndef DESKTOP_FOUNDATION_REQUEST_THREAD_TESTING_H_
#define DESKTOP_FOUNDATION_REQUEST_THREAD_TESTING_H_

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMutex>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>
#include <memory>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/records.h"
#include "desktop/foundation/request_thread.h"
#include "desktop/foundation/settings_store.h"

namespace request_testing {

// Every debug line of any thread while a DebugCapture lives.
class DebugCapture {
 public:
  DebugCapture() { m_previous = qInstallMessageHandler(&DebugCapture::handle); }
  ~DebugCapture() { qInstallMessageHandler(m_previous); }
  static QStringList lines() {
    QMutexLocker lock(&mutex());
    return store();
  }
  static void clear() {
    QMutexLocker lock(&mutex());
    store().clear();
  }

 private:
  static QMutex& mutex() {
    static QMutex m;
    return m;
  }
  static QStringList& store() {
    static QStringList s;
    return s;
  }
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    QMutexLocker lock(&mutex());
    store() << text;
  }
  QtMessageHandler m_previous;
};

// The signals one run emitted, in arguments; `result` is the class's result signal.
struct Outcome {
  QList<QVariantList> result;
  QList<QVariantList> error;
  int errorCode() const { return error.isEmpty() ? INT_MIN : error.first().at(0).toInt(); }
  QString errorText() const { return error.isEmpty() ? QString() : error.first().at(1).toString(); }
};

// The signal of `object` named `name`; invalid when it has none.
inline QMetaMethod signalNamed(const QObject* object, const char* name) {
  const QMetaObject* meta = object->metaObject();
  for (int i = meta->methodCount() - 1; i >= 0; --i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() == QMetaMethod::Signal && method.name() == name) return method;
  }
  return QMetaMethod();
}

// Starts `thread`, waits for its end, deletes it; the thread must emit within `waitMs`.
inline Outcome runToEnd(QThread* thread, const char* resultSignal = "myfinished",
                        int waitMs = 20000) {
  std::unique_ptr<QThread> owned(thread);
  auto spyOn = [thread](const char* name) {
    const QMetaMethod method = signalNamed(thread, name);
    return method.isValid() ? std::make_unique<QSignalSpy>(thread, method) : nullptr;
  };
  const auto result = spyOn(resultSignal);
  const auto error = spyOn("myerror");
  thread->start();
  // The thread's state, not a spy's wait: a thread that ends before the wait begins is seen.
  if (!QTest::qWaitFor([thread] { return thread->isFinished(); }, waitMs))
    qFatal("thread did not finish in %d ms", waitMs);
  thread->wait();
  owned.reset();
  Outcome outcome;
  if (result)
    for (const QVariantList& args : *result) outcome.result << args;
  if (error)
    for (const QVariantList& args : *error) outcome.error << args;
  return outcome;
}

// A store for `port` and `session` on a loopback host.
inline void configure(SettingsStore* config, const QString& port, const QString& session) {
  config->m_httpConf.host = QStringLiteral("127.0.0.1");
  config->m_httpConf.port = port;
  config->m_httpConf.session = session;
}

inline QJsonObject bodyObject(const QByteArray& body) {
  return QJsonDocument::fromJson(body).object();
}

}  // namespace request_testing

#endif  // DESKTOP_FOUNDATION_REQUEST_THREAD_TESTING_H_
