// The main window's event channel against the real server (run from tests/e2e with a signed-in
// session in TESSALY_TEST_SESSION), and a restart that signs in with the stored tokens. The
// server-restart cases print "LIVE-STEP <step>" lines on which their e2e driver stops or starts
// brevane and publishes events.
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>
#include <cstdio>

#include "desktop/browser/file_model.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/left_widget.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/foundation/backup_threads.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/download_temp_tip.h"
#include "desktop/shell/live_test_support.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/shell/safebox_password_verify.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/shell/signin/signin_settings.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/status_bar.h"
#include "desktop/widgets/xpush_button.h"

using live_test::ProgramRun;

namespace {

// Counts the times a window was shown.
class ShowCounter : public QObject {
 public:
  explicit ShowCounter(QWidget* watched) { watched->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++count;
    return false;
  }
};
// The device name the driver publishes once the channel is back.
const QString kRestartName = QStringLiteral("PC-重启后");
// The reconnect delay of the restart case: long enough for a sign-in within it.
constexpr int kRestartDelayMs = 3000;

void tellDriver(const char* step) {
  std::printf("LIVE-STEP %s\n", step);
  std::fflush(stdout);
}

// A window on the test's brevane, signed in with the driver's session and refresh token.
MainWidget* signedInWindow(ShellWorld& world, MainWidgetSeams seams = {}) {
  world.config.m_httpConf.host = qEnvironmentVariable("TESSALY_TEST_HOST");
  world.config.m_httpConf.port = qEnvironmentVariable("TESSALY_TEST_PORT");
  world.config.m_httpConf.serverinfo.ipapi = qEnvironmentVariable("TESSALY_TEST_IPAPI");
  world.config.m_httpConf.session = qEnvironmentVariable("TESSALY_TEST_SESSION");
  world.config.m_httpConf.refreshtoken = qEnvironmentVariable("TESSALY_TEST_REFRESH");
  world.config.user.uid = "1001";
  world.config.islogin = true;
  return world.build(std::move(seams));
}

// The server-restart cases' reconnect delay.
MainWidgetSeams restartSeams() {
  MainWidgetSeams seams;
  seams.reconnectDelayMs = kRestartDelayMs;
  // A sanitizer build's server may take longer than the delay to answer a handshake.
  seams.handshakeTimeoutMs = 20000;
  return seams;
}

QString moveStarted() {
  const QJsonObject event{{"channel", "sys_backup"},
                          {"uid", "ALL"},
                          {"action", "chdir"},
                          {"content", QJsonObject{{"progress", 0}, {"times", 1}, {"status", 1}}}};
  return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

bool serverListens(const SettingsStore& config) {
  QTcpSocket probe;
  probe.connectToHost(config.m_httpConf.host, config.m_httpConf.port.toUShort());
  return probe.waitForConnected(2000);
}

// Threads of this process, from the kernel's list.
int threadCount() {
  return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

class MainWidgetLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_threads = threadCount(); }
  // The title bar's account workers delete themselves once they end: let them end and go before
  // the program does, or they are reported as leaks.
  void cleanup() {
    QTest::qWaitFor([this] { return threadCount() <= m_threads; }, 5000);
    // A thread's end queues its deleteLater call here; the wait may return before it came.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void channelConnects() {
    ShellWorld world;
    MainWidget* w = signedInWindow(world);
    const QString session = world.config.m_httpConf.session;
    QVERIFY(!session.isEmpty());
    QSignalSpy connected(w->webSocket(), &QWebSocket::connected);
    w->OnWebSocketReConnect();
    QVERIFY(connected.wait(60000));
    QVERIFY(w->wsConnected());
    const QByteArray log = world.debugLog();
    QVERIFY(log.contains("websocket connected"));
    QVERIFY(log.contains("websocket: ws://127.0.0.1:" + qgetenv("TESSALY_TEST_PORT") +
                         "/quorrelapi/v1/event/ws/sub?client=win&session=\r\n"));
    QVERIFY(!log.contains(session.toUtf8()));
  }

  // Two session errors at once: one refresh at the cloud, whose new session the server takes
  // and the channel opens with.
  void refreshRenewsTheSession() {
    ShellWorld world;
    MainWidget* w = signedInWindow(world);
    world.config.m_httpConf.session = "stale";
    QSignalSpy connected(w->webSocket(), &QWebSocket::connected);
    emit world.errors.tokentimeout();
    emit world.errors.tokentimeout();
    QTRY_VERIFY_WITH_TIMEOUT(!w->refreshingToken(), 60000);
    const QString session = world.config.m_httpConf.session;
    QVERIFY(session != "stale" && !session.isEmpty());
    QCOMPARE(world.config.user.session, session);
    QVERIFY(world.config.m_httpConf.refreshtoken != qEnvironmentVariable("TESSALY_TEST_REFRESH"));
    // The channel may already have opened while the refresh was awaited.
    QVERIFY(connected.count() > 0 || connected.wait(60000));
    QVERIFY(!world.debugLog().contains(session.toUtf8()));
    QVERIFY(!world.storedSettings().isEmpty());
  }

  // A session the server does not know: every attempt is refused and the next one is due 20 s
  // later, for as long as the program is signed in.
  void refusedSessionRetries() {
    ShellWorld world;
    MainWidget* w = signedInWindow(world);
    world.config.m_httpConf.session = "not-a-session";
    QSignalSpy dropped(w->webSocket(), &QWebSocket::disconnected);
    w->OnWebSocketReConnect();
    QVERIFY(dropped.wait(60000));
    QVERIFY(!w->wsConnected());
    QVERIFY(w->reconnectTimer()->isActive());
    QCOMPARE(w->reconnectTimer()->interval(), 20000);
  }

  // Signed in through the sign-in window and given a backup root, the program quits; started
  // again, it logs in with the stored tokens and opens the main window, never the sign-in one.
  void restartWithStoredTokens() {
    QApplication::setQuitOnLastWindowClosed(false);
    const QString root = QDir::homePath() + "/store";
    QVERIFY(QDir().mkpath(root));
    QString storedRoot;
    {
      ProgramRun first;
      MessageBoxResponder boxes(0);
      MainWidget* w = first.window.get();
      w->startUp();
      LoginWidget* login = w->loginWidget();
      QVERIFY(login->isVisible());
      QCOMPARE(login->pages()->currentIndex(), 0);
      login->agreementBox()->setChecked(true);
      login->onLoginClicked();
      QVERIFY(first.config.islogin);
      // The server has no root yet: the setup page proposes one.
      const QString proposed = LoginWidget::defaultBackupFolder();
      QTRY_COMPARE_WITH_TIMEOUT(login->folderField()->text(), proposed, 30000);
      QCOMPARE(login->pages()->currentIndex(), 1);
      QVERIFY(!first.config.ismainshown);
      // The owner's folder, as the setup page submits it.
      auto* dir = new BakUpDirThread(root, "dir", &first.config, &first.errors);
      connect(dir, &BakUpDirThread::myfinished, w->loginWidget(), &LoginWidget::onBakUpDir);
      connect(dir, &QThread::finished, dir, &QObject::deleteLater);
      dir->start();
      QTRY_VERIFY_WITH_TIMEOUT(first.config.ismainshown, 30000);
      QVERIFY(w->isVisible());
      QVERIFY(!login->isVisible());
      storedRoot = first.config.backuppath;
      QVERIFY2(storedRoot.endsWith("/store/"), qPrintable(storedRoot));
      QVERIFY(boxes.calls().isEmpty());
    }
    ProgramRun second;
    MessageBoxResponder boxes(0);
    MainWidget* w = second.window.get();
    ShowCounter loginShown(w->loginWidget());
    w->startUp();
    QVERIFY(second.config.islogin);
    QTRY_VERIFY_WITH_TIMEOUT(second.config.ismainshown, 30000);
    QVERIFY(w->isVisible());
    QCOMPARE(loginShown.count, 0);
    QCOMPARE(second.config.backuppath, storedRoot);
    QVERIFY(boxes.calls().isEmpty());
  }

  // The settings panel changes the backup folder; the server moves the backup and reports the
  // end on the event channel, after which the main window holds the new folder.
  void backupFolderMoves() {
    ShellWorld world;
    world.config.m_httpConf.host = qEnvironmentVariable("TESSALY_TEST_HOST");
    world.config.m_httpConf.port = qEnvironmentVariable("TESSALY_TEST_PORT");
    world.config.m_httpConf.session = qEnvironmentVariable("TESSALY_TEST_SESSION");
    world.config.user.uid = qEnvironmentVariable("TESSALY_TEST_UID");
    world.config.islogin = true;
    world.config.isfirstuse = false;
    const QString root = QDir::homePath() + "/old-store";
    const QString next = QDir::homePath() + "/new-store";
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(next));
    MainWidgetSeams seams;
    seams.chooseFolder = [&](QWidget*, const QString&) { return next; };
    MainWidget* w = world.build(seams);
    MessageBoxResponder boxes(0);  // every question confirmed
    // The backup root of the first use; the main window opens and its channel connects.
    auto* dir = new BakUpDirThread(root, "dir", &world.config, &world.errors);
    connect(dir, &BakUpDirThread::myfinished, w->loginWidget(), &LoginWidget::onBakUpDir);
    connect(dir, &QThread::finished, dir, &QObject::deleteLater);
    dir->start();
    QTRY_VERIFY_WITH_TIMEOUT(world.config.ismainshown, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w->wsConnected(), 60000);
    const QString before = world.config.backuppath;
    QVERIFY2(before.endsWith("/old-store/"), qPrintable(before));

    SetWidget* panel = w->setWidget();
    panel->toggleVisible();
    panel->backupButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(world.config.movepath.isEmpty() && world.config.backuppath != before,
                             120000);
    QVERIFY2(world.config.backuppath.endsWith("/new-store/"), qPrintable(world.config.backuppath));
    QCOMPARE(world.config.bakpathstatus, 3);
    QVERIFY(!w->backupMoving());
    auto texts = [&boxes] {
      QStringList out;
      for (const MessageCall& call : boxes.calls()) out << call.text;
      return out;
    };
    QTRY_VERIFY(texts().contains("备份目录迁移成功。"));
    QVERIFY2(texts().contains("备份目录已更改，是否将备份目录下的文件一起迁移到新目录下？"
                              "（迁移过程中无法进行任何操作）"),
             qPrintable(texts().join(" | ")));
    QCOMPARE(panel->backupLabel()->toolTip(), QDir::toNativeSeparators(world.config.backuppath));
  }

