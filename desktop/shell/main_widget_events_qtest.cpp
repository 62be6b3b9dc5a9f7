// The main window's event channel, token refresh and network state, without a server: events
// are fed to the dispatcher, the cloud and server answers come from the HTTP test seam.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>
#include <atomic>
#include <memory>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/message_box_responder.h"

namespace {

// Builds one server event as the dispatcher receives it. The window is signed in as "u1" in these
// tests, so "u1" is the account's own uid, "ALL" addresses everyone and other values stand for
// somebody else.
QString eventText(const QString& channel, const QString& uid, const QString& action,
                  const QJsonObject& content) {
  const QJsonObject event{
      {"channel", channel}, {"uid", uid}, {"action", action}, {"content", content}};
  return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

// The extra fields go in last, so an extra with the key "progress", "times" or "status" would
// replace the argument of that name.
QJsonObject moveTask(int progress, int times, int status, const QJsonObject& extra = {}) {
  QJsonObject task{{"progress", progress}, {"times", times}, {"status", status}};
  for (auto it = extra.begin(); it != extra.end(); ++it) task.insert(it.key(), it.value());
  return task;
}

// Linux shows each thread of the process as a directory under /proc/self/task, so the number of
// entries without "." and ".." is the number of live threads.
int threadCount() {
  return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Meant as the extra argument of moveTask(). The code picks the message box text, and the log line
// joins code and msg, as in "-42100 x".
QJsonObject moveError(int code) { return {{"error", QJsonObject{{"code", code}, {"msg", "x"}}}}; }

}  // namespace

// Each test gets a new ShellWorld and window from init(). Tests call the window's slots directly,
// and watch() writes the signals that result into m_seen as short texts. World calls, log and
// config show what leaves no signal. Waiting checks (QTRY_, QSignalSpy::wait) are for work that
// finishes in the event loop or on another thread; plain checks right after a slot demand that the
// effect is already there.
class MainWidgetEventsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_world = std::make_unique<ShellWorld>();
    // The argument is the local server's port. Signing in comes before build(), so the window
    // starts with an account.
    m_world->signIn("80");
    m_window = m_world->build();
    // A reported unbind goes on to the cloud, which nothing answers here; keep that short.
    m_window->signOutFlow()->setTimings({200, 0});
    m_boxes = std::make_unique<MessageBoxResponder>(0);
    // Building the window records calls of its own; they are dropped here so that a test sees just
    // what it caused.
    m_world->clearCalls();
    m_seen.clear();
    watch();
  }
  // The world owns the window, so m_window is cleared before it dangles. The message box responder
  // goes last and still covers boxes opened while the window is torn down.
  void cleanup() {
    m_window = nullptr;
    m_world.reset();
    m_boxes.reset();
  }

