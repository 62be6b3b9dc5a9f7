// Every path of the window that logs an answer of the server or the cloud, fed the server's
// -40001 answer (which repeats the session it refused) and a cloud answer handing out new
// tokens: no token reaches debug.log.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <functional>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/update/update_check_threads.h"
#include "desktop/shell/update/update_library.h"
#include "desktop/widgets/message_box_responder.h"

namespace {

const QString kSession = QStringLiteral("S3ssionTok3n0123456789abcdef");
const QString kRefresh = QStringLiteral("R3freshTok3n9876543210fedcba");
const QString kAccess = QStringLiteral("N3wAccessTok3nFromTheCloud42");
const QString kNewRefresh = QStringLiteral("N3wRefreshTok3nFromTheCloud7");

// The server's own refusal of a session it no longer knows.
QByteArray sessionEcho() {
  return "{\"result\":false,\"error\":{\"code\":-40001,\"msg\":\"Invalid session '" +
         kSession.toUtf8() + "'\"}}";
}

// A cloud answer with new tokens (the sign-in's and a refresh's shape).
QByteArray cloudTokens() {
  return "{\"result\":true,\"data\":{\"access_token\":\"" + kAccess.toUtf8() +
         "\",\"refresh_token\":\"" + kNewRefresh.toUtf8() +
         "\",\"expires\":3600,\"user\":{\"uid\":\"u1\",\"username\":\"ann\"}}}";
}

// An event of the server carrying `answer`'s error and data in a failed task's content.
QString eventWith(const QString& channel, const QString& action, const QByteArray& answer) {
  const QJsonObject reply = QJsonDocument::fromJson(answer).object();
  QJsonObject content{{"status", -2}, {"progress", 101}, {"times", 1}};
  content.insert("error", reply.value("error"));
  content.insert("data", reply.value("data"));
  const QJsonObject event{
      {"channel", channel}, {"uid", "u1"}, {"action", action}, {"content", content}};
  return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

int threadCount() {
  return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Waits for the worker threads a path started (and deletes on their end) to be gone.
void settle(int threadsBefore) {
  // A thread still running is seen by the row's own checks; the wait only gives it time.
  (void)QTest::qWaitFor([threadsBefore] { return threadCount() <= threadsBefore; }, 15000);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

using Path = std::function<void(MainWidget* window, ShellWorld* world, const QByteArray& answer)>;

}  // namespace

Q_DECLARE_METATYPE(Path)

class MainWidgetAnswerLogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QApplication::setQuitOnLastWindowClosed(false);
    m_world = std::make_unique<ShellWorld>();
    m_world->signIn("1");
    m_world->config.m_httpConf.session = m_world->config.user.session = kSession;
    m_world->config.m_httpConf.refreshtoken = m_world->config.user.refreshtoken = kRefresh;
    m_world->config.m_httpConf.sn = m_world->config.user.sn = "SN1";
    MainWidgetSeams seams;
    // The account library signs in at once with a canned ticket.
    KestrumOptions kestrum;
    kestrum.script = "u1";
    kestrum.ticketSource = [](const std::string&, const std::string& uid, const std::string&) {
      return "ST-" + uid;
    };
    seams.kestrum = kestrum;
    SigninSettings signin;
    signin.listenHost = "127.0.0.1";
    signin.listenPort = "1";
    signin.realm = "127.0.0.1:1";
    signin.signFormat = "n=%s&a=%s&k=%s";
    signin.releaseAppid = "APPID";
    signin.releaseAppkey = "APPKEY";
    signin.smbiosPath = m_world->home() + "/no/smbios.so";
    seams.signin = signin;
    m_window = m_world->build(seams);
    m_window->signOutFlow()->setTimings({2000, 0});
    m_window->signOutFlow()->setAskChoice([](QWidget*) { return UnbindChoice{false, false}; });
    m_boxes = std::make_unique<MessageBoxResponder>(1);
  }
  void cleanup() {
    m_window = nullptr;
    m_world.reset();
    m_boxes.reset();
  }

  void noAnswerLeaksAToken_data() {
    QTest::addColumn<Path>("path");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("logged");  // what the path writes of the answer; empty: nothing
    struct Row {
      const char* name;
      Path path;
      const char* echoLine;   // the line the session echo gives
      const char* cloudLine;  // the line the cloud's tokens give
    };
    const QList<Row> rows{
        {"local unbind",
         [](MainWidget* w, ShellWorld*, const QByteArray& answer) {
           // The cloud, asked first, lets go; the server's answer is the one under test.
           HttpCallRecorder cloudAgrees([answer](const HttpCall& call, HttpReply* reply) {
             reply->body =
                 call.url.endsWith("v1/user/unbind") ? QByteArray(R"({"result":true})") : answer;
             return true;
           });
           w->signOutFlow()->onUnBind();
         },
         "unbind refused:", "unbind {"},
        {"cloud unbind",
         [](MainWidget* w, ShellWorld*, const QByteArray&) { w->signOutFlow()->onServerUnBind(); },
         "unbind at the cloud refused:", "onServerUnBind {"},
        {"interrupted move check",
         [](MainWidget* w, ShellWorld*, const QByteArray&) {
           const int before = threadCount();
           w->backupMoveCheck()->OnBakPathModifying();
           settle(before);
         },
         "bakpath status error", ""},
        {"backup devices",
         [](MainWidget* w, ShellWorld*, const QByteArray&) {
           const int before = threadCount();
           w->pathWidget()->onCheckUuid();
           settle(before);
         },
         "get uuid error:", ""},
        {"safebox decrypt",
         [](MainWidget* w, ShellWorld*, const QByteArray&) {
           w->OnOpenSafeBoxFile("safebox/u1/a.txt", "a.txt");
         },
         "decrypt error:", ""},
        {"server info",
         [](MainWidget* w, ShellWorld*, const QByteArray&) { w->loginWidget()->GetServerinfo(); },
         "GetServerinfo {", "GetServerinfo {"},
        {"stored session",
         [](MainWidget* w, ShellWorld*, const QByteArray&) { w->loginWidget()->doAutoLogin(); },
         "Invalid session '***'", ""},
        {"backup folder",
         [](MainWidget* w, ShellWorld*, const QByteArray&) { w->loginWidget()->GetBackUpDir(); },
         "get bakpath: {", "get bakpath: {"},
        {"account sign-in",
         [](MainWidget* w, ShellWorld*, const QByteArray&) {
           const int before = threadCount();
           w->loginWidget()->doLogin();
           settle(before);
         },
         "login error", "access : {"},
        {"unbind event",
         [](MainWidget* w, ShellWorld*, const QByteArray& answer) {
           w->OnWebTextReceived(eventWith("user", "unbind", answer));
         },
         "登出失败：", "websocket: {"},
        {"move event",
         [](MainWidget* w, ShellWorld*, const QByteArray& answer) {
           w->OnWebTextReceived(eventWith("sys_backup", "chdir", answer));
         },
         "迁移失败：", "websocket: {"},
        {"update list",
         [](MainWidget*, ShellWorld* world, const QByteArray& answer) {
           world->updates->checkResult = 0;
           world->updates->hasText = true;
           world->updates->checkText = QString::fromUtf8(answer);
           UpdateRecheckThread check(world->updates);
           check.start();
           QVERIFY(check.wait(15000));
         },
         "upateInfo {", "upateInfo {"},
        {"update notice",
         [](MainWidget*, ShellWorld*, const QByteArray& answer) {
           updateCallback("UPDATE_CALLBACK_NEWVERSION", answer.constData());
         },
         "UPDATE_CALLBACK_NEWVERSION", "UPDATE_CALLBACK_NEWVERSION"},
    };
    for (const Row& row : rows) {
      QTest::addRow("%s, session echo", row.name) << row.path << sessionEcho() << row.echoLine;
      QTest::addRow("%s, cloud tokens", row.name) << row.path << cloudTokens() << row.cloudLine;
    }
  }

  void noAnswerLeaksAToken() {
    QFETCH(Path, path);
    QFETCH(QByteArray, answer);
    QFETCH(QString, logged);
    HttpCallRecorder http([answer](const HttpCall&, HttpReply* reply) {
      reply->body = answer;
      return true;
    });
    const int before = threadCount();
    path(m_window, m_world.get(), answer);
    settle(before);  // with the token refresh the echo starts
    const QString log = QString::fromUtf8(m_world->debugLog());
    for (const QString& secret : {kSession, kRefresh, kAccess, kNewRefresh}) {
      QVERIFY2(!log.contains(secret), qPrintable(log));
      QVERIFY(!log.contains(secret.left(12)));
    }
    // The path did log the answer, masked.
    if (!logged.isEmpty()) {
      QVERIFY2(log.contains(logged), qPrintable(log.right(2000)));
      QVERIFY(log.contains("***"));
    }
  }

 private:
  std::unique_ptr<ShellWorld> m_world;
  MainWidget* m_window = nullptr;
  std::unique_ptr<MessageBoxResponder> m_boxes;
};

QTEST_MAIN(MainWidgetAnswerLogTest)
#include "main_widget_answer_log_qtest.moc"
