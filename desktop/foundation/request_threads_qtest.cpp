// The frame every local-server request thread shares, run for each class: failure texts, the
// server-error path, time-outs, the session kept out of the debug log, and the thread's end.
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QtTest>
#include <functional>

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/request_thread_testing.h"
#include "desktop/foundation/safebox_threads.h"

using namespace request_testing;

namespace {

// Every case shares this text: it is configured as the session, expected in the request body,
// echoed by the refusing server and then searched for in the captured log.
const QString kSession = QStringLiteral("c2Vzc2lvbi10b2tlbi0xMjM0NTY3ODkw");

// One row describes how to build a request thread and where its behaviour differs from the others.
// The table-driven tests read their expected values from here.
struct Maker {
  const char* name;
  std::function<RequestThread*(SettingsStore*, ErrorHandle*)> make;
  // OpenSafeBoxFile is the one row with a null text; closedPort() also uses that as the mark of a
  // class that reports libcurl's own description.
  QString emptyText;  // null: the empty body goes to the server-error path
  int timeout;
  // True when the class cuts the body at the first zero byte before parsing. It has to agree with
  // the class's convertsText(), which OpenSafeBoxFile, for example, overrides to return false.
  bool convertsText;
};

// The position in this list is the "maker" value of every data table, so a class added here joins
// all the table-driven tests at once. The list is built on first use and stays unchanged.
const QList<Maker>& makers() {
  static const QList<Maker> list = {
      {"FileInfoListThread",
       [](SettingsStore* c, ErrorHandle* e) {
         return new FileInfoListThread(1, "share/S", "share/S", "all", "none", 0, 200, c, e);
       },
       "获取文件列表失败", 30, true},
      {"FileDBThread",
       [](SettingsStore* c, ErrorHandle* e) {
         return new FileDBThread({0}, "all", "pic", "sttime_desc", 0, 100, c, e);
       },
       "获取分类文件失败", 30, true},
      {"SearchFileInfoListThread",
       [](SettingsStore* c, ErrorHandle* e) {
         return new SearchFileInfoListThread("a", {}, "", "", "all", "none", c, e);
       },
       "搜索文件失败", 30, true},
      {"BakUpDirThread",
       [](SettingsStore* c, ErrorHandle* e) { return new BakUpDirThread("", "dir", c, e); },
       "操作备份文件夹失败", 30, true},
      {"BakPathStatusThread",
       [](SettingsStore* c, ErrorHandle* e) { return new BakPathStatusThread(c, e); },
       "查询修改备份文件夹状态失败", 30, true},
      {"ReBakPathMoveThread",
       [](SettingsStore* c, ErrorHandle* e) { return new ReBakPathMoveThread(c, e); },
       "继续修改备份文件夹失败", 30, true},
      {"BakUserListThread",
       [](SettingsStore* c, ErrorHandle* e) { return new BakUserListThread(c, e); },
       "操作备份文件夹失败", 30, true},
      {"OperateShareListThread",
       [](SettingsStore* c, ErrorHandle* e) {
         return new OperateShareListThread("add", {"/x"}, "", c, e);
       },
       "操作分享文件失败", 30, true},
      {"FileAttributesThread",
       [](SettingsStore* c, ErrorHandle* e) { return new FileAttributesThread("/x", c, e); },
       "无效的返回信息", 60, false},
      {"GetDirAttributes",
       [](SettingsStore* c, ErrorHandle* e) { return new GetDirAttributes("/x", c, e); },
       "invalid response", 60, false},
      {"RenameThread",
       [](SettingsStore* c, ErrorHandle* e) { return new RenameThread("/x", "y", c, e); },
       "invalid response", 60, false},
      {"DelBackupFile",
       [](SettingsStore* c, ErrorHandle* e) { return new DelBackupFile({"/x"}, c, e); },
       "移除备份文件失败", 30, true},
      {"OpenSafeBoxFile",
       [](SettingsStore* c, ErrorHandle* e) { return new OpenSafeBoxFile("/x", "/t", c, e); },
       QString(), 30, false},
  };
  return list;
}

// Body and status are captured by value, because the responder runs later, when the caller's
// temporary is already gone.
HttpCallRecorder::Responder answering(const QByteArray& body, int httpcode = 200) {
  return [body, httpcode](const HttpCall&, HttpReply* reply) {
    reply->body = body;
    reply->httpcode = httpcode;
    return true;
  };
}

// A port nothing listens on: bound once, then closed.
QString closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  // The port must be read before close(): a server that no longer listens reports port 0.
  const quint16 port = server.serverPort();
  server.close();
  return QString::number(port);
}

}  // namespace

