// The sign-out flow over the HTTP helpers' test seam: what it sends to the cloud and the local
// server, and in which order, how it judges each answer, the refused local unbind that used to
// leave the window covered for good, and the refused cloud unbind that used to come after the
// server had already signed the program out.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/shell/overlays/overlays_test_support.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// A canned answer, or a wait longer than the flow's before answering.
struct Script {
  QByteArray body;
  int curlcode = 0;
  int delayMs = 0;
};

}  // namespace

class SignOutFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void cancelledSendsNothing();
  void localUnbindCarriesCleanAsNumber_data();
  void localUnbindCarriesCleanAsNumber();
  void refusedLocalUnbindShowsFailureNotOverlay_data();
  void refusedLocalUnbindShowsFailureNotOverlay();
  void silentLocalServerStillShowsOverlay();
  void cloudFirstThenServer();
  void badCloudRepliesKeepSignedIn_data();
  void badCloudRepliesKeepSignedIn();
  void retryAfterRefusedServerAsksServerOnly();
  void retryAfterRestartGoesOnPastCloudsNotFound();
  void serverUnbindAfterOwnCloudUnbindSignsOut();
  void foreignServerUnbindTellsCloud();
  void foreignServerUnbindSignsOutWhateverCloudSays_data();
  void foreignServerUnbindSignsOutWhateverCloudSays();
  void secondServerUnbindDuringWaitIsIgnored();

 private:
  void runUnbind(bool deleteData, const Script& local);
  void badCloudRows();
  QList<HttpCall> localCalls() const;

  SettingsStore m_config;
  WidgetKit m_kit{&m_config};  // serves every window of the test
  ErrorHandle m_errors;
  FakeSignOutHost* m_host = nullptr;
  SignOutFlow* m_flow = nullptr;
  std::unique_ptr<HttpCallRecorder> m_http;
  std::unique_ptr<MessageBoxResponder> m_boxes;
  Script m_cloud;
  Script m_script;                       // the local server's
  worker_testing::ThreadMark m_threads;  // the flow's workers delete themselves
};

void SignOutFlowTest::initTestCase() { initWidgetKit(); }

void SignOutFlowTest::init() {
  m_threads.mark();
  m_config.m_httpConf.host = QStringLiteral("127.0.0.1");
  m_config.m_httpConf.port = QStringLiteral("8123");
  m_config.m_httpConf.session = QStringLiteral("T0K");
  m_config.m_httpConf.serverinfo.ipapi = QStringLiteral("https://cloud.test/api/");
  m_config.user.sn = QStringLiteral("SN42");
  m_config.ismainshown = true;
  m_config.istimeaxis = true;
  m_config.docfilter = QStringLiteral("pdf");
  m_host = new FakeSignOutHost;
  m_flow = new SignOutFlow(m_host, &m_config, &m_errors);
  m_flow->setTimings({300, 50});
  m_boxes = std::make_unique<MessageBoxResponder>(0);
  m_cloud = m_script = Script{QByteArrayLiteral("{\"result\":true}")};
  m_http = std::make_unique<HttpCallRecorder>([this](const HttpCall& call, HttpReply* reply) {
    const Script& script = call.url.startsWith("https://cloud.test/") ? m_cloud : m_script;
    if (script.delayMs > 0) QThread::msleep(script.delayMs);
    reply->body = script.body;
    reply->curlcode = script.curlcode;
    return true;
  });
}

void SignOutFlowTest::cleanup() {
  delete m_flow;
  // Late workers finish and delete themselves before the seam goes.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  m_http.reset();
  m_boxes.reset();
  delete m_host;
}

void SignOutFlowTest::runUnbind(bool deleteData, const Script& local) {
  m_script = local;
  m_flow->setAskChoice([deleteData](QWidget*) { return UnbindChoice{false, deleteData}; });
  m_flow->onUnBind();
}

void SignOutFlowTest::cancelledSendsNothing() {
  m_flow->setAskChoice([](QWidget*) { return UnbindChoice{true, true}; });
  m_flow->onUnBind();
  QVERIFY(m_http->calls().isEmpty());
  QVERIFY(m_host->calls.isEmpty());
}

void SignOutFlowTest::localUnbindCarriesCleanAsNumber_data() {
  QTest::addColumn<bool>("deleteData");
  QTest::addColumn<bool>("socketValid");
  QTest::newRow("keep") << false << true;
  QTest::newRow("delete, socket gone") << true << false;
}

