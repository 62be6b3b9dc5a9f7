// The main window's event channel against the real server (run from tests/e2e with a signed-in
// session in TESSALY_TEST_SESSION).
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

#include "desktop/shell/shell_test_support.h"

class MainWidgetLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void channelConnects() {
    ShellWorld world;
    world.config.m_httpConf.host = qEnvironmentVariable("TESSALY_TEST_HOST");
    world.config.m_httpConf.port = qEnvironmentVariable("TESSALY_TEST_PORT");
    const QString session = qEnvironmentVariable("TESSALY_TEST_SESSION");
    QVERIFY(!session.isEmpty());
    world.config.m_httpConf.session = session;
    world.config.islogin = true;
    MainWidget* w = world.build();
    QSignalSpy connected(w->webSocket(), &QWebSocket::connected);
    w->OnWebSocketReConnect();
    QVERIFY(connected.wait(60000));
    QVERIFY(w->wsConnected());
    QVERIFY(world.calls().contains("TitleWidget::refreshUserInfo 1"));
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
    world.config.m_httpConf.host = qEnvironmentVariable("TESSALY_TEST_HOST");
    world.config.m_httpConf.port = qEnvironmentVariable("TESSALY_TEST_PORT");
    world.config.m_httpConf.serverinfo.ipapi = qEnvironmentVariable("TESSALY_TEST_IPAPI");
    world.config.m_httpConf.session = "stale";
    world.config.m_httpConf.refreshtoken = qEnvironmentVariable("TESSALY_TEST_REFRESH");
    world.config.islogin = true;
    MainWidget* w = world.build();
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
    world.config.m_httpConf.host = qEnvironmentVariable("TESSALY_TEST_HOST");
    world.config.m_httpConf.port = qEnvironmentVariable("TESSALY_TEST_PORT");
    world.config.m_httpConf.session = "not-a-session";
    world.config.islogin = true;
    MainWidget* w = world.build();
    QSignalSpy dropped(w->webSocket(), &QWebSocket::disconnected);
    w->OnWebSocketReConnect();
    QVERIFY(dropped.wait(60000));
    QVERIFY(!w->wsConnected());
    QVERIFY(w->reconnectTimer()->isActive());
    QCOMPARE(w->reconnectTimer()->interval(), 20000);
  }
};

QTEST_MAIN(MainWidgetLiveTest)
#include "main_widget_live_qtest.moc"
