// The title bar's account workers against the real brevane and the stand-in cloud. Started by
// tests/e2e/test_desktop_chrome.py, one slot per run; the world comes in the environment:
//   TESSALY_TEST_IPAPI, _SERVER_PORT, _SESSION, _SN, _UID   as for the other live tests
//   TESSALY_TEST_DEVICE     the device name seeded in the stand-in cloud
//   TESSALY_TEST_NICKNAME   the account's name at the cloud
//   TESSALY_TEST_AVATAR     the avatar path brevane lists (wire form), 7 x 5 pixels
#include <QLabel>
#include <QtTest>
#include <memory>

#include "desktop/shell/chrome/chrome_test_support.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"

namespace {
QString env(const char* name) { return qEnvironmentVariable(name); }
}  // namespace

class ChromeLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(!env("TESSALY_TEST_IPAPI").isEmpty());
    m_world = std::make_unique<ChromeWorld>();
    SettingsStore& config = m_world->config;
    config.m_httpConf.serverinfo.ipapi = env("TESSALY_TEST_IPAPI");
    config.m_httpConf.host = "127.0.0.1";
    config.m_httpConf.port = env("TESSALY_TEST_SERVER_PORT");
    config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    config.m_httpConf.sn = env("TESSALY_TEST_SN");
    config.user.sn = env("TESSALY_TEST_SN");
    config.user.uid = env("TESSALY_TEST_UID");
    m_bar = std::make_unique<TitleWidget>(&m_world->host, &config, &m_world->errors,
                                          &m_world->host.window);
    m_bar->setDpiScale(1.0);
  }
  void cleanup() {
    m_bar.reset();
    m_world.reset();
  }

  void onlineShowsDeviceAccountAndAvatar() {
    m_bar->refreshUserInfo(true);
    UserMsgPopup* popup = m_bar->popup();
    QTRY_COMPARE_WITH_TIMEOUT(popup->hostNameLabel()->toolTip(), env("TESSALY_TEST_DEVICE"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_bar->userNameLabel()->toolTip(), env("TESSALY_TEST_NICKNAME"),
                              30000);
    QCOMPARE(popup->userNameLabel()->toolTip(), env("TESSALY_TEST_NICKNAME"));
    const QString posix = QString(env("TESSALY_TEST_AVATAR")).replace('\\', '/');
    QTRY_COMPARE_WITH_TIMEOUT(m_bar->shownAvatarPath(), posix, 30000);
    QCOMPARE(m_bar->avatarLabel()->pixmap()->size(), QSize(7, 5));
    QCOMPARE(popup->avatarLabel()->pixmap()->size(), QSize(7, 5));
  }

  // Offline: no worker runs and both names read "离线".
  void offlineShowsOffline() {
    m_bar->refreshUserInfo(false);
    QCOMPARE(m_bar->userNameLabel()->text(), QString("离线"));
    QCOMPARE(m_bar->popup()->hostNameLabel()->text(), QString("离线"));
    QCOMPARE(m_bar->popup()->userNameLabel()->text(), QString("离线"));
  }

 private:
  std::unique_ptr<ChromeWorld> m_world;
  std::unique_ptr<TitleWidget> m_bar;
};

QTEST_MAIN(ChromeLiveTest)
#include "chrome_live_qtest.moc"