// All rows use the same settings and error handler, so a test that counts signals makes its own
// spy and a test that changes the port relies on init() to put it back.
class RequestThreadsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void everyClass_data();
  void emptyBody();
  void emptyBody_data() { everyClass_data(); }
  void closedPort();
  void closedPort_data() { everyClass_data(); }
  void timeoutOfClass();
  void timeoutOfClass_data() { everyClass_data(); }
  void serverErrors();
  void serverErrors_data();
  void garbageAfterNul();
  void garbageAfterNul_data() { everyClass_data(); }
  void refusedSessionStaysOutOfTheLog();
  void refusedSessionStaysOutOfTheLog_data() { everyClass_data(); }
  void deleteWaitsForLateAnswer();
  void realStallTimesOut();

 private:
  Outcome run(int maker) { return runToEnd(makers().at(maker).make(&m_config, &m_errors)); }

  SettingsStore m_config;
  ErrorHandle m_errors;
};

// QtTest calls this before every data row, which undoes the port set by closedPort() or
// realStallTimesOut().
void RequestThreadsTest::init() { configure(&m_config, "9", kSession); }

void RequestThreadsTest::cleanup() {}

// QtTest does not run slots ending in "_data" as tests, so this one can serve several tests
// through their own _data slots. Rows carry the class name, so a failure shows which class broke.
void RequestThreadsTest::everyClass_data() {
  QTest::addColumn<int>("maker");
  for (int i = 0; i < makers().size(); ++i) QTest::newRow(makers().at(i).name) << i;
}

// The transfer itself succeeds here with zero bytes, so the code is 0 and not a libcurl number.
void RequestThreadsTest::emptyBody() {
  QFETCH(int, maker);
  HttpCallRecorder seam(answering(QByteArray()));
  const Outcome outcome = run(maker);
  QVERIFY(outcome.result.isEmpty());
  QCOMPARE(outcome.error.size(), 1);
  QCOMPARE(outcome.errorCode(), 0);
  const QString expected = makers().at(maker).emptyText;
  QCOMPARE(outcome.errorText(), expected.isNull() ? QString("") : expected);
}

void RequestThreadsTest::closedPort() {
  QFETCH(int, maker);
  // The leading :: is needed: inside the class the plain name would find the test slot and not the
  // helper that returns a port.
  configure(&m_config, ::closedPort(), kSession);
  const Outcome outcome = run(maker);
  QCOMPARE(outcome.error.size(), 1);
  QCOMPARE(outcome.errorCode(), 7);  // CURLE_COULDNT_CONNECT
  const bool ownText = makers().at(maker).emptyText.isNull();
  QCOMPARE(outcome.errorText(),
           ownText ? QString("Couldn't connect to server") : QString("网络连接失败"));
}

void RequestThreadsTest::timeoutOfClass() {
  QFETCH(int, maker);
  HttpCallRecorder seam(answering("{\"result\":true}"));
  run(maker);
  const QList<HttpCall> calls = seam.calls();
  QCOMPARE(calls.size(), 1);
  QCOMPARE(calls.first().helper, QString("httpPostJson"));
  QCOMPARE(calls.first().timeout, makers().at(maker).timeout);
  const QJsonObject body = bodyObject(calls.first().body);
  // QJsonObject returns its keys sorted, so this list is alphabetical whatever the order of
  // insertion. An additional or absent key fails the comparison.
  QCOMPARE(body.keys(), (QStringList{"method", "params", "session"}));
  QCOMPARE(body.value("session").toString(), kSession);
  QVERIFY(calls.first().body.contains("\n    \"method\""));  // indented
}

void RequestThreadsTest::serverErrors_data() {
  QTest::addColumn<int>("maker");
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<int>("status");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("msg");
  QTest::addColumn<bool>("moving");
  for (int i = 0; i < makers().size(); ++i) {
    const QByteArray name = makers().at(i).name;
    // A body that is not JSON has no error object to read, so code 0 and an empty text are
    // expected despite the 404.
    QTest::newRow(name + " not found page")
        << i << QByteArray("[Brevane] Request not found") << 404 << 0 << "" << false;
    // The code arrives as a string here and as a number in the next row; both must come out as an
    // int. This is the one row that expects bakpathmodifying.
    QTest::newRow(name + " moving")
        << i << QByteArray(R"({"result":false,"error":{"code":"-40120","msg":"m"}})") << 400
        << -40120 << "m" << true;
    // The server's "no space" must not reach the user: for -42025 the program's own text replaces
    // it.
    QTest::newRow(name + " disk full")
        << i << QByteArray(R"({"result":false,"error":{"code":-42025,"msg":"no space"}})") << 200
        << -42025 << "磁盘空间不足" << false;
  }
}

// The status is not looked at: the error object decides.
void RequestThreadsTest::serverErrors() {
  QFETCH(int, maker);
  QFETCH(QByteArray, reply);
  QFETCH(int, status);
  QFETCH(int, code);
  QFETCH(QString, msg);
  QFETCH(bool, moving);
  // The spy must exist before the run, and a new one per row keeps earlier emissions out of the
  // count.
  QSignalSpy bakpath(&m_errors, &ErrorHandle::bakpathmodifying);
  HttpCallRecorder seam(answering(reply, status));
  const Outcome outcome = run(maker);
  QVERIFY(outcome.result.isEmpty());
  QCOMPARE(outcome.errorCode(), code);
  QCOMPARE(outcome.errorText(), msg);
  QCOMPARE(bakpath.size(), moving ? 1 : 0);
}

