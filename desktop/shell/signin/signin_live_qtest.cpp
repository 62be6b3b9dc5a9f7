// The full sign-in against the real server and the stand-in cloud (run by
// tests/e2e/test_desktop_signin.py, which checks the cloud's record afterwards).
#include <QApplication>
#include <QTest>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/signin_test_support.h"
#include "platform/kestrum/kestrum.h"

class SigninLiveTest : public QObject {
  Q_OBJECT

 private slots:
  // Settings, listeners and host are declared before the window, so they are destroyed after it;
  // its destructor still calls the listeners.
  void fullSignIn() {
    QApplication::setQuitOnLastWindowClosed(false);
    SettingsStore config;
    config.init(productFolder());
    ErrorHandle errorHandle;
    Kestrum kestrum;
    ILoginListenerImpl loginListener(&kestrum);
    ILoginOutListenerImpl logoutListener(&kestrum);
    FakeHost host;
    SigninServices services{&kestrum, &loginListener, &logoutListener, &errorHandle,
                            signinSettingsFromFile()};
    // Replaces the path from the settings file with the library in the build folder named by the
    // environment.
    services.settings.smbiosPath = qgetenv("BREVANE_BUILD_DIR") + "/libs/smbios.so";
    LoginWidget window(nullptr, &host, &config, services);
    HttpCallRecorder recorder;  // records the URLs as sent; the transfers are real
    // Reads the local server's details before the sign-in starts, and ends the test here if that
    // server does not answer.
    QVERIFY(window.GetServerinfo());
    MessageBoxResponder boxes;
    QVERIFY(window.doLogin());
    QVERIFY(boxes.calls().isEmpty());
    // Without this flag the loop would also pass when no exchange request was recorded.
    bool exchanged = false;
    for (const HttpCall& call : recorder.calls()) {
      if (!call.url.contains("v2/oauth/varnek")) continue;
      exchanged = true;
      // The same nickname as in the scripted test, so both expect the same encoding.
      QVERIFY(call.url.contains("plat_nick=%E7%88%B1%E4%B8%BD%E4%B8%9D%20%26%25%2B"));
    }
    QVERIFY(exchanged);
    QCOMPARE(config.userlist.size(), 1);
    QCOMPARE(config.user.uid, QString("4001"));
  }
};

QTEST_MAIN(SigninLiveTest)
#include "signin_live_qtest.moc"
