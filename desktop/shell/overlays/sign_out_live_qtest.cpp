// The sign-out flow against the real brevane and the stand-in cloud, whose record is the oracle.
// Started by tests/e2e/test_desktop_sign_out.py, one slot per run; the world comes in the
// environment (TESSALY_TEST_IPAPI, _CONTROL_PORT, _SERVER_PORT, _SESSION, _SN, _UID, _CLEAN).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "desktop/foundation/cloud_control_testing.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/overlays/overlays_test_support.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/widget_kit.h"

namespace {

using cloud_control::control;
using cloud_control::formValue;
using cloud_control::recorded;

QString env(const char* name) { return qEnvironmentVariable(name); }

struct LiveWorld {
  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  ErrorHandle errors;
  FakeSignOutHost host;
  MessageBoxResponder boxes{0};
  SignOutFlow flow{&host, &config, &errors};
  LiveWorld() {
    initWidgetKit();
    config.m_httpConf.serverinfo.ipapi = env("TESSALY_TEST_IPAPI");
    config.m_httpConf.host = "127.0.0.1";
    config.m_httpConf.port = env("TESSALY_TEST_SERVER_PORT");
    config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    config.user.sn = env("TESSALY_TEST_SN");
    config.user.uid = env("TESSALY_TEST_UID");
    config.ismainshown = true;
    const bool deleteData = env("TESSALY_TEST_CLEAN") == "1";
    flow.setAskChoice([deleteData](QWidget*) { return UnbindChoice{false, deleteData}; });
  }
};

}  // namespace

class SignOutLiveTest : public QObject {
  Q_OBJECT

 private slots:
  // The cloud takes the unbind, then the server does; its "unbind" event only signs out.
  void unbindThroughServerAndCloud() {
    LiveWorld w;
    control("/device", {{"sn", w.config.user.sn}, {"name", "书房"}, {"uid", w.config.user.uid}});
    w.flow.onUnBind();
    QCOMPARE(w.host.calls, QStringList{"showSigningOut"});
    QVERIFY(w.boxes.calls().isEmpty());
    QCOMPARE(recorded("v1/user/unbind").size(), 1);
    w.flow.onServerUnBind();
    const QList<QJsonObject> posts = recorded("v1/user/unbind");
    QCOMPARE(posts.size(), 1);
    QCOMPARE(formValue(posts.first(), "sn"), w.config.user.sn);
    QCOMPARE(formValue(posts.first(), "clean"), env("TESSALY_TEST_CLEAN"));
    QCOMPARE(w.host.calls, (QStringList{"showSigningOut", "hideSigningOut", "returnToSignedOut"}));
    QVERIFY(!w.config.ismainshown);
    QVERIFY(w.boxes.calls().isEmpty());
  }

  // A server that refuses the session or is not there: a notice, no signing-out page.
  void refusedUnbindShowsFailure() {
    LiveWorld w;
    control("/device", {{"sn", w.config.user.sn}, {"name", "书房"}, {"uid", w.config.user.uid}});
    w.flow.onUnBind();
    QVERIFY(w.host.calls.isEmpty());
    QCOMPARE(w.boxes.calls().size(), 1);
    QCOMPARE(w.boxes.calls().first().text, QStringLiteral("登出失败。"));
    QCOMPARE(recorded("v1/user/unbind").size(), 1);
  }
};

QTEST_MAIN(SignOutLiveTest)
#include "sign_out_live_qtest.moc"