// Classes that read text up to the zero byte see a success; those that parse the body as it
// came fail the parse and report through the error interpreter.
void RequestThreadsTest::garbageAfterNul() {
  QFETCH(int, maker);
  // The length is given because a plain C string would end at the zero byte. It adds up as 25
  // bytes of JSON, the zero, two bytes that are not valid UTF-8, and " junk", which makes 33.
  HttpCallRecorder seam(answering(QByteArray("{\"result\":true,\"data\":{}}\0\xff\xfe junk", 33)));
  const Outcome outcome = run(maker);
  if (makers().at(maker).convertsText) {
    QCOMPARE(outcome.result.size(), 1);
    QVERIFY(outcome.error.isEmpty());
  } else {
    QVERIFY(outcome.result.isEmpty());
    QCOMPARE(outcome.errorCode(), 0);
  }
}

// The server echoes a session it refuses; the signal keeps the message, the log never the token.
void RequestThreadsTest::refusedSessionStaysOutOfTheLog() {
  QFETCH(int, maker);
  const QString message = QString("Invalid session '%1'").arg(kSession);
  const QByteArray reply =
      QJsonDocument(QJsonObject{{"result", false},
                                {"error", QJsonObject{{"code", -40001}, {"msg", message}}}})
          .toJson();
  QSignalSpy timedOut(&m_errors, &ErrorHandle::tokentimeout);
  DebugCapture capture;
  // Drops lines captured earlier, so that the search below covers this row's run alone.
  DebugCapture::clear();
  {
    HttpCallRecorder seam(answering(reply));
    const Outcome outcome = run(maker);
    QCOMPARE(outcome.errorCode(), -40001);
    QCOMPARE(outcome.errorText(), message);
  }
  // Code -40001 must also announce the expired session, exactly once.
  QCOMPARE(timedOut.size(), 1);
  const QStringList lines = DebugCapture::lines();
  for (const QString& line : lines) QVERIFY2(!line.contains(kSession), qPrintable(line));
}

// Deleting a running thread blocks until run() returned; the queued signal still arrives.
void RequestThreadsTest::deleteWaitsForLateAnswer() {
  QSemaphore started;
  // Written in the worker thread and read in the test's thread, hence atomic.
  std::atomic<bool> answered{false};
  HttpCallRecorder seam([&](const HttpCall&, HttpReply* reply) {
    // Tells the test that run() is inside its request. Without this the delete could come before
    // the thread had reached the server call, and nothing would be waited for.
    started.release();
    QThread::msleep(2000);  // the late server
    reply->body = "{\"result\":true,\"data\":{\"status\":1}}";
    answered = true;
    return true;
  });
  auto* thread = new BakPathStatusThread(&m_config, &m_errors);
  int status = -1;
  // Naming this as the receiver queues the call to the test's thread. The queued event belongs to
  // the receiver, so it outlives the deleted sender.
  connect(thread, &BakPathStatusThread::myfinished, this, [&](int value) { status = value; });
  thread->start();
  started.acquire();
  delete thread;
  // Checked straight after the delete, with no event loop in between: it holds only if the
  // destructor blocked through the two-second sleep.
  QVERIFY(answered);
  // status is still -1 here until the event loop runs; QTRY_COMPARE runs it and delivers the
  // queued 1.
  QTRY_COMPARE(status, 1);
}

// A server that takes the connection and never answers: libcurl's time-out after 30 s.
void RequestThreadsTest::realStallTimesOut() {
  // The system completes the connection for a listening socket by itself, so libcurl connects and
  // then waits for bytes that never come.
  QTcpServer silent;
  QVERIFY(silent.listen(QHostAddress::LocalHost));
  configure(&m_config, QString::number(silent.serverPort()), kSession);
  QElapsedTimer clock;
  clock.start();
  // The 60000 ms limit lies well above the class's 30 s, so it is libcurl that ends the wait and
  // not the test helper.
  const Outcome outcome = runToEnd(
      new FileInfoListThread(1, "/x", "share/x", "all", "none", 0, 200, &m_config, &m_errors),
      "myfinished", 60000);
  QCOMPARE(outcome.errorCode(), 28);  // CURLE_OPERATION_TIMEDOUT
  QCOMPARE(outcome.errorText(), QString("网络连接失败"));
  // A lower bound proves that the error came from waiting and not from an early failure; the
  // second below 30 s leaves room for timer differences.
  QVERIFY(clock.elapsed() >= 29000);
}

// The tests need an event loop for queued signals but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(RequestThreadsTest)
#include "request_threads_qtest.moc"
