// The options page against the real brevane and the stand-in cloud, whose record is the oracle.
// Started by tests/e2e/test_desktop_settings.py, one slot per run; the world comes in the
// environment (TESSALY_TEST_IPAPI, _CONTROL_PORT, _SERVER_PORT, _SESSION, _SN, _UID).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>

#include "desktop/foundation/cloud_control_testing.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/settings/settings_test_support.h"
#include "desktop/shell/settings/thread_requests.h"

namespace {

using cloud_control::control;
using cloud_control::formValue;
using cloud_control::recorded;

// Runs the options page with real request threads and compares what the panel shows with what the
// cloud recorded. `LiveWorld` fills the connection settings from the environment through `env`,
// saves them, builds a second panel on `ThreadRequests` and registers the device in the cloud
// under the same serial number and user. Each test then acts on that panel and waits with a
// timeout, since answers arrive from worker threads through the event loop. Request counts and
// configuration are read after that wait.
QString env(const char* name) { return qEnvironmentVariable(name); }

// A panel whose requests are the program's own worker threads.
struct LiveWorld : PanelWorld {
  // Takes addresses of the base's members, which are built before it and destroyed after it.
  ThreadRequests threads{&host, &config, &errors};
  // The tests use this panel; the inherited `panel` is not connected to `threads`.
  SetWidget* live;
  // The order matters: the panel is built after the configuration is filled and saved, and
  // `/device` reuses the serial number and user id set above, so that the panel's queries find the
  // name 书房.
  LiveWorld() {
    config.m_httpConf.serverinfo.ipapi = env("TESSALY_TEST_IPAPI");
    config.m_httpConf.host = "127.0.0.1";
    config.m_httpConf.port = env("TESSALY_TEST_SERVER_PORT");
    config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    config.m_httpConf.sn = env("TESSALY_TEST_SN");
    config.user.sn = env("TESSALY_TEST_SN");
    config.user.uid = env("TESSALY_TEST_UID");
    config.save();
    live = new SetWidget(frame, &host, &threads, &config, &errors, {});
    control("/device", {{"sn", config.user.sn}, {"name", "书房"}, {"uid", config.user.uid}});
  }
};

}  // namespace

class SettingsLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void optionsEntryQueriesOnceAndSavesNothingNew() {
    LiveWorld w;
    const QByteArray before = w.configFile();
    // A stale switch in memory only: the cloud's answer (no PIN) turning it off shows the answer
    // was applied.
    w.config.haspin = true;
    w.live->toggleVisible();
    w.live->menuEntries()[0]->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.live->nameEdit()->text(), QString("书房"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.config.haspin, 30000);
    QVERIFY(!w.live->pinSwitch()->isChecked());
    // Counted only after both answers were applied, when the two requests must have reached the
    // cloud; a repeated query would make a count 2.
    QCOMPARE(recorded("v2/device/pin").size(), 1);
    QCOMPARE(recorded("v1/device").size(), 1);
    QCOMPARE(w.configFile(), before);
    QCOMPARE(w.host.calls, QStringList{"loadHostNameOver 书房"});
    QCOMPARE(w.live->pageStack()->currentIndex(), 1);
  }

  void renameThroughTheCloud() {
    LiveWorld w;
    w.live->toggleVisible();
    w.live->nameEdit()->setText("  Office  ");
    // Invoked by name through the meta-object. Panel and test share a thread, so the slot runs
    // directly and the field is already read-only on the next line. It becomes editable again when
    // the answer is in, which serves as the end signal.
    QMetaObject::invokeMethod(w.live, "OnSetNameBtnClickedSlot");
    QVERIFY(w.live->nameEdit()->isReadOnly());
    QTRY_VERIFY_WITH_TIMEOUT(!w.live->nameEdit()->isReadOnly(), 30000);
    QCOMPARE(w.texts(), QStringList{"设置设备名称成功！"});
    // The surrounding spaces are trimmed before sending: "  Office  " reaches the cloud as
    // "Office".
    QCOMPARE(formValue(recorded("v1/device/info").last(), "name"), QString("Office"));
    QCOMPARE(w.host.calls, QStringList{"updateHostName Office"});
  }

  void renameWhileTheCloudFails() {
    LiveWorld w;
    w.live->toggleVisible();
    // Hands the panel a known name without a query; this is the text the field must return to
    // after the refused rename.
    w.live->OnQueryHostNameSlot("书房");
    control("/fault", {{"endpoint", "v1/device/info"},
                       {"kind", "result_false"},
                       {"value", QJsonObject{{"code", -40003}, {"msg", "拒绝"}}}});
    w.live->nameEdit()->setText("Lab");
    QMetaObject::invokeMethod(w.live, "OnSetNameBtnClickedSlot");
    QTRY_VERIFY_WITH_TIMEOUT(!w.live->nameEdit()->isReadOnly(), 30000);
    QCOMPARE(w.texts().size(), 1);
    // Only the start is compared, as the rest of the message carries the reason.
    QVERIFY2(w.texts()[0].startsWith("设置设备名称失败："), qPrintable(w.texts()[0]));
    QCOMPARE(w.live->nameEdit()->text(), QString("书房"));
  }

  void pinSwitchedOff() {
    LiveWorld w;
    // Set before the panel opens, so that the click on the switch means turning the PIN off.
    w.config.haspin = true;
    w.live->toggleVisible();
    QTest::mouseClick(w.live->pinSwitch(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.config.haspin, 30000);
    const QList<QJsonObject> sets = recorded("v2/device/pin/modify");
    // `QCOMPARE` leaves the test on a mismatch, so `sets[0]` is read only when it exists.
    QCOMPARE(sets.size(), 1);
    QCOMPARE(formValue(sets[0], "key"), QString());
    QVERIFY(w.texts().isEmpty());
  }
};

SETTINGS_TEST_MAIN(SettingsLiveTest)
#include "settings_live_qtest.moc"
