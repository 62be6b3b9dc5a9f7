// The cloud and account threads against the real brevane and the stand-in cloud, whose record
// is the oracle. Started by tests/e2e/test_desktop_cloud_threads.py, one slot per run; the
// world comes in the environment:
//   TESSALY_TEST_IPAPI          the cloud API base ("https://127.0.0.1:<port>/quorrelserver/api/")
//   TESSALY_TEST_CONTROL_PORT   the stand-in's control port
//   TESSALY_TEST_SERVER_PORT    brevane's port on 127.0.0.1
//   TESSALY_TEST_SESSION        an account token of uid TESSALY_TEST_UID that brevane took
//   TESSALY_TEST_SN             the device's serial number at the cloud
//   TESSALY_TEST_EXPECT         what a slot run against a stopped peer expects, where it needs it
#include <QtTest>

#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/cloud_control_testing.h"
#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/safebox_pin_thread.h"
#include "desktop/foundation/thread_run_testing.h"

namespace {

using cloud_control::control;
using cloud_control::fault;
using cloud_control::recorded;
using cloud_control::values;

// Runs each thread on settings taken from the environment, lets runThread return the emitted
// signals as text, and compares that list with the exact one expected. Between runs a slot steers
// the cloud with control() or fault(), and afterwards reads recorded() to see which fields were
// really sent. Steps inside a slot build on each other: a salt stored by one run is what a later
// query must return, so their order matters. A message handler gathers log lines in g_log, which
// the safebox and refresh slots search.
QString env(const char* name) { return qEnvironmentVariable(name); }

QStringList g_log;  // every message the program logged
// Qt calls the message handler in the thread that logs, so worker threads can append at the same
// time; captureMessage and checkLogHolds both take this lock.
QMutex g_logMutex;

// Keeps the bare text and drops type and context. It does not pass the message on to the handler
// it replaced.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&g_logMutex);
  g_log << text;
}

}  // namespace

