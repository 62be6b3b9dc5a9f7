// Signing out of the main window and continuing an interrupted backup-folder move, against the
// real brevane and the stand-in cloud, signed in through the real sign-in window. Started by
// tests/e2e/test_desktop_main_sign_out.py, one slot per run; besides the desktop fixture's
// environment: TESSALY_TEST_CONTROL_PORT, TESSALY_TEST_CLEAN (0 keep, 1 delete the data),
// TESSALY_TEST_MOVED (the folder an interrupted move goes to). Slots that wait for the driver
// print "LIVE-STEP <step>" lines.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <cstdio>

#include "desktop/foundation/cloud_control_testing.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/live_test_support.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"

using live_test::ProgramRun;

namespace {

QString storeRoot() { return QDir::homePath() + "/store"; }

void tellDriver(const char* step) {
  std::printf("LIVE-STEP %s\n", step);
  std::fflush(stdout);
}

bool serverListens(const ProgramRun& run) {
  QTcpSocket probe;
  probe.connectToHost("127.0.0.1", run.config.m_httpConf.port.toUShort());
  return probe.waitForConnected(2000);
}

// The server requests the window sent, in order: the method, or a backup command
// ("chdir_status", ...).
QStringList serverRequests(const HttpCallRecorder& http) {
  QStringList out;
  for (const HttpCall& call : http.calls()) {
    const QJsonObject body = QJsonDocument::fromJson(call.body).object();
    const QString method = body.value("method").toString();
    out << (method == "backup" ? body.value("params").toObject().value("cmd").toString() : method);
  }
  return out;
}

// Signed in through the sign-in window, the sign-out's choice scripted; the first sign-in's
// guide covers the window, and the owner reads it to its end.
MainWidget* signInPastGuide(ProgramRun& run, bool deleteData) {
  live_test::signInThroughLoginPage(run, storeRoot());
  MainWidget* w = run.window.get();
  w->signOutFlow()->setAskChoice([deleteData](QWidget*) {
    return UnbindChoice{false, deleteData};
  });
  MaskWidget* mask = w->maskWidget();
  for (int page = 0; page < 5 && mask->isVisible(); ++page)
    QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
  return w;
}

int boxesWith(const MessageBoxResponder& boxes, const QString& text) {
  int n = 0;
  for (const MessageCall& call : boxes.calls()) n += call.text == text;
  return n;
}

}  // namespace

class MainWidgetSignOutLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // "登出" with the dialog's choice from TESSALY_TEST_CLEAN: the server unbinds, reports it on
  // the channel, the cloud unbinds, and the program is back on the sign-in page. The program
  // stays a few seconds more so that the driver can see that no channel was reopened.
  void signOutThroughServerAndCloud() {
    ProgramRun run;
    MessageBoxResponder boxes(0);
    live_test::signInThroughLoginPage(run, storeRoot());
    if (QTest::currentTestFailed()) return;
    MainWidget* w = run.window.get();
    QTRY_VERIFY_WITH_TIMEOUT(w->wsConnected(), 60000);
    const QString session = run.config.m_httpConf.session;
    const QString sn = run.config.user.sn;
    const bool deleteData = qEnvironmentVariable("TESSALY_TEST_CLEAN") == "1";
    w->signOutFlow()->setAskChoice([&](QWidget*) { return UnbindChoice{false, deleteData}; });
    QSignalSpy undo(w, &MainWidget::enableUndo);
    w->onUnBind();
    QVERIFY(w->maskWidget()->isVisible());
    QCOMPARE(w->maskWidget()->page, 6);
    QTRY_VERIFY_WITH_TIMEOUT(w->loginWidget()->isVisible(), 60000);

    const QList<QJsonObject> posts = cloud_control::recorded("v1/user/unbind");
    QCOMPARE(posts.size(), 1);
    QCOMPARE(cloud_control::formValue(posts[0], "token"), session);
    QCOMPARE(cloud_control::formValue(posts[0], "sn"), sn);
    QCOMPARE(cloud_control::formValue(posts[0], "clean"), deleteData ? QString("1") : QString("0"));
    QVERIFY(!w->maskWidget()->isVisible());
    QVERIFY(!w->isVisible());
    QVERIFY(!w->setWidget()->isVisible());
    QVERIFY(!run.config.ismainshown && !run.config.istimeaxis && !run.config.islogin);
    QCOMPARE(run.config.docfilter, QString("docall"));
    QVERIFY(undo.contains({false}));
    QVERIFY(w->systemTray()->isVisible());
    LoginWidget* login = w->loginWidget();
    QCOMPARE(login->pages()->currentIndex(), 0);
    QVERIFY(!login->agreementBox()->isChecked());
    QVERIFY(!login->loginButton()->isEnabled());
    for (const char* failure : {"登出失败。", "解绑设备请求失败。", "解绑设备失败。"})
      QCOMPARE(boxesWith(boxes, failure), 0);
    QVERIFY(!w->reconnectTimer()->isActive());
    tellDriver("signed-out");
    // Long enough for a reopened channel to reach the server's log (the driver checks it).
    QTest::qWait(5000);
    QVERIFY(!w->reconnectTimer()->isActive());
  }

  // The driver stops brevane once the window is signed in: the unbind is refused at once, the
  // window is not covered and its title bar still works.
  void signOutWithServerStopped() {
    HttpCallRecorder http;  // records, answers nothing
    ProgramRun run;
    MessageBoxResponder boxes(0);
    MainWidget* w = signInPastGuide(run, false);
    if (QTest::currentTestFailed()) return;
    MaskWidget* mask = w->maskWidget();
    QVERIFY(!mask->isVisible());
    tellDriver("signed-in");
    QTRY_VERIFY_WITH_TIMEOUT(!serverListens(run), 120000);
    QElapsedTimer clock;
    clock.start();
    w->onUnBind();
    // At once, not after the request's 30 s limit.
    QVERIFY2(clock.elapsed() < 20000, QByteArray::number(clock.elapsed()));
    QCOMPARE(boxesWith(boxes, "登出失败。"), 1);
    QVERIFY(!w->maskWidget()->isVisible());
    QVERIFY(run.config.islogin && w->isVisible());
    SPushButton* refresh = w->titleWidget()->refreshButton();
    QWidget* hit = w->childAt(refresh->mapTo(w, refresh->rect().center()));
    QVERIFY(hit == refresh || refresh->isAncestorOf(hit));
    // The window's refresh lists the shown folder again.
    const int lists = serverRequests(http).count("list");
    QTest::mouseClick(refresh, Qt::LeftButton);
    QTRY_VERIFY(serverRequests(http).count("list") > lists);
  }

  // The cloud is down (its unbind endpoint drops every request) once the driver has entered
  // three backups: the sign-out is refused with the cloud's text before the server is asked, so
  // the backups stay on disk and the session still lists. With the cloud back, the same choice
  // signs out, and the server deletes the backups when asked to.
  void signOutWithCloudDown() {
    HttpCallRecorder http;  // records, answers nothing
    ProgramRun run;
    MessageBoxResponder boxes(0);
    const bool deleteData = qEnvironmentVariable("TESSALY_TEST_CLEAN") == "1";
    MainWidget* w = signInPastGuide(run, deleteData);
    if (QTest::currentTestFailed()) return;
    MaskWidget* mask = w->maskWidget();
    tellDriver("signed-in");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir::homePath() + "/backups-made"), 60000);
    const QStringList backups{"backup/u1", "backup/u2", "backup/u3"};
    auto backupsOnDisk = [&] {
      int n = 0;
      for (const QString& b : backups) n += QDir(storeRoot() + "/" + b).exists();
      return n;
    };
    QCOMPARE(backupsOnDisk(), 3);
    cloud_control::control("/fault",
                           {{"endpoint", "v1/user/unbind"}, {"kind", "drop"}, {"times", 0}});
    QSignalSpy sessionErrors(&run.errors, &ErrorHandle::tokentimeout);

    w->onUnBind();
    // Told at once; a server asked first would have its event bring the cloud's refusal later.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.calls().isEmpty(), 30000);
    QCOMPARE(boxesWith(boxes, "解绑设备请求失败。"), 1);
    QCOMPARE(backupsOnDisk(), 3);
    QCOMPARE(boxesWith(boxes, "登出失败。"), 0);
    QVERIFY(!serverRequests(http).contains("unbind"));
    QVERIFY(!mask->isVisible());
    QVERIFY(run.config.islogin && run.config.ismainshown && w->isVisible());
    // The session still lists: the window's refresh is answered without a session error.
    const int lists = serverRequests(http).count("list");
    QTest::mouseClick(w->titleWidget()->refreshButton(), Qt::LeftButton);
    QTRY_VERIFY(serverRequests(http).count("list") > lists);
    QTest::qWait(1000);
    QCOMPARE(sessionErrors.count(), 0);
    QCOMPARE(backupsOnDisk(), 3);

    cloud_control::control("/clear");
    w->onUnBind();
    QTRY_VERIFY_WITH_TIMEOUT(w->loginWidget()->isVisible(), 60000);
    QVERIFY(!run.config.ismainshown && !run.config.islogin);
    QCOMPARE(boxes.calls().size(), 1);
    if (deleteData) {
      QTRY_COMPARE_WITH_TIMEOUT(backupsOnDisk(), 0, 30000);
    } else {
      QCOMPARE(backupsOnDisk(), 3);
    }
  }

  // The first run of the move case: signed in with the backup root under HOME, then quits with
  // the tokens stored.
  void signInAndQuit() {
    ProgramRun run;
    MessageBoxResponder boxes(0);
    live_test::signInThroughLoginPage(run, storeRoot());
  }

  // The driver cut a move of the backup root to TESSALY_TEST_MOVED with kill -9 and restarted
  // brevane. Started again, the program signs in with the stored tokens; 2 s after the main
  // window opened it asks once for the move's status, offers to continue, and the confirmed
  // move ends through the channel's events.
  void interruptedMoveContinues() {
    HttpCallRecorder http;  // records, answers nothing
    ProgramRun run;
    MessageBoxResponder boxes(0);
    MainWidget* w = run.window.get();
    QSignalSpy accepted(w->backupMoveCheck(), &BackupMoveCheck::continueAccepted);
    w->startUp();
    QTRY_VERIFY_WITH_TIMEOUT(run.config.ismainshown, 60000);
    QVERIFY(w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(accepted.count() == 1, 60000);
    QCOMPARE(boxesWith(boxes, "上次迁移过程被中断，是否继续迁移？"), 1);
    // Once the move runs, replies that report it may ask again; before it, one query.
    QStringList commands = serverRequests(http);
    commands = commands.filter(QRegularExpression("^chdir"));
    QCOMPARE(commands.mid(0, 2), (QStringList{"chdir_status", "chdir_continue"}));
    QCOMPARE(commands.count("chdir_continue"), 1);
    const QString moved = QDir(qEnvironmentVariable("TESSALY_TEST_MOVED")).absolutePath() + "/";
    QTRY_COMPARE_WITH_TIMEOUT(run.config.backuppath, moved, 120000);
    QCOMPARE(run.config.bakpathstatus, 3);
    QVERIFY(!w->backupMoving());
    QVERIFY(!w->maskWidget()->isVisible());
    QCOMPARE(boxesWith(boxes, "继续迁移备份目录失败。"), 0);
  }
};

QTEST_MAIN(MainWidgetSignOutLiveTest)
#include "main_widget_sign_out_live_qtest.moc"
