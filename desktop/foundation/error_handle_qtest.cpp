/*
 * Checks how handleServerError turns an answer into a code, a message and signals, and how it
 * behaves across threads. The table rows run on one thread, where the spies count each signal as
 * it is emitted. The other two tests cover what the lock and the connection types promise: queued
 * delivery from workers, and a direct slot that enters the handler again.
 */
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "desktop/foundation/error_handle.h"

class ErrorHandleTest : public QObject {
  Q_OBJECT

 private slots:
  void interpretsAnswers_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("callerCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<int>("moving");
    QTest::newRow("invalid session")
        << QByteArray(R"({"result":false,"error":{"code":-40001,"msg":"session gone"}})") << 0
        << -40001 << "session gone" << 1 << 0;
    QTest::newRow("moving as text") << QByteArray(R"({"error":{"code":"-40120","msg":"moving"}})")
                                    << 0 << -40120 << "moving" << 0 << 1;
    QTest::newRow("disk full") << QByteArray(R"({"error":{"code":-42025,"msg":"no space"}})") << 0
                               << -42025 << QStringLiteral("磁盘空间不足") << 0 << 0;
    // In the rows without a usable code the caller's 5 must survive; 0 would not show whether the
    // value was kept or reset.
    QTest::newRow("no error object") << QByteArray(R"({"result":false})") << 5 << 5 << "" << 0 << 0;
    QTest::newRow("not json") << QByteArray("<html>") << 5 << 5 << "" << 0 << 0;
    QTest::newRow("error an array") << QByteArray(R"({"error":[1,2]})") << 5 << 5 << "" << 0 << 0;
    // The code and the message are read apart: 1e30 does not fit an int and leaves 5, yet "m" is
    // still taken.
    QTest::newRow("code too large")
        << QByteArray(R"({"error":{"code":1e30,"msg":"m"}})") << 5 << 5 << "m" << 0 << 0;
    // Unlike a missing code, a text that is no number overwrites the caller's 5 with 0.
    QTest::newRow("code not a number")
        << QByteArray(R"({"error":{"code":"abc"}})") << 5 << 0 << "" << 0 << 0;
    QTest::newRow("code a bool") << QByteArray(R"({"error":{"code":true}})") << 5 << 5 << "" << 0
                                 << 0;
    // The length is given because the constructor would otherwise stop at the zero byte: 35 bytes
    // of JSON, the zero, 8 of "trailing" and the literal's own end make 45. Parsed whole, the text
    // would not be valid JSON and the code would stay 0.
    QTest::newRow("up to the zero byte")
        << QByteArray("{\"error\":{\"code\":-40001,\"msg\":\"a\"}}\0trailing", 45) << 0 << -40001
        << "a" << 1 << 0;
  }

  void interpretsAnswers() {
    QFETCH(QByteArray, reply);
    QFETCH(int, callerCode);
    ErrorHandle handle;
    QSignalSpy timeouts(&handle, &ErrorHandle::tokentimeout);
    QSignalSpy moving(&handle, &ErrorHandle::bakpathmodifying);
    int code = callerCode;
    // Never expected back: the message is overwritten even when the answer has none, so rows
    // without "msg" expect an empty text.
    QString msg = QStringLiteral("stale");
    handle.handleServerError(reply, code, msg);
    QTEST(code, "code");
    QTEST(msg, "msg");
    QTEST(int(timeouts.count()), "timeouts");
    QTEST(int(moving.count()), "moving");
  }

  // Two workers reporting an expired session at once: two signals, queued to this thread.
  void twoThreadsGiveTwoSignals() {
    ErrorHandle handle;
    QList<QThread*> threadsSeen;
    // `this` as context ties the slot to the test's thread, so the workers' signals are queued and
    // the list is touched by one thread only.
    connect(&handle, &ErrorHandle::tokentimeout, this,
            [&threadsSeen] { threadsSeen << QThread::currentThread(); });
    const QByteArray reply(R"({"error":{"code":-40001,"msg":"x"}})");
    auto report = [&handle, reply] {
      int code = 0;
      QString msg;
      handle.handleServerError(reply, code, msg);
    };
    std::unique_ptr<QThread> a(QThread::create(report));
    std::unique_ptr<QThread> b(QThread::create(report));
    a->start();
    b->start();
    QVERIFY(a->wait(10000) && b->wait(10000));
    // wait() runs no event loop, so the queued calls are delivered only while this line spins it.
    QTRY_COMPARE(threadsSeen.size(), 2);
    QCOMPARE(threadsSeen.at(0), QThread::currentThread());
    QCOMPARE(threadsSeen.at(1), QThread::currentThread());
  }

  // A directly connected slot that asks again must not deadlock.
  void directSlotMayCallAgain() {
    ErrorHandle handle;
    int inner = 0;
    connect(&handle, &ErrorHandle::tokentimeout, this, [&handle, &inner] {
      int code = 0;
      QString msg;
      // Asks with another code on purpose: -40001 again would emit tokentimeout from inside its
      // own slot without end.
      handle.handleServerError(R"({"error":{"code":-40120}})", code, msg);
      inner = code;
    });
    int code = 0;
    QString msg;
    handle.handleServerError(R"({"error":{"code":-40001}})", code, msg);
    // No event loop has run, so this value proves that the slot ran inside the outer call, while
    // the lock was held.
    QCOMPARE(inner, -40120);
  }
};

// The queued signals need an application object and its event loop, but no window.
QTEST_GUILESS_MAIN(ErrorHandleTest)
#include "error_handle_qtest.moc"