// QtTest runs initTestCase first even when one slot is named on the command line, so a slot run
// alone still finds its settings filled. The slots also rely on the cloud's starting state:
// hostNameAndRename, for one, begins with no device listed.
class CloudThreadsLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // A failure here makes QtTest skip the test slots, so a start without the environment ends at
    // once instead of calling an empty address.
    QVERIFY(!env("TESSALY_TEST_IPAPI").isEmpty());
    m_config.m_httpConf.serverinfo.ipapi = env("TESSALY_TEST_IPAPI");
    m_config.m_httpConf.host = "127.0.0.1";
    m_config.m_httpConf.port = env("TESSALY_TEST_SERVER_PORT");
    m_config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    // The serial number has two places in the settings and both get the same value; the checks on
    // recorded requests compare with user.sn.
    m_config.m_httpConf.sn = env("TESSALY_TEST_SN");
    m_config.user.sn = env("TESSALY_TEST_SN");
    m_config.user.uid = env("TESSALY_TEST_UID");
    qInstallMessageHandler(captureMessage);
  }

  // Mode 1 queries, 2 sets and 3 clears. The set signals end in a bool that tells the last two
  // apart: false after a set, true after a clear.
  void pinSetQueryClear() {
    auto pin = [this](int mode, const QString& text = {}) {
      return runThread(new PinInfoThread(mode, text, &m_config, &m_errors));
    };
    // Before any PIN is set the query still succeeds, with an empty salt; having no PIN is not an
    // error.
    QCOMPARE(pin(1), QStringList{"myQueryFinished()"});
    QCOMPARE(pin(2, "123456"), QStringList{"mySetFinished(false)"});
    QCOMPARE(pin(2, "123456"), QStringList{"mySetFinished(false)"});
    const QList<QJsonObject> sets = recorded("v2/device/pin/modify");
    QCOMPARE(sets.size(), 2);
    // The same PIN was set twice, so two requests are recorded. The query must return the salt of
    // the second, which shows that the later setting replaced the earlier one.
    const QString salt = values(sets[1], "form", "salt").value(0);
    QCOMPARE(pin(1), QStringList{"myQueryFinished(" + salt + ")"});
    QCOMPARE(values(recorded("v2/device/pin").last(), "query", "sn"),
             QStringList{m_config.user.sn});

    // A fault covers one request, so each is placed right before the run it is meant for. Here the
    // cloud's own code and message reach the signal unchanged.
    fault("v2/device/pin/modify", "result_false", QJsonObject{{"code", -40003}, {"msg", "m"}});
    QCOMPARE(pin(2, "123456"), QStringList{"mySetError(-40003, m, false)"});
    // A body that is not JSON gives -1 and an empty one gives 0, both with the thread's own text
    // in place of a message from the cloud.
    fault("v2/device/pin/modify", "nonjson");
    QCOMPARE(pin(3), QStringList{"mySetError(-1, 设置PIN码信息失败, true)"});
    fault("v2/device/pin/modify", "body", "");
    QCOMPARE(pin(2, "123456"), QStringList{"mySetError(0, 设置PIN码信息失败, false)"});
    fault("v2/device/pin", "body", "");
    QCOMPARE(pin(1), QStringList{"myQueryError(0, 获取PIN码信息失败)"});
    // The reply has a zero byte and an "x" after the JSON. Parsing must end at the zero byte,
    // otherwise the trailing bytes would make the document invalid and s1 would be lost.
    fault("v2/device/pin", "body",
          QString("{\"result\":true,\"data\":{\"salt\":\"s1\"}}") + QChar(0) + "x");
    QCOMPARE(pin(1), QStringList{"myQueryFinished(s1)"});

    QCOMPARE(pin(3), QStringList{"mySetFinished(true)"});
    const QJsonObject clear = recorded("v2/device/pin/modify").last();
    // A list holding one empty string is not an empty list: the field has to be present in the
    // form with an empty value, not left out.
    QCOMPARE(values(clear, "form", "salt"), QStringList{""});
    QCOMPARE(values(clear, "form", "key"), QStringList{""});
    QCOMPARE(pin(1), QStringList{"myQueryFinished()"});
  }

  // An empty name queries and any other name renames. The cloud first lists no device, then a
  // foreign one, then ours as well.
  void hostNameAndRename() {
    auto host = [this](const QString& name = {}) {
      return runThread(new HostInfoThread(name, &m_config, &m_errors));
    };
    const QString uid = m_config.user.uid;
    QCOMPARE(host(), QStringList{"myQueryError(-1, 无此设备信息)"});  // no device at all
    // This device belongs to the same uid but has another serial number, so the lookup has to
    // match by sn and may not simply take the first entry.
    control("/device", {{"sn", QString(64, 'e')}, {"name", "other"}, {"uid", uid}});
    QCOMPARE(host(), QStringList{"myQueryError(-1, 无此设备信息)"});
    control("/device", {{"sn", m_config.user.sn}, {"name", "书房"}, {"uid", uid}});
    QCOMPARE(host(), QStringList{"myQueryFinished(书房)"});

    // Sent raw, this name would break the form at "&" and add a second sn field. The checks below
    // therefore want exactly one value for sn and the whole name back.
    const QString name = QStringLiteral("客厅 a&sn=X+1%");
    QCOMPARE(host(name), QStringList{"mySetFinished()"});
    const QJsonObject rename = recorded("v1/device/info").last();
    QCOMPARE(values(rename, "form", "sn"), QStringList{m_config.user.sn});
    QCOMPARE(values(rename, "form", "name"), QStringList{name});
    QCOMPARE(host(), QStringList{"myQueryFinished(" + name + ")"});

    // Percent-encoding makes this much longer: the first character takes three UTF-8 bytes, so
    // nine characters each, and "%" becomes "%25". That is 5000*9 + 5000*3 = 60000 characters in
    // the form.
    const QString longName = QString(5000, QChar(0x5ba2)) + QString(5000, '%');
    QCOMPARE(host(longName), QStringList{"mySetFinished()"});
    QCOMPARE(host(), QStringList{"myQueryFinished(" + longName + ")"});

    // With an object where the device list belongs, the thread ends without emitting any signal.
    fault("v1/device", "body", R"({"result":true,"data":{}})");
    QCOMPARE(host(), QStringList{});
  }

  void safeboxSetGetCheck() {
    auto box = [this](const QString& op, const QString& password = {}, const QString& salt = {},
                      const QString& uuid = "u1") {
      return runThread(
          new SafeBoxPinInfoThread("l", op, password, salt, uuid, &m_config, &m_errors));
    };
    // Setting succeeds although box u1 is not created until further down; "get" is the operation
    // that reports a missing box, with -40004.
    QCOMPARE(box("set", "pw1"), QStringList{"myfinished()"});
    const QString salt =
        values(recorded("v2/user/safebox/pin/modify").last(), "form", "salt").value(0);
    QCOMPARE(box("get", {}, {}, "nobox"), QStringList{"myerror(-40004, 保险箱未创建!)"});
    control("/safebox", {{"uuid", "u1"}, {"uid", m_config.user.uid}, {"psd", "p"}});
    QCOMPARE(box("get"), QStringList{"mygetfinished(" + salt + ")"});
    QCOMPARE(box("check", "pw1", salt), QStringList{"myfinished()"});
    QCOMPARE(box("check", "pw2", salt), QStringList{"myerror(-45301, 保险箱PIN码错误)"});
    // For "check" the cloud's code is kept but its message "x" is replaced by the thread's own
    // text.
    fault("v2/client/safebox/pin/verify", "result_false",
          QJsonObject{{"code", -40000}, {"msg", "x"}});
    QCOMPARE(box("check", "pw1", salt), QStringList{"myerror(-40000, 验证保险箱PIN码信息失败)"});
    fault("v2/user/safebox/pin/modify", "nonjson");
    QCOMPARE(box("set", "pw1"), QStringList{"myerror(-1, 设置保险箱PIN码信息失败)"});
    fault("v2/client/safebox/pin", "nonjson");
    QCOMPARE(box("get"), QStringList{"myerror(-1, 获取保险箱PIN码信息失败)"});
    // Unlike "set" and "get", which report -1 for a reply that is not JSON, "check" reports 0.
    fault("v2/client/safebox/pin/verify", "nonjson");
    QCOMPARE(box("check", "pw1", salt), QStringList{"myerror(0, 验证保险箱PIN码信息失败)"});
    // Only the safebox endpoints count: brevane talks to the same cloud meanwhile.
    auto safeboxCalls = [] {
      int n = 0;
      for (const char* e :
           {"v2/user/safebox/pin/modify", "v2/client/safebox/pin", "v2/client/safebox/pin/verify"})
        n += recorded(e).size();
      return n;
    };
    // An unknown operation must end without a signal and without a request, so the count is
    // compared before and after the run.
    const int before = safeboxCalls();
    QCOMPARE(box("x", "pw1", salt), QStringList{});
    QCOMPARE(safeboxCalls(), before);
    QVERIFY(g_log.contains("SafeBoxPinInfoThread del"));
  }

  // Run with the cloud gone.
  void safeboxCloudDown() {
    // The salt is passed in, so the check needs no earlier "get". 7 is libcurl's code for a failed
    // connection.
    QCOMPARE(runThread(new SafeBoxPinInfoThread("l", "check", "pw1", "abcdefgh", "u1", &m_config,
                                                &m_errors)),
             QStringList{"myerror(7, 验证保险箱PIN码连接失败)"});
  }

  void refreshToken() {
    const QJsonObject fresh = control("/token", {{"uid", m_config.user.uid}, {"expires_in", 7200}});
    QStringList got = refresh(fresh.value("refresh_token").toString());
    QCOMPARE(got.size(), 1);
    QVERIFY2(got[0].startsWith("refreshtokenfinish("), qPrintable(got[0]));
    // Cuts the 19 characters of "refreshtokenfinish(" and the closing bracket, then splits the
    // rest: "refreshtokenfinish(r, a, 7200)" becomes r, a and 7200, that is refresh token, access
    // token and lifetime.
    const QStringList args = got[0].mid(19).chopped(1).split(", ");
    QCOMPARE(args.value(2), QString("7200"));
    // brevane took the new access token from the cloud.
    QCOMPARE(values(recorded("v1/device/access").last(), "form", "token"), QStringList{args[1]});

    // The canned replies below carry an access token the cloud really issued, because brevane
    // still presents it there and a refusal would turn the result into refreshtokenerror().
    const QString live = control("/token", {{"uid", m_config.user.uid}}).value("token").toString();
    // A lifetime sent as text counts like a number, while a fractional one becomes 0 rather than
    // 7200.
    for (auto [expires, want] : {std::pair<QJsonValue, QString>{"3600", "3600"},
                                 std::pair<QJsonValue, QString>{7200.5, "0"}}) {
      fault("v1/user/refresh/token", "body",
            QString(QJsonDocument(QJsonObject{{"result", true},
                                              {"data", QJsonObject{{"refresh_token", "rtX"},
                                                                   {"access_token", live},
                                                                   {"at_expires_in", expires}}}})
                        .toJson()));
      QCOMPARE(refresh("any"), QStringList{"refreshtokenfinish(rtX, " + live + ", " + want + ")"});
    }

    const int accesses = recorded("v1/device/access").size();
    fault("v1/user/refresh/token", "body",
          R"({"result":true,"data":{"refresh_token":"rtX","access_token":""}})");
    QCOMPARE(refresh("any"), QStringList{"refreshtokenerror()"});
    fault("v1/user/refresh/token", "body", "[]");
    QCOMPARE(refresh("any"), QStringList{"refreshtokenerror()"});
    QCOMPARE(recorded("v1/device/access").size(), accesses);  // empty tokens never reach it

    const QJsonObject desk = control("/token", {{"uid", "13"}, {"admin", 0}, {"client", "server"}});
    QCOMPARE(refresh(desk.value("refresh_token").toString()), QStringList{"refreshtokenerror()"});
    for (const char* kind : {"status", "nonjson"}) {
      fault("v1/user/refresh/token", kind, 500);
      QCOMPARE(refresh(fresh.value("refresh_token").toString()),
               QStringList{"refreshtokenerror()"});
    }
    // Checked last, so that the log of the successful and the failed runs is covered.
    checkLogHolds({fresh.value("refresh_token").toString(), args[0], args[1], live});
  }

  // Run with brevane stopped: the new tokens count all the same.
  void refreshTokenServerDown() {
    const QJsonObject fresh = control("/token", {{"uid", m_config.user.uid}, {"expires_in", 60}});
    const QStringList got = refresh(fresh.value("refresh_token").toString());
    QCOMPARE(got.size(), 1);
    // The cloud picks the tokens, so only the signal's name and the lifetime asked for above can
    // be compared.
    QVERIFY2(got[0].startsWith("refreshtokenfinish(") && got[0].endsWith(", 60)"),
             qPrintable(got[0]));
  }

  void userInfo() {
    QCOMPARE(runThread(new ServerGetUserInfo("", &m_config, &m_errors)),
             QStringList{"myfinished(" + env("TESSALY_TEST_EXPECT") + ")"});
    // Comparing the complete key list shows that an empty uid is left out of the query, not sent
    // as an empty field.
    QCOMPARE(recorded("v1/user/info").last().value("query").toObject().keys(),
             QStringList{"token"});
    QCOMPARE(runThread(new ServerGetUserInfo("12", &m_config, &m_errors)).size(), 1);
    QCOMPARE(values(recorded("v1/user/info").last(), "query", "uid"), QStringList{"12"});
    fault("v1/user/info", "body", R"({"result":true,"data":{}})");
    QCOMPARE(runThread(new ServerGetUserInfo("", &m_config, &m_errors)),
             QStringList{"myfinished()"});
  }

  // TESSALY_TEST_EXPECT: the avatar path brevane lists, "" for none, "down" for a stopped brevane.
  void avatar() {
    const QString expect = env("TESSALY_TEST_EXPECT");
    QElapsedTimer clock;
    clock.start();
    const QStringList got = runThread(new getUserAvatat(&m_config, &m_errors), 15000);
    if (expect == "down") {
      QCOMPARE(got, QStringList{"myerror(7, 网络连接失败)"});
      // elapsed() counts milliseconds, so the error has to arrive within 10.5 seconds.
      QVERIFY(clock.elapsed() < 10500);
    } else if (expect.isEmpty()) {
      QCOMPARE(got, QStringList{"myerror(0, )"});
    } else {
      QCOMPARE(got, QStringList{"loadover(" + expect + ")"});
    }
  }

 private:
  // The thread takes its refresh token from the shared settings, so the token is stored there
  // first and stays until the next call.
  QStringList refresh(const QString& refreshToken) {
    m_config.m_httpConf.refreshtoken = refreshToken;
    return runThread(new RefreshTokenThread(&m_config));
  }

  // No token reaches the debug log.
  static void checkLogHolds(const QStringList& secrets) {
    QMutexLocker lock(&g_logMutex);
    for (const QString& line : g_log)
      for (const QString& secret : secrets)
        QVERIFY2(!secret.isEmpty() && !line.contains(secret), qPrintable(line));
  }

  // The threads get pointers to these two, so they live as members and outlast each run.
  SettingsStore m_config;
  ErrorHandle m_errors;
};

// Builds a QCoreApplication, which provides an event loop without needing a display.
QTEST_GUILESS_MAIN(CloudThreadsLiveTest)
#include "cloud_threads_live_qtest.moc"