void SignOutFlowTest::localUnbindCarriesCleanAsNumber() {
  QFETCH(bool, deleteData);
  QFETCH(bool, socketValid);
  m_host->socketValid = socketValid;
  runUnbind(deleteData, m_script);
  QCOMPARE(m_http->calls().size(), 2);
  QCOMPARE(m_http->calls().first().body, deleteData ? QByteArray("token=T0K&sn=SN42&clean=1")
                                                    : QByteArray("token=T0K&sn=SN42&clean=0"));
  const HttpCall call = m_http->calls().last();
  QCOMPARE(call.helper, QStringLiteral("httpPostJson"));
  QCOMPARE(call.url, QByteArray("http://127.0.0.1:8123/quorrelapi/v1/user"));
  const QJsonObject body = QJsonDocument::fromJson(call.body).object();
  QCOMPARE(body.value("method").toString(), QStringLiteral("unbind"));
  QCOMPARE(body.value("session").toString(), QStringLiteral("T0K"));
  const QJsonValue clean = body.value("params").toObject().value("clean");
  QVERIFY(clean.isDouble());
  QCOMPARE(clean.toInt(), deleteData ? 1 : 0);
  QCOMPARE(m_flow->unbindClean, deleteData ? 1 : 0);
  QStringList expected;
  if (!socketValid) expected << "reopenEventSocket";
  expected << "showSigningOut";
  QCOMPARE(m_host->calls, expected);
  QVERIFY(m_boxes->calls().isEmpty());
}

void SignOutFlowTest::refusedLocalUnbindShowsFailureNotOverlay_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("curlcode");
  QTest::newRow("server stopped") << QByteArray() << 7;
  QTest::newRow("empty answer") << QByteArray() << 0;
  QTest::newRow("not JSON") << QByteArray("<html>") << 0;
  QTest::newRow("result false") << QByteArray("{\"result\":false}") << 0;
  QTest::newRow("expired session")
      << QByteArray("{\"result\":false,\"error\":{\"code\":-40001,\"msg\":\"Invalid session\"}}")
      << 0;
  QTest::newRow("-40003")
      << QByteArray("{\"result\":false,\"error\":{\"code\":-40003,\"msg\":\"denied\"}}") << 0;
}

void SignOutFlowTest::refusedLocalUnbindShowsFailureNotOverlay() {
  QFETCH(QByteArray, body);
  QFETCH(int, curlcode);
  runUnbind(false, Script{body, curlcode});
  QVERIFY(!m_host->calls.contains("showSigningOut"));
  QCOMPARE(m_boxes->calls().size(), 1);
  QCOMPARE(m_boxes->calls().first().text, QStringLiteral("登出失败。"));
  QCOMPARE(m_boxes->calls().first().title, QStringLiteral("提示"));
}

void SignOutFlowTest::silentLocalServerStillShowsOverlay() {
  // No answer within the wait: the server's event decides, so the page is shown.
  runUnbind(false, Script{QByteArray("{\"result\":false}"), 0, 700});
  QCOMPARE(m_host->calls, QStringList{"showSigningOut"});
  QVERIFY(m_boxes->calls().isEmpty());
}

QList<HttpCall> SignOutFlowTest::localCalls() const {
  QList<HttpCall> out;
  for (const HttpCall& call : m_http->calls())
    if (call.url.startsWith("http://127.0.0.1:8123/")) out << call;
  return out;
}

// The cloud is asked before the server, and the server's event then only signs out.
void SignOutFlowTest::cloudFirstThenServer() {
  runUnbind(true, m_script);
  QCOMPARE(m_http->calls().size(), 2);
  const HttpCall cloud = m_http->calls().first();
  QCOMPARE(cloud.url, QByteArray("https://cloud.test/api/v1/user/unbind"));
  QCOMPARE(cloud.body, QByteArray("token=T0K&sn=SN42&clean=1"));
  QCOMPARE(localCalls().size(), 1);
  m_flow->onServerUnBind();
  QCOMPARE(m_http->calls().size(), 2);
  QCOMPARE(m_host->calls, (QStringList{"showSigningOut", "hideSigningOut", "returnToSignedOut"}));
  QVERIFY(!m_config.ismainshown);
  QVERIFY(!m_config.istimeaxis);
  QCOMPARE(m_config.docfilter, QStringLiteral("docall"));
  QVERIFY(!m_flow->cloudUnbinding);
  QVERIFY(m_boxes->calls().isEmpty());
}

void SignOutFlowTest::badCloudRows() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("curlcode");
  QTest::addColumn<int>("delayMs");
  QTest::addColumn<QString>("message");
  QTest::newRow("cloud down") << QByteArray() << 7 << 0 << "解绑设备请求失败。";
  QTest::newRow("not JSON") << QByteArray("oops") << 0 << 0 << "解绑设备请求失败。";
  QTest::newRow("array") << QByteArray("[]") << 0 << 0 << "解绑设备失败。";
  QTest::newRow("result false")
      << QByteArray("{\"result\":false,\"error\":{\"code\":-41001,\"msg\":\"no\"}}") << 0 << 0
      << "解绑设备请求失败。";
  QTest::newRow("empty") << QByteArray() << 0 << 0 << "解绑设备请求失败。";
  QTest::newRow("late") << QByteArray("{\"result\":true}") << 0 << 700 << "解绑设备请求失败。";
}

