// HttpThread: which helper a described request goes through, and what the caller reads after.
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/http_thread.h"

// In each test a recorder answers every call, so nothing reaches the network and made-up hosts
// such as "h" are never looked up.
class HttpThreadTest : public QObject {
  Q_OBJECT

 private slots:
  void helperChoice_data();
  void helperChoice();
  void replyDestination_data();
  void replyDestination();
  void fieldsWhileRunning();
};

void HttpThreadTest::helperChoice_data() {
  QTest::addColumn<QByteArray>("url");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("json");
  QTest::addColumn<QString>("helper");
  QTest::newRow("GET, flag ignored")
      << QByteArray("http://h/x") << QByteArray() << true << "httpGet";
  QTest::newRow("TLS GET") << QByteArray("https://h/x") << QByteArray() << false << "httpsGet";
  QTest::newRow("JSON POST") << QByteArray("http://h/x") << QByteArray("{}") << true
                             << "httpPostJson";
  QTest::newRow("form POST") << QByteArray("http://h/x") << QByteArray("a=1") << false
                             << "httpPostForm";
  // The JSON flag has no say over TLS: the body "{}" still goes out through the form helper.
  QTest::newRow("TLS body is a form")
      << QByteArray("https://h/x") << QByteArray("{}") << true << "httpsPostForm";
  QTest::newRow("capitals count as plain")
      << QByteArray("HTTPS://h/x") << QByteArray("{}") << true << "httpPostJson";
  QTest::newRow("capitals GET") << QByteArray("HTTPS://h/x") << QByteArray() << true << "httpGet";
}

void HttpThreadTest::helperChoice() {
  QFETCH(QByteArray, url);
  QFETCH(QByteArray, body);
  QFETCH(bool, json);
  QFETCH(QString, helper);
  // Declared before the thread and so destroyed after it: the thread's destructor waits for run()
  // while the recorder is still in place.
  HttpCallRecorder seam([](const HttpCall&, HttpReply* reply) {
    reply->body = "ok";
    return true;
  });
  QByteArray reply;
  HttpThread thread(url, body, &reply, 10, json);
  QSignalSpy done(&thread, &HttpThread::hfinished);
  thread.start();
  QTRY_COMPARE(done.count(), 1);  // the thread may answer before a wait would start
  // hfinished() is emitted from inside run(), so the thread may still be winding down when the
  // count reaches 1.
  thread.wait();
  QCOMPARE(seam.calls().size(), 1);
  QCOMPARE(seam.calls().first().helper, helper);
  QCOMPARE(seam.calls().first().timeout, 10);
  QCOMPARE(seam.calls().first().body, body);
  QCOMPARE(reply, QByteArray("ok"));
}

void HttpThreadTest::replyDestination_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<int>("status");
  QTest::addColumn<bool>("hasDestination");
  QTest::addColumn<QByteArray>("after");
  QTest::newRow("body copied") << QByteArray("{\"a\":1}") << 200 << true << QByteArray("{\"a\":1}");
  QTest::newRow("error status copied too")
      << QByteArray("nope") << 404 << true << QByteArray("nope");
  // A 204 has no body, so run() skips the copy and the caller's earlier content stays.
  QTest::newRow("empty keeps old") << QByteArray() << 204 << true << QByteArray("old");
  // With a null destination the answer "x" is dropped and the local stays "old".
  QTest::newRow("no destination") << QByteArray("x") << 200 << false << QByteArray("old");
}

void HttpThreadTest::replyDestination() {
  QFETCH(QByteArray, answer);
  QFETCH(int, status);
  QFETCH(bool, hasDestination);
  QFETCH(QByteArray, after);
  HttpCallRecorder seam([&](const HttpCall&, HttpReply* reply) {
    reply->body = answer;
    reply->httpcode = status;
    return true;
  });
  QByteArray reply("old");
  // On the heap so that the thread can be deleted before `reply` is compared, the order the class
  // asks of its callers.
  auto* thread = new HttpThread("http://h/x", "{}", hasDestination ? &reply : nullptr, 10, true);
  QSignalSpy done(thread, &HttpThread::hfinished);
  QSignalSpy errors(thread, &HttpThread::herror);
  thread->start();
  QTRY_COMPARE(done.count(), 1);  // the thread may answer before a wait would start
  thread->wait();
  QCOMPARE(thread->curlcode.load(), 0);
  QCOMPARE(thread->httpcode.load(), status);
  delete thread;
  QCOMPARE(reply, after);
  QCOMPARE(errors.size(), 0);
}

// The caller may look at the fields before the answer: the transfer result reads -1.
void HttpThreadTest::fieldsWhileRunning() {
  // The two semaphores hold the worker inside the helper call: `entered` tells the test that the
  // responder is running, `release` lets it answer. They are declared before the recorder and the
  // thread, so they outlive both.
  QSemaphore entered;
  QSemaphore release;
  HttpCallRecorder seam([&](const HttpCall&, HttpReply* reply) {
    entered.release();
    release.acquire();
    reply->body = "late";
    return true;
  });
  QByteArray reply;
  HttpThread thread("http://h/x", QByteArray(), &reply, 10, false);
  QSignalSpy done(&thread, &HttpThread::hfinished);
  thread.start();
  // From here until release.release() the worker is blocked in the responder and cannot have
  // stored the codes, so both reads of -1 are certain and not a matter of timing.
  entered.acquire();
  QCOMPARE(thread.curlcode.load(), -1);
  QCOMPARE(thread.httpcode.load(), -1);
  release.release();
  QTRY_COMPARE(done.count(), 1);  // the thread may answer before a wait would start
  thread.wait();
  QCOMPARE(thread.curlcode.load(), 0);
  QCOMPARE(reply, QByteArray("late"));
}

// Gives the test a QCoreApplication without a GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(HttpThreadTest)
#include "http_thread_qtest.moc"
