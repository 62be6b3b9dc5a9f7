// The HTTP helpers and the error interpreter against the real brevane and the stand-in cloud.
// Run by tests/e2e/test_desktop_foundation.py through the desktop fixture (TESSALY_TEST_*).
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_helpers.h"

namespace {

QByteArray env(const char* name) { return qgetenv(name); }

QByteArray localUrl(const char* route) {
  return "http://" + env("TESSALY_TEST_HOST") + ":" + env("TESSALY_TEST_PORT") + "/quorrelapi/v1/" +
         route;
}

QJsonObject object(const QByteArray& reply) { return QJsonDocument::fromJson(reply).object(); }

// The code the interpreter reads from `reply`, and how many session time-outs it raised.
int interpretedCode(const QByteArray& reply, int* timeouts, QString* msg) {
  ErrorHandle handle;
  QSignalSpy spy(&handle, &ErrorHandle::tokentimeout);
  int code = 0;
  handle.handleServerError(reply, code, *msg);
  *timeouts = spy.count();
  return code;
}

}  // namespace

class HttpHelpersLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void localServerAnswers() {
    const QByteArray body =
        QJsonDocument(QJsonObject{{"method", "server"},
                                  {"session", QString(env("TESSALY_TEST_SESSION"))},
                                  {"params", QJsonObject()}})
            .toJson(QJsonDocument::Compact);
    int curlcode = -1, httpcode = 0;
    const QByteArray reply = httpPostJson(localUrl("sys"), body, curlcode, httpcode, 30);
    QCOMPARE(curlcode, 0);
    QCOMPARE(httpcode, 200);
    QCOMPARE(object(reply).value("result"), QJsonValue(true));
    QVERIFY2(object(reply).value("data").toObject().contains("api"), reply.constData());
  }

  // A dead session: the server's answer goes through the interpreter, which raises the
  // session time-out once.
  void deadSessionRaisesTimeout() {
    const QByteArray body(R"({"method":"info","session":"not-a-session","params":{}})");
    int curlcode = -1, httpcode = 0;
    const QByteArray reply = httpPostJson(localUrl("user"), body, curlcode, httpcode, 30);
    QCOMPARE(curlcode, 0);
    QCOMPARE(object(reply).value("result"), QJsonValue(false));
    int timeouts = 0;
    QString msg;
    QCOMPARE(interpretedCode(reply, &timeouts, &msg), -40001);
    QVERIFY(!msg.isEmpty());
    QCOMPARE(timeouts, 1);
  }

  // TLS to the stand-in cloud, trusted through the settings' "cloud"."ca_file".
  void cloudOverTls() {
    const QByteArray ipapi = env("TESSALY_TEST_IPAPI");
    int curlcode = -1, httpcode = 0;
    const QByteArray info = httpsGet(ipapi + "v1/user/info?token=" + env("TESSALY_TEST_SESSION"),
                                     curlcode, httpcode, 30);
    QCOMPARE(curlcode, 0);
    QCOMPARE(httpcode, 200);
    QVERIFY2(object(info).value("result").toBool(), info.constData());

    const QByteArray refused =
        httpsPostForm(ipapi + "v1/user/refresh/token", "token=unknown", curlcode, httpcode, 30);
    QCOMPARE(curlcode, 0);
    int timeouts = 0;
    QString msg;
    QCOMPARE(interpretedCode(refused, &timeouts, &msg), -40001);
    QCOMPARE(timeouts, 1);
  }
};

QTEST_GUILESS_MAIN(HttpHelpersLiveTest)
#include "http_helpers_live_qtest.moc"