void SignOutFlowTest::badCloudRepliesKeepSignedIn_data() { badCloudRows(); }

// A cloud that refuses or is not there: the Part's texts, and the server is never asked, so the
// session and the data stay.
void SignOutFlowTest::badCloudRepliesKeepSignedIn() {
  QFETCH(QByteArray, body);
  QFETCH(int, curlcode);
  QFETCH(int, delayMs);
  QFETCH(QString, message);
  m_cloud = Script{body, curlcode, delayMs};
  runUnbind(true, m_script);
  QCOMPARE(m_http->calls().size(), 1);
  QVERIFY(localCalls().isEmpty());
  QVERIFY(m_host->calls.isEmpty());
  QCOMPARE(m_boxes->calls().size(), 1);
  QCOMPARE(m_boxes->calls().first().text, message);
  QVERIFY(m_config.ismainshown);
  QCOMPARE(m_config.docfilter, QStringLiteral("pdf"));
}

// The cloud let go, the server refused: the next try asks the server alone (the cloud would
// no longer know the device as this account's).
void SignOutFlowTest::retryAfterRefusedServerAsksServerOnly() {
  runUnbind(false, Script{QByteArray("{\"result\":false}")});
  QCOMPARE(m_boxes->calls().size(), 1);
  QCOMPARE(m_boxes->calls().first().text, QStringLiteral("登出失败。"));
  m_cloud = Script{QByteArray("{\"result\":false}")};
  runUnbind(false, Script{QByteArray("{\"result\":true}")});
  QCOMPARE(m_http->calls().size(), 3);
  QCOMPARE(localCalls().size(), 2);
  QCOMPARE(m_host->calls, QStringList{"showSigningOut"});
  QCOMPARE(m_boxes->calls().size(), 1);
}

// The cloud let go, the server refused, and the program was started anew: the cloud no longer
// knows the device as this account's, which ends its half as a yes would.
void SignOutFlowTest::retryAfterRestartGoesOnPastCloudsNotFound() {
  m_cloud =
      Script{QByteArray(R"({"result":false,"error":{"code":-40004,"msg":"Device not found"}})")};
  runUnbind(false, m_script);
  QCOMPARE(m_http->calls().size(), 2);
  QCOMPARE(localCalls().size(), 1);
  QCOMPARE(m_host->calls, QStringList{"showSigningOut"});
  QVERIFY(m_boxes->calls().isEmpty());
}

// After a completed sign-out the next one asks the cloud again.
void SignOutFlowTest::serverUnbindAfterOwnCloudUnbindSignsOut() {
  runUnbind(false, m_script);
  m_flow->onServerUnBind();
  QCOMPARE(m_http->calls().size(), 2);
  runUnbind(false, m_script);
  QCOMPARE(m_http->calls().size(), 4);
  QVERIFY(m_http->calls().at(2).url.startsWith("https://cloud.test/"));
}

// The server reports an unbind this program did not ask for: the cloud is told, then the
// program signs out.
void SignOutFlowTest::foreignServerUnbindTellsCloud() {
  m_flow->unbindClean = 1;
  m_flow->onServerUnBind();
  QCOMPARE(m_http->calls().size(), 1);
  const HttpCall call = m_http->calls().first();
  QCOMPARE(call.url, QByteArray("https://cloud.test/api/v1/user/unbind"));
  QCOMPARE(call.body, QByteArray("token=T0K&sn=SN42&clean=1"));
  QCOMPARE(m_host->calls, (QStringList{"hideSigningOut", "returnToSignedOut"}));
  QVERIFY(!m_config.ismainshown);
  QVERIFY(m_boxes->calls().isEmpty());
}

void SignOutFlowTest::foreignServerUnbindSignsOutWhateverCloudSays_data() { badCloudRows(); }

// The server's half is done and its session gone: no failure is told after it.
void SignOutFlowTest::foreignServerUnbindSignsOutWhateverCloudSays() {
  QFETCH(QByteArray, body);
  QFETCH(int, curlcode);
  QFETCH(int, delayMs);
  m_cloud = Script{body, curlcode, delayMs};
  m_flow->onServerUnBind();
  QCOMPARE(m_host->calls, (QStringList{"hideSigningOut", "returnToSignedOut"}));
  QVERIFY(m_boxes->calls().isEmpty());
  QVERIFY(!m_config.ismainshown);
}

void SignOutFlowTest::secondServerUnbindDuringWaitIsIgnored() {
  m_cloud.delayMs = 150;
  QTimer::singleShot(50, m_flow, &SignOutFlow::onServerUnBind);
  m_flow->onServerUnBind();
  QCOMPARE(m_http->calls().size(), 1);
  QCOMPARE(m_host->calls, (QStringList{"hideSigningOut", "returnToSignedOut"}));
}

QTEST_MAIN(SignOutFlowTest)
#include "sign_out_flow_qtest.moc"