  // Each row gives a message, the complete list of its effects and a piece of the log. An empty
  // list demands that nothing happens; an empty log text means the log isn't checked.
  void dispatchTable_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("effects");
    QTest::addColumn<QString>("logged");
    const QJsonObject unbind3{{"status", 3}};
    QTest::newRow("unbind, own uid")
        << eventText("user", "u1", "unbind", unbind3) << QStringList{"serverunbind"} << "";
    QTest::newRow("unbind, ALL") << eventText("user", "ALL", "unbind", unbind3)
                                 << QStringList{"serverunbind"} << "";
    QTest::newRow("unbind, other uid")
        << eventText("user", "u2", "unbind", unbind3) << QStringList{} << "";
    // A negative status takes the failure path: the overlay is hidden and a box shown, and
    // serverunbind must not be emitted.
    QTest::newRow("unbind failed")
        << eventText("user", "u1", "unbind",
                     {{"status", -2}, {"error", QJsonObject{{"code", -40003}, {"msg", "x"}}}})
        << QStringList{"myhide", "showmsgbox 登出失败。"} << "登出失败：-40003 x";
    QTest::newRow("shake, empty list")
        << eventText("user", "u2", "shake_upload_files", {{"files", QJsonArray{}}}) << QStringList{}
        << "";
    // Events on the "sys" channel concern the device and not an account, so another uid is
    // accepted here, unlike for "unbind" and "chdir".
    QTest::newRow("device name, other uid")
        << eventText("sys", "u2", "chdevname", {{"devicename", "NAS"}})
        << QStringList{"hostName NAS"} << "";
    QTest::newRow("standby wakeup") << eventText("sys", "u2", "standby", {{"state", "wakeup"}})
                                    << QStringList{} << "sys wakeup";
    QTest::newRow("standby normal") << eventText("sys", "u2", "standby", {{"state", "normal"}})
                                    << QStringList{} << "sys normal";
    // Progress 0 is what opens the overlay, through mybackmoveshow. With times at 1 the move
    // counts as fresh.
    QTest::newRow("move starts") << eventText("sys_backup", "u1", "chdir", moveTask(0, 1, 1))
                                 << QStringList{"freshMove 1", "mybackmovevaluchanged 0",
                                                "mybackmoveshow"}
                                 << "progress: 0";
    // With times at 2 the move is a resumed one, so freshMove becomes false. Progress 37 only
    // updates the value and doesn't show the overlay again.
    QTest::newRow("move resumed at 37")
        << eventText("sys_backup", "u1", "chdir", moveTask(37, 2, 1))
        << QStringList{"freshMove 0", "mybackmovevaluchanged 37"} << "";
    // 101 is outside the percent range: freshMove is still set, but no value reaches the progress
    // display.
    QTest::newRow("move above 100") << eventText("sys_backup", "u1", "chdir", moveTask(101, 1, 1))
                                    << QStringList{"freshMove 1"} << "";
    QTest::newRow("move, other uid")
        << eventText("sys_backup", "u2", "chdir", moveTask(5, 1, 1)) << QStringList{} << "";
    // Progress 101 keeps the progress signals out of the list, which leaves the failure's own
    // effects. Code -42100 has its own text; -40000 in the next row gets the general one.
    QTest::newRow("move failed, file in use")
        << eventText("sys_backup", "u1", "chdir", moveTask(101, 1, -2, moveError(-42100)))
        << QStringList{"freshMove 1", "myhide", "showmsgbox 备份目录迁移失败，文件被占用。",
                       "delayappupdate"}
        << "迁移失败：-42100 x";
    QTest::newRow("move failed, other error")
        << eventText("sys_backup", "u1", "chdir", moveTask(101, 1, -2, moveError(-40000)))
        << QStringList{"freshMove 1", "myhide", "showmsgbox 备份目录迁移失败，操作文件失败。",
                       "delayappupdate"}
        << "";
    QTest::newRow("not JSON") << "{channel" << QStringList{} << "websocket: {channel";
    // A content that is an array reads as an empty object, so progress falls back to 0 and the
    // event acts like the start of a fresh move.
    QTest::newRow("content not an object")
        << R"({"channel":"sys_backup","uid":"u1","action":"chdir","content":[1]})"
        << QStringList{"freshMove 1", "mybackmovevaluchanged 0", "mybackmoveshow"} << "";
    // Text that isn't a number also reads as progress 0, with the same effects as a move that
    // starts.
    QTest::newRow("progress not a number")
        << eventText("sys_backup", "u1", "chdir", {{"progress", "abc"}, {"status", 1}})
        << QStringList{"freshMove 1", "mybackmovevaluchanged 0", "mybackmoveshow"} << "";
    // 1 << 20 is 1048576 characters. The dispatcher has to get through them without any effect, as
    // with other text that isn't JSON.
    QTest::newRow("1 MB text") << QString(1 << 20, 'a') << QStringList{} << "";
    QTest::newRow("decrypt while nothing waits")
        << eventText("file", "u1", "decrypt", {{"pid", ""}, {"state", 4}}) << QStringList{} << "";
  }
  void dispatchTable() {
    QFETCH(QString, message);
    QFETCH(QStringList, effects);
    QFETCH(QString, logged);
    // The overlay's and title bar's state stand in the list as "freshMove N" and "hostName X".
    MaskWidget* mask = m_window->maskWidget();
    const int fresh = effects.indexOf(QRegularExpression("freshMove ."));
    const bool wantFresh = fresh < 0 || effects.takeAt(fresh).endsWith('1');
    // Where a row expects a value, the flag starts as its opposite, so the check passes only if
    // the handler wrote it. For "freshMove 1" it starts false and must end true; without an entry
    // it starts true and must stay so.
    mask->freshMove = fresh < 0 ? wantFresh : !wantFresh;
    QLabel* hostName = m_window->titleWidget()->popup()->hostNameLabel();
    // This index is looked up after the first takeAt(), which shifts the entries behind it.
    const int named = effects.indexOf(QRegularExpression("hostName .*"));
    // "hostName " has nine characters, so mid(9) leaves the name, "NAS" in the table. Without an
    // entry the label must keep its present text.
    const QString wantName = named < 0 ? hostName->text() : effects.takeAt(named).mid(9);
    m_window->OnWebTextReceived(message);
    QStringList seen = m_seen + m_world->calls();
    // The window's own layout refresh, 500 ms after it was built, lands whenever a row runs the
    // loop that late (a loaded machine); no event causes it.
    seen.removeAll("MainWidget::DpiChangeRefreshUi");
    // Both lists are sorted, so the order of the effects isn't checked here, but a missing, extra
    // or repeated one still fails the row.
    seen.sort();
    QCOMPARE(mask->freshMove, wantFresh);
    QCOMPARE(hostName->text(), wantName);
    effects.sort();
    QCOMPARE(seen, effects);
    if (!logged.isEmpty()) QVERIFY(m_world->debugLog().contains(logged.toUtf8()));
  }

  void moveEndsWithNewFolder() {
    // The target folder is put into the config by hand, as no settings panel has asked for the
    // move in this test.
    m_world->config.movepath = "/srv/new/";
    m_window->OnWebTextReceived(eventText("sys_backup", "u1", "chdir", moveTask(0, 1, 1)));
    QVERIFY(m_window->backupMoving());
    // Progress 100 with status 3 reports the end of the move. The target sits in a second
    // "content" object inside the event's own content.
    const QJsonObject done =
        moveTask(100, 1, 3, {{"content", QJsonObject{{"dest_path", "\\srv\\new\\"}}}});
    m_window->OnWebTextReceived(eventText("sys_backup", "u1", "chdir", done));
    // The event spells the folder with backslashes, but the config must end up with the forward
    // slash form.
    QCOMPARE(m_world->config.backuppath, QString("/srv/new/"));
    QVERIFY(m_world->config.movepath.isEmpty());
    QCOMPARE(m_world->config.bakpathstatus, 3);
    QVERIFY(!m_window->backupMoving());
    QVERIFY(m_seen.contains("movebackpathover"));
    QVERIFY(m_seen.contains("delayappupdate"));
    QVERIFY(m_world->debugLog().contains("sys_backup over /srv/new/"));
  }

  // Covers the conversion of loosely typed file entries: numbers may come as strings, paths change
  // to backslashes, and the event is taken although its uid is another's.
  void shakeFilesAreConverted() {
    QSignalSpy spy(m_window, &MainWidget::showshaketip);
    const QJsonArray files{QJsonObject{{"id", 3},
                                       {"name", "a.jpg"},
                                       {"path", "/x/a.jpg"},
                                       {"size", "12.7"},
                                       {"gid", "7"},
                                       {"type", "jpg"},
                                       {"modtime", "1600000000"}},
                           "not an object"};
    // The second entry is a plain string. It isn't dropped but becomes an entry with an empty
    // name, so the list keeps the length of the array.
    m_window->OnWebTextReceived(eventText("user", "u9", "shake_upload_files", {{"files", files}}));
    QCOMPARE(spy.count(), 1);
    const auto list = spy.at(0).at(0).value<VarnekPC::FileInfoList>();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].path, QString("\\x\\a.jpg"));
    // The size "12.7" loses its fraction and becomes 12.
    QCOMPARE(list[0].size, 12.0);
    QCOMPARE(list[0].gid, 7);
    QCOMPARE(list[0].id, 3);
    QCOMPARE(list[0].modtime, 1600000000.0);
    QCOMPARE(list[1].name, QString());
  }

  void avatarEventLoadsTheAvatar() {
    HttpCallRecorder http([](const HttpCall&, HttpReply* reply) {
      reply->body = R"({"result":true,"data":{"avatar":""}})";
      return true;
    });
    m_window->OnWebTextReceived(eventText("user", "someone", "avatar", {}));
    QVERIFY(m_seen.contains("avatarchanged"));
    // The signal is there as soon as the slot returns, but the request goes out later, hence the
    // wait.
    QTRY_COMPARE(http.calls().size(), 1);
    QVERIFY(http.calls()[0].url.contains("/quorrelapi/v1/user"));
  }

  // A flood of avatar events while a fetch hangs starts no thread per event: one fetch runs and
  // the repeats end in one more after it.
  void avatarFloodRunsOneFetchAtATime() {
    // The flag is shared and atomic because the reply handler reads it on the fetching thread
    // while the test sets it here.
    auto open = std::make_shared<std::atomic<bool>>(false);
    HttpCallRecorder http([open](const HttpCall&, HttpReply* reply) {
      while (!*open) QThread::msleep(5);
      reply->body = R"({"result":true,"data":[]})";
      return true;
    });
    // Opens the gate on every way out, also when a failed check returns early. Being declared
    // after the recorder, it is destroyed first, so a hanging fetch can end before the recorder
    // goes.
    struct Release {
      std::shared_ptr<std::atomic<bool>> open;
      ~Release() { *open = true; }
    } release{open};
    const int before = threadCount();
    for (int i = 0; i < 300; ++i)
      m_window->OnWebTextReceived(eventText("user", "someone", "avatar", {}));
    // One more thread than before is the single running fetch; 300 events with a thread each would
    // go far beyond that.
    QVERIFY2(threadCount() <= before + 1, qPrintable(QString::number(threadCount() - before)));
    QTRY_COMPARE(http.calls().size(), 1);
    *open = true;
    // The first event started the running fetch, and the other 299 are merged into one that
    // follows it, which makes two.
    QTRY_COMPARE(http.calls().size(), 2);
    QTRY_VERIFY(threadCount() <= before);
    // Gives a wrongly queued third fetch a chance to start before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(http.calls().size(), 2);
  }

  void channelAddressKeepsPortAndHidesSession() {
    m_world->config.m_httpConf.session = "SECRET";
    // Signed in on port 80, the address carries no port; a different one, such as 8123 below, is
    // written out.
    QCOMPARE(m_window->eventChannelAddress(true),
             QString("ws://127.0.0.1/quorrelapi/v1/event/ws/sub?client=win&session=SECRET"));
    m_world->config.m_httpConf.port = "8123";
    // Without the session the parameter stays but is empty. That form is fit for the log, which
    // must not contain the session.
    QCOMPARE(m_window->eventChannelAddress(false),
             QString("ws://127.0.0.1:8123/quorrelapi/v1/event/ws/sub?client=win&session="));
  }

  // A refused attempt counts as a drop: signed in, the next one is due in 20 s; else none.
  void refusedAttemptSchedulesTheNext_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("signed in") << true;
    QTest::newRow("not signed in") << false;
  }
  void refusedAttemptSchedulesTheNext() {
    QFETCH(bool, signedIn);
    m_world->config.islogin = signedIn;
    // Nothing listens on this port, so the attempt is refused at once and no server is needed.
    m_world->config.m_httpConf.port = QString::number(closedPort());
    m_world->config.m_httpConf.session = "SECRET";
    QSignalSpy dropped(m_window->webSocket(), &QWebSocket::disconnected);
    m_window->OnWebSocketReConnect();
    QVERIFY(dropped.wait(5000));
    QCOMPARE(m_window->reconnectTimer()->isActive(), signedIn);
    // The delay is set on the timer in both rows; being signed in only decides whether it runs.
    QCOMPARE(m_window->reconnectTimer()->interval(), 20000);
    QVERIFY(!m_window->wsConnected());
    const QByteArray log = m_world->debugLog();
    QVERIFY(log.contains("websocket: ws://127.0.0.1:"));
    QVERIFY(log.contains("websocket disconnected"));
    // The address is logged for each attempt, so this guards against the session ending up in the
    // log with it.
    QVERIFY(!log.contains("SECRET"));
  }

  // A server that refuses the handshake and keeps the connection open: the attempt still ends
  // at once and the next one is scheduled.
  void refusedHandshakeEndsTheAttempt() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The sockets belong to the server; the list just counts the connections and leaves them open.
    QList<QTcpSocket*> held;
    connect(&server, &QTcpServer::newConnection, this, [&] {
      QTcpSocket* peer = server.nextPendingConnection();
      held << peer;
      connect(peer, &QTcpSocket::readyRead, peer, [peer] {
        // An empty line ends the headers of an HTTP request, so the refusal is sent only after the
        // handshake request has come in.
        if (peer->readAll().contains("\r\n\r\n"))
          peer->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      });
    });
    m_world->config.islogin = true;
    m_world->config.m_httpConf.port = QString::number(server.serverPort());
    QSignalSpy dropped(m_window->webSocket(), &QWebSocket::disconnected);
    m_window->OnWebSocketReConnect();
    QVERIFY(dropped.wait(5000));
    QCOMPARE(held.size(), 1);
    QVERIFY(!m_window->wsConnected());
    QVERIFY(m_window->reconnectTimer()->isActive());
    // A second disconnected signal for the same attempt would run the drop handling twice.
    QCOMPARE(dropped.count(), 1);
  }

  // Against a closed port the attempts repeat after the window's delay; closing the window with
  // the next attempt pending or one in flight ends them cleanly.
  void closingMidRetry_data() {
    QTest::addColumn<bool>("inFlight");
    QTest::newRow("attempt pending") << false;
    QTest::newRow("attempt in flight") << true;
  }
  void closingMidRetry() {
    QFETCH(bool, inFlight);
    // Replacing the world destroys the window that init() built, so the pointer is cleared first.
    // watch() isn't called for the new window, and m_seen stays unused here.
    m_window = nullptr;
    m_world = std::make_unique<ShellWorld>();
    m_world->signIn(QString::number(closedPort()));
    m_world->config.islogin = true;
    MainWidgetSeams seams;
    // At 50 ms three drops fit easily into the five seconds QTRY_VERIFY waits; the usual 20 s
    // delay would not allow it.
    seams.reconnectDelayMs = 50;
    m_window = m_world->build(seams);
    QSignalSpy dropped(m_window->webSocket(), &QWebSocket::disconnected);
    m_window->OnWebSocketReConnect();
    QTRY_VERIFY(dropped.count() >= 3);
    QCOMPARE(m_window->reconnectTimer()->interval(), 50);
    if (inFlight) {
      // Starting an attempt by hand leaves the socket connecting, because the event loop doesn't
      // run again before the window is closed.
      m_window->OnWebSocketReConnect();
      QVERIFY(m_window->webSocket()->state() != QAbstractSocket::UnconnectedState);
    } else {
      QTRY_VERIFY(m_window->reconnectTimer()->isActive());
    }
    // Only the window is destroyed. The world has to outlive it, since the log is read afterwards.
    m_world->window.reset();
    m_window = nullptr;
    QVERIFY(m_world->debugLog().contains("程序退出"));
  }

  void dropDuringMovePausesIt() {
    MessageBoxResponder boxes(0);
    m_world->config.islogin = true;
    m_window->OnWebTextReceived(eventText("sys_backup", "u1", "chdir", moveTask(10, 1, 1)));
    // Drops the signals of the move's start, so the next comparison sees only what the lost
    // connection caused.
    m_seen.clear();
    m_window->OnWebSocketDisConnected();
    // Here the order counts, unlike in the table: the overlay is hidden before the box is asked
    // for.
    QCOMPARE(m_seen, (QStringList{"myhide", "showmsgbox 与服务器连接中断，暂停迁移。"}));
    QVERIFY(!m_window->backupMoving());
    // The box opens only after the handler has returned.
    QVERIFY(boxes.calls().isEmpty());
    QTRY_COMPARE(boxes.calls().size(), 1);
    QVERIFY(m_window->reconnectTimer()->isActive());
  }

  void refreshSetsTheTimer_data() {
    QTest::addColumn<int>("expires");
    QTest::addColumn<int>("interval");
    // Lifetimes from 1 to 3599 seconds become milliseconds. At 3600, and for zero or negative
    // values, the timer takes 6000000 ms instead.
    QTest::newRow("3599") << 3599 << 3599000;
    QTest::newRow("3600") << 3600 << 6000000;
    QTest::newRow("0") << 0 << 6000000;
    QTest::newRow("-5") << -5 << 6000000;
    QTest::newRow("1") << 1 << 1000;
  }
  void refreshSetsTheTimer() {
    QFETCH(int, expires);
    QFETCH(int, interval);
    m_world->config.m_httpConf.port = QString::number(closedPort());
    // With the old settings file gone, the check for stored settings further down can only pass if
    // this refresh wrote them.
    QFile::remove(m_world->product() + "/configure.ini");
    m_window->OnRefreshToeknFinished("RT2", "AT2", expires);
    QCOMPARE(m_window->tokenTimer()->interval(), interval);
    QVERIFY(m_window->tokenTimer()->isActive());
    // The tokens are kept twice, for the HTTP requests and with the user, and both copies must
    // change together.
    QCOMPARE(m_world->config.m_httpConf.session, QString("AT2"));
    QCOMPARE(m_world->config.m_httpConf.refreshtoken, QString("RT2"));
    QCOMPARE(m_world->config.user.session, QString("AT2"));
    QCOMPARE(m_world->config.user.refreshtoken, QString("RT2"));
    QVERIFY(!m_world->storedSettings().isEmpty());
    // The closed socket is reopened with the new session.
    QVERIFY(m_world->calls().contains("MainWidget::OnWebSocketReConnect"));
  }

  // Two session errors at once start one refresh; a failed one lets the next error retry.
  void refreshRunsOnceAtATime() {
    // Holds the request open, so the second error surely arrives while the first refresh is
    // running. Declared before the recorder, it outlives the handler that uses it.
    QSemaphore release;
    HttpCallRecorder http([&](const HttpCall&, HttpReply* reply) {
      release.acquire();
      reply->curlcode = 7;
      return true;
    });
    const int before = m_window->tokenTimer()->interval();
    emit m_world->errors.tokentimeout();
    emit m_world->errors.tokentimeout();
    QVERIFY(m_window->refreshingToken());
    // Ten permits, more than needed, let the later retry pass the handler without blocking.
    release.release(10);
    QTRY_VERIFY(!m_window->refreshingToken());
    QCOMPARE(refreshCalls(http), 1);
    QVERIFY(m_world->debugLog().contains("刷新token失败"));
    // A failed refresh must leave the interval as it was, as there is no new lifetime to set.
    QCOMPARE(m_window->tokenTimer()->interval(), before);
    emit m_world->errors.tokentimeout();
    // The refreshing flag is set before emit returns, so this waits for the second refresh to end
    // and can't pass too early.
    QTRY_VERIFY(!m_window->refreshingToken());
    QCOMPARE(refreshCalls(http), 2);
  }

  void networkComesBack() {
    HttpCallRecorder http([](const HttpCall&, HttpReply* reply) {
      reply->curlcode = 7;  // nothing answers
      return true;
    });
    // Only a change of state does anything; repeating the current one must cause no calls.
    m_window->OnNetWorkStatusChanged(true);  // same as the start value
    QVERIFY(m_world->calls().isEmpty());
    m_window->OnNetWorkStatusChanged(false);
    QCOMPARE(m_window->titleWidget()->userNameLabel()->text(), QString("离线"));
    QVERIFY(!m_window->networkUpdateTimer()->isActive());
    m_world->clearCalls();
    // Going offline sends no request, so whatever is recorded after this comes from the network's
    // return.
    QVERIFY(http.calls().isEmpty());
    m_window->OnNetWorkStatusChanged(true);
    // The sign-in window, on its first page without the cloud's address, asks the server for it;
    // the title bar asks for the account's names.
    QVERIFY(requestKinds(http).contains("server"));
    QVERIFY(m_world->debugLog().contains("NetWork Status: true"));
    QVERIFY(m_window->networkUpdateTimer()->isActive());
    QCOMPARE(m_window->networkUpdateTimer()->interval(), 180000);
    QSignalSpy update(m_window, &MainWidget::delayappupdate);
    // Fires the three-minute timer by hand. The accessor returns a const pointer, hence the cast,
    // and the direct connection delivers the signal before the next check.
    QMetaObject::invokeMethod(const_cast<QTimer*>(m_window->networkUpdateTimer()), "timeout",
                              Qt::DirectConnection);
    QCOMPARE(update.count(), 1);
  }

  // Once the main window was entered, the sign-in window is left alone; an open settings panel
  // asks for the device's PIN state and name again.
  void networkComesBackToTheMainWindow() {
    HttpCallRecorder http([](const HttpCall&, HttpReply* reply) {
      reply->curlcode = 7;
      return true;
    });
    MessageBoxResponder boxes(0);  // the failed queries say so
    // This flag tells the session code that the main window was entered, and so keeps it from
    // asking for the cloud's address.
    m_world->config.ismainshown = true;
    // The state starts as online, so it has to go offline first for the return to count as a
    // change.
    m_window->OnNetWorkStatusChanged(false);
    m_window->OnNetWorkStatusChanged(true);
    // Only the title bar's account requests: the sign-in window is left alone.
    QVERIFY(!requestKinds(http).contains("server"));
    QVERIFY(!requestKinds(http).contains("v2/device/pin"));
    m_window->show();
    // Opens the panel. The PIN query depends on it being visible, which is why the first round
    // above expects none.
    m_window->setWidget()->toggleVisible();
    m_window->OnNetWorkStatusChanged(false);
    m_window->OnNetWorkStatusChanged(true);
    QTRY_VERIFY(requestKinds(http).contains("v2/device/pin"));
  }

  void deviceNameReachesTheOpenPanelOnly() {
    SetWidget* panel = m_window->setWidget();
    // A marker text: if it survives the first event, the closed panel was left alone.
    panel->nameEdit()->setText("Old");
    const QString event = eventText("sys", "u2", "chdevname", {{"devicename", "NAS"}});
    m_window->OnWebTextReceived(event);
    QCOMPARE(panel->nameEdit()->text(), QString("Old"));
    m_window->show();
    panel->toggleVisible();
    m_window->OnWebTextReceived(event);
    QCOMPARE(panel->nameEdit()->text(), QString("NAS"));
  }

 private:
  // Signals that no row expects, such as the safebox ones, are noted as well, so an unwanted one
  // makes the table's comparison fail. The connections end with the window they were made for.
  void watch() {
    auto note = [this](const QString& what) { m_seen << what; };
    connect(m_window, &MainWidget::serverunbind, this, [=] { note("serverunbind"); });
    connect(m_window, &MainWidget::showmsgbox, this, [=](QString t) { note("showmsgbox " + t); });
    connect(m_window, &MainWidget::showshaketip, this,
            [=](VarnekPC::FileInfoList l) { note(QString("showshaketip %1").arg(l.size())); });
    connect(m_window, &MainWidget::avatarchanged, this, [=] { note("avatarchanged"); });
    connect(m_window, &MainWidget::delayappupdate, this, [=] { note("delayappupdate"); });
    connect(m_window, &MainWidget::safeboxfinished, this,
            [=](int s, QString p) { note(QString("safeboxfinished %1 %2").arg(s).arg(p)); });
    connect(m_window, &MainWidget::safeboxvaluechange, this, [=](qlonglong a, qlonglong b) {
      note(QString("safeboxvaluechange %1 %2").arg(a).arg(b));
    });
    MaskWidget* mask = m_window->maskWidget();
    connect(mask, &MaskWidget::myhide, this, [=] { note("myhide"); });
    connect(mask, &MaskWidget::mybackmoveshow, this, [=] { note("mybackmoveshow"); });
    connect(mask, &MaskWidget::mybackmovevaluchanged, this,
            [=](int v) { note(QString("mybackmovevaluchanged %1").arg(v)); });
    connect(m_window->setWidget(), &SetWidget::movebackpathover, this,
            [=] { note("movebackpathover"); });
  }
  // Listening without a port number makes the system choose a free one, which is then released, so
  // connecting to it is refused.
  static int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();  // closed again when the probe goes
  }
  // Each request as the server's "method" (local) or the cloud path it went to.
  static QStringList requestKinds(const HttpCallRecorder& http) {
    QStringList out;
    for (const auto& call : http.calls()) {
      const QString url = QString::fromUtf8(call.url);
      // A body that isn't JSON gives an empty object and so an empty method, and the request is
      // then sorted by its URL.
      const QString method = QJsonDocument::fromJson(call.body).object().value("method").toString();
      if (!method.isEmpty())
        out << method;
      else if (url.contains("v2/device/pin"))
        out << "v2/device/pin";
      else if (url.contains("v1/device"))
        out << "v1/device";
      else
        out << url;
    }
    return out;
  }
  static int refreshCalls(const HttpCallRecorder& http) {
    int n = 0;
    // contains() gives a bool that adds 1 for a match and 0 otherwise.
    for (const auto& call : http.calls()) n += call.url.contains("v1/user/refresh/token");
    return n;
  }

  std::unique_ptr<ShellWorld> m_world;
  std::unique_ptr<MessageBoxResponder> m_boxes;
  // Not owned: it points into m_world and must be cleared or replaced whenever the world or its
  // window goes.
  MainWidget* m_window = nullptr;
  QStringList m_seen;
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(MainWidgetEventsTest)
#include "main_widget_events_qtest.moc"
