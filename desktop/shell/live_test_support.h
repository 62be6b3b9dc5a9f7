// Shared by the shell's live Qt Test programs (header only; never part of the program): one run
// of the program signed in through the real sign-in window, and the stand-in cloud's control
// port and record (desktop/foundation/cloud_control_testing.h).
#ifndef DESKTOP_SHELL_LIVE_TEST_SUPPORT_H_
#define DESKTOP_SHELL_LIVE_TEST_SUPPORT_H_

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QStackedWidget>
#include <QtTest>
#include <memory>

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/cloud_control_testing.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/signin/signin_settings.h"
#include "desktop/widgets/widget_kit.h"

namespace live_test {

// One run of the program: settings read from the product folder, the real sign-in settings and
// account library (the test's settings file), a main window.
struct ProgramRun {
  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  ErrorHandle errors;
  std::unique_ptr<MainWidget> window;

  ProgramRun() {
    initWidgetKit();
    MainWidgetSeams seams;
    seams.openUrl = [](const QUrl&) { return true; };
    seams.signin = signinSettingsFromFile();
    seams.signin->smbiosPath = qgetenv("BREVANE_BUILD_DIR") + "/libs/smbios.so";
    window = std::make_unique<MainWidget>(&config, &errors, nullptr, nullptr, seams);
  }
  // The program quits: the window saves the settings.
  ~ProgramRun() { window.reset(); }
};

// Signs in on the sign-in window's first page; on a server without a backup root, gives it
// `root` as the setup page would. Returns with the main window shown (check
// QTest::currentTestFailed() after it).
inline void signInThroughLoginPage(ProgramRun& run, const QString& root) {
  QVERIFY(QDir().mkpath(root));
  MainWidget* w = run.window.get();
  w->startUp();
  LoginWidget* login = w->loginWidget();
  QVERIFY(login->isVisible());
  QCOMPARE(login->pages()->currentIndex(), 0);
  login->agreementBox()->setChecked(true);
  login->onLoginClicked();
  QVERIFY(run.config.islogin);
  QTRY_COMPARE_WITH_TIMEOUT(login->pages()->currentIndex(), 1, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(!login->folderField()->text().isEmpty(), 30000);
  auto* dir = new BakUpDirThread(root, "dir", &run.config, &run.errors);
  QObject::connect(dir, &BakUpDirThread::myfinished, login, &LoginWidget::onBakUpDir);
  QObject::connect(dir, &QThread::finished, dir, &QObject::deleteLater);
  dir->start();
  QTRY_VERIFY_WITH_TIMEOUT(run.config.ismainshown, 30000);
  QVERIFY(w->isVisible());
}

}  // namespace live_test

#endif  // DESKTOP_SHELL_LIVE_TEST_SUPPORT_H_