  // brevane stops with the channel open and starts again on the same port. The drop pauses a
  // move, attempts follow after the delay, and the restarted server refuses the old session:
  // that refusal signs in again with the stored refresh token, and the channel is back on the
  // same socket within two reconnect periods of the server's return, with nothing clicked.
  // Events published afterwards reach the window.
  void channelFollowsServerRestart() {
    ShellWorld world;
    MessageBoxResponder boxes(0);
    MainWidget* w = signedInWindow(world, restartSeams());
    const QString firstSession = world.config.m_httpConf.session;
    QWebSocket* socket = w->webSocket();
    QSignalSpy connected(socket, &QWebSocket::connected);
    QSignalSpy dropped(socket, &QWebSocket::disconnected);
    QSignalSpy texts(socket, &QWebSocket::textMessageReceived);
    QSignalSpy hidden(w->maskWidget(), &MaskWidget::myhide);
    QStringList errors;
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [&] { errors << socket->errorString(); });
    w->OnWebSocketReConnect();
    QVERIFY(connected.wait(60000));
    w->OnWebTextReceived(moveStarted());
    QVERIFY(w->backupMoving());

    tellDriver("connected");
    QVERIFY(dropped.wait(60000));
    QVERIFY(!w->wsConnected());
    QVERIFY(!w->backupMoving());
    QCOMPARE(hidden.count(), 1);
    QTRY_COMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().text, QString("与服务器连接中断，暂停迁移。"));
    // Nothing listens once the server has gone (while it shuts down it may still accept).
    QTRY_VERIFY_WITH_TIMEOUT(
        dropped.count() >= 3 && socket->error() == QAbstractSocket::ConnectionRefusedError, 60000);

    tellDriver("retrying");
    QTRY_VERIFY_WITH_TIMEOUT(serverListens(world.config), 120000);
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() == 2, 60000);
    const qint64 took = sinceReturn.elapsed();
    QVERIFY2(took <= 2 * kRestartDelayMs, QByteArray::number(took));
    // The restarted server keeps no sessions: the old one's handshake was refused (400).
    QVERIFY(!errors.filter("processHandshake").isEmpty());
    QVERIFY(w->wsConnected());
    QCOMPARE(w->webSocket(), socket);
    const QString secondSession = world.config.m_httpConf.session;
    QVERIFY(secondSession != firstSession && !secondSession.isEmpty());

    w->setWidget()->toggleVisible();  // the open panel shows the new name too
    tellDriver("reconnected");
    QLabel* hostName = w->titleWidget()->popup()->hostNameLabel();
    QTRY_COMPARE_WITH_TIMEOUT(hostName->toolTip(), kRestartName, 60000);
    QCOMPARE(w->setWidget()->nameEdit()->text(), kRestartName);
    int copies = 0;
    for (const QList<QVariant>& text : texts)
      copies += text.at(0).toString().contains(kRestartName);
    QCOMPARE(copies, 1);
    const QByteArray log = world.debugLog();
    QCOMPARE(log.count("websocket connected"), 2);
    QVERIFY(log.contains("websocket disconnected"));
    QVERIFY(!log.contains(firstSession.toUtf8()) && !log.contains(secondSession.toUtf8()));
  }

  // A listing while the server is away says so where the list would be and in the status line,
  // never as a place without files; once the server is back, the next listing lists again and
  // the words go. The share root (the icon view) and the pictures (the icon view and the timeline)
  // fail alike.
  void listingSaysWhenServerIsAway() {
    ShellWorld world;
    MessageBoxResponder boxes(0);
    MainWidget* w = signedInWindow(world, restartSeams());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QSignalSpy connected(w->webSocket(), &QWebSocket::connected);
    w->OnWebSocketReConnect();
    QVERIFY(connected.wait(60000));
    const QList<XPushButton*>& entries = w->leftWidget()->entries();
    XPushButton* share = entries.at(7);
    FileModel* model = w->fileView()->fileModel();
    FileNullWidget* page = w->fileNullWidget();
    QLabel* status = w->statusBar()->label();
    auto listed = [&] {
      return !w->fileView()->isLoading() && !w->timeAxisWidget()->isLoading() &&
             !status->text().startsWith(QStringLiteral("获取文件列表..."));
    };
    auto saysFailed = [&] {
      return page->isVisible() && page->line(1)->text() == QStringLiteral("获取文件列表失败！") &&
             page->line(2)->isVisible() && status->text() == QStringLiteral("获取文件列表失败！");
    };
    QTest::mouseClick(share, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(listed() && model->rowCount() > 0, 60000);
    QVERIFY(!page->isVisible());

    tellDriver("listed");
    QTRY_VERIFY_WITH_TIMEOUT(!serverListens(world.config), 120000);
    QTest::mouseClick(w->titleWidget()->refreshButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(listed(), 60000);
    QCOMPARE(model->rowCount(), 0);
    QVERIFY2(saysFailed(), qPrintable(page->line(1)->text() + "|" + status->text()));
    // Still said after the status line's usual time.
    QTest::qWait(4000);
    QVERIFY2(saysFailed(), qPrintable(page->line(1)->text() + "|" + status->text()));

    QTest::mouseClick(entries.at(1), Qt::LeftButton);  // opens the phone's categories
    // A category waits for the listing that runs to end.
    QTRY_VERIFY_WITH_TIMEOUT(entries.at(2)->isVisible() && listed(), 60000);
    QTest::mouseClick(entries.at(2), Qt::LeftButton);  // 图片, in the icon view
    auto state = [&] {
      return QString("type %1, loading %2/%3, status %4, page %5")
          .arg(w->currentFileType())
          .arg(w->fileView()->isLoading())
          .arg(w->timeAxisWidget()->isLoading())
          .arg(status->text(), page->line(1)->text());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(listed() && w->currentFileType() == 2, qPrintable(state()), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(saysFailed(), 60000);
    QTest::mouseClick(w->pathWidget()->categoryButton("btnTimeAxis"), Qt::LeftButton);
    auto* stack = qobject_cast<QStackedWidget*>(w->fileBrowserStack());
    QTRY_VERIFY_WITH_TIMEOUT(listed() && stack->currentIndex() == 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(saysFailed(), 60000);

    tellDriver("failed");
    QTRY_VERIFY_WITH_TIMEOUT(serverListens(world.config), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() == 2, 120000);
    QTest::mouseClick(share, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(listed() && model->rowCount() > 0, 60000);
    QVERIFY(!page->isVisible());
    QVERIFY(status->text() != QStringLiteral("获取文件列表失败！"));
  }

  // brevane stops for good: an attempt every 20 s, the window keeps working meanwhile and
  // closes while the next attempt is pending.
  void channelRetriesWhileServerStaysDown() {
    ShellWorld world;
    MainWidget* w = signedInWindow(world);
    QWebSocket* socket = w->webSocket();
    QSignalSpy connected(socket, &QWebSocket::connected);
    QSignalSpy dropped(socket, &QWebSocket::disconnected);
    w->OnWebSocketReConnect();
    QVERIFY(connected.wait(60000));

    tellDriver("connected");
    QVERIFY(dropped.wait(60000));
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    QList<qint64> attempts;
    connect(w->reconnectTimer(), &QTimer::timeout, this, [&] { attempts << sinceDrop.elapsed(); });
    // Still in use while it waits: an event fed to it acts, a window command runs.
    w->OnWebTextReceived(R"({"channel":"sys","uid":"ALL","action":"chdevname",)"
                         R"("content":{"devicename":"PC-离线"}})");
    QCOMPARE(w->titleWidget()->popup()->hostNameLabel()->toolTip(), QString("PC-离线"));
    world.config.ismainshown = true;
    w->showWidget();
    QVERIFY(w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(attempts.size() == 2 && dropped.count() == 3, 45000);
    // Qt lets a timer this long fire up to 5% early.
    QVERIFY2(attempts[0] >= 19000, QByteArray::number(attempts[0]));
    QVERIFY2(attempts[1] - attempts[0] >= 19000, QByteArray::number(attempts[1] - attempts[0]));
    QCOMPARE(connected.count(), 1);
    QVERIFY(w->reconnectTimer()->isActive());
    QCOMPARE(world.debugLog().count("websocket disconnected"), 3);
    world.window.reset();
    QVERIFY(world.debugLog().contains("程序退出"));
  }

  // A link under the copy's name in the safebox folder points at another file: the server writes
  // the copy beside it, and that copy opens. The driver names a safebox file of the server
  // (TESSALY_TEST_SAFEBOX_PATH), its name (_NAME) and its plain text (_PLAIN).
  void safeboxCopyOpensBesideALink() {
    ShellWorld world;
    MainWidget* w = signedInWindow(world);
    QSignalSpy connected(w->webSocket(), &QWebSocket::connected);
    w->OnWebSocketReConnect();
    QVERIFY(connected.wait(60000));
    const QString name = qEnvironmentVariable("TESSALY_TEST_SAFEBOX_NAME");
    const QString folder = world.product() + "/safebox";
    QVERIFY(QDir().mkpath(folder));
    QTemporaryDir outside;
    const QString other = outside.filePath("other.txt");
    QFile otherFile(other);
    QVERIFY(otherFile.open(QIODevice::WriteOnly) && otherFile.write("not the copy") > 0);
    otherFile.close();
    QVERIFY(QFile::link(other, folder + "/" + name));
    MessageBoxResponder boxes(0);
    // A tip whose end never comes is closed, so that the checks below tell what went wrong.
    QTimer::singleShot(120000, w, [w] {
      if (auto* tip = w->findChild<DownloadTempTip*>()) tip->OnMyColse();
    });
    w->OnOpenSafeBoxFile(qEnvironmentVariable("TESSALY_TEST_SAFEBOX_PATH"), name);
    QCOMPARE(boxes.calls().size(), 0);
    QCOMPARE(world.opened.size(), 1);
    const QFileInfo opened(QUrl(world.opened.first()).toLocalFile());
    QCOMPARE(opened.absolutePath(), folder);
    QVERIFY(!opened.isSymLink());
    QFile copy(opened.filePath());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), qgetenv("TESSALY_TEST_SAFEBOX_PLAIN"));
    QCOMPARE(QFile::symLinkTarget(folder + "/" + name), other);
    QVERIFY(otherFile.open(QIODevice::ReadOnly));
    QCOMPARE(otherFile.readAll(), QByteArray("not the copy"));
  }

  // A person opens a large safebox file: 保险箱 in the left column, a double-click on the
  // phone's safebox, its password typed and entered, a double-click on the file. The progress tip
  // shows while the server decrypts, closes at the job's end event, and the copy opens. The
  // driver names the safebox (TESSALY_TEST_SAFEBOX_UUID), its password (_PASSWORD), the file
  // (_NAME) and its plain text's size and SHA-256 (_SIZE, _SHA256).
  void largeSafeboxFileOpensByDoubleClick() {
    auto env = [](const char* name) { return qEnvironmentVariable(name); };
    ShellWorld world;
    MainWidget* w = signedInWindow(world);
    world.config.ismainshown = true;
    w->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QSignalSpy connected(w->webSocket(), &QWebSocket::connected);
    w->OnWebSocketReConnect();
    QVERIFY(connected.wait(60000));
    FileModel* model = w->fileView()->fileModel();
    auto rowWhere = [model](const std::function<bool(const VarnekPC::FileInfo&)>& pick) {
      for (int r = 0; r < model->rowCount(); ++r)
        if (pick(model->fileAt(r))) return r;
      return -1;
    };
    // Through the window, as a person's two clicks: the second press makes the double-click.
    auto doubleClickRow = [w, model](int row) {
      QWidget* port = w->fileView()->viewport();
      const QPoint at = w->fileView()->visualRect(model->index(row, 0)).center();
      QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {}, port->mapTo(w, at));
    };

    QSignalSpy listed(model, &FileModel::getfilesover);
    XPushButton* safeboxes = w->leftWidget()->entries().at(6);
    QTest::mouseClick(safeboxes, Qt::LeftButton, {}, safeboxes->rect().center());
    QVERIFY(listed.count() > 0 || listed.wait(30000));
    const int box = rowWhere([&](const VarnekPC::FileInfo& f) {
      return f.path.section('/', 1, 1) == env("TESSALY_TEST_SAFEBOX_UUID");
    });
    QVERIFY(box >= 0);
    // The password dialog, answered as it opens.
    QTimer typist;
    bool typed = false;
    connect(&typist, &QTimer::timeout, this, [&] {
      auto* dialog = qobject_cast<SafeBoxPasswordVerify*>(QApplication::activeModalWidget());
      if (!dialog || typed) return;
      typed = true;
      QTest::keyClicks(dialog->passwordField(), env("TESSALY_TEST_SAFEBOX_PASSWORD"));
      QTest::mouseClick(dialog->enterButton(), Qt::LeftButton);
    });
    typist.start(20);
    const QString name = env("TESSALY_TEST_SAFEBOX_NAME");
    auto fileRow = [&] {
      return rowWhere([&](const VarnekPC::FileInfo& f) { return f.name == name; });
    };
    doubleClickRow(box);
    QTRY_VERIFY_WITH_TIMEOUT(typed && fileRow() >= 0, 60000);
    typist.stop();

    // The opening waits in the tip's own loop: a tip whose end never comes is closed after a
    // minute, so that the checks below tell what went wrong.
    bool tipShown = false, tipForced = false;
    QTimer watch;
    QElapsedTimer open;
    connect(&watch, &QTimer::timeout, this, [&] {
      auto* tip = w->findChild<DownloadTempTip*>();
      tipShown |= tip != nullptr;
      if (tip && open.elapsed() > 60000) {
        tipForced = true;
        tip->OnMyColse();
      }
    });
    watch.start(50);
    open.start();
    doubleClickRow(fileRow());
    QTRY_VERIFY_WITH_TIMEOUT(!world.opened.isEmpty() || tipForced, 90000);
    watch.stop();
    QVERIFY(tipShown);
    QVERIFY2(!tipForced, "the tip still waited for the job's end a minute later");
    QTRY_VERIFY(w->findChild<DownloadTempTip*>() == nullptr);
    QCOMPARE(world.opened.size(), 1);
    QFile copy(QUrl(world.opened.first()).toLocalFile());
    QCOMPARE(copy.size(), env("TESSALY_TEST_SAFEBOX_SIZE").toLongLong());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCryptographicHash sha(QCryptographicHash::Sha256);
    QVERIFY(sha.addData(&copy));
    QCOMPARE(QString::fromLatin1(sha.result().toHex()), env("TESSALY_TEST_SAFEBOX_SHA256"));
  }

 private:
  int m_threads = 0;
};

QTEST_MAIN(MainWidgetLiveTest)
#include "main_widget_live_qtest.moc"
