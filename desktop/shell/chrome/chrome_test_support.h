// A ChromeHost for the chrome's tests: a settable place (through FakeHost), a window that
// swallows releases on "ignore" widgets while `loading` is set, as the main window does, and a
// record of every call the bars made. Header-only; used by the Qt Test programs of this folder.
#ifndef DESKTOP_SHELL_CHROME_CHROME_TEST_SUPPORT_H_
#define DESKTOP_SHELL_CHROME_CHROME_TEST_SUPPORT_H_

#include <QEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include "desktop/browser/fake_host.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/chrome/chrome_host.h"
#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/widget_kit.h"

class FakeMainWindow : public SDragableShadowWidget {
 public:
  bool loading = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (loading && event->type() == QEvent::MouseButtonRelease &&
        watched->property("ignore").toInt() == 1)
      return true;
    return SDragableShadowWidget::eventFilter(watched, event);
  }
};

class FakeChromeHost : public ChromeHost {
 public:
  SDragableShadowWidget* mainWindow() override { return &window; }
  BrowserHost* browserHost() override { return &place; }
  bool isWindowMaximized() override { return maximized; }
  void onRefresh() override { calls << "onRefresh"; }
  void onSortByName() override { calls << "onSortByName"; }
  void onSortByTime() override { calls << "onSortByTime"; }
  void onSortBySize() override { calls << "onSortBySize"; }
  void onSortUp() override { calls << "onSortUp"; }
  void onSortDown() override { calls << "onSortDown"; }
  void OnSortByDurationSlot() override { calls << "OnSortByDurationSlot"; }
  void setHeaderSortEnabled(bool on) override {
    calls << QStringLiteral("setHeaderSortEnabled %1").arg(on);
  }
  void toggleSettingsPanel() override { calls << "toggleSettingsPanel"; }
  void setTrayIcon(const QString& path) override { calls << "setTrayIcon " + path; }

  FakeMainWindow window;
  FakeHost place;
  bool maximized = false;
  QStringList calls;
};

// A store in a temporary folder at `scale`, registered with the widget kit.
struct ChromeWorld {
  explicit ChromeWorld(double scale = 1.0) {
    config.init(dir.path());
    config.dpiscale = scale;
    initWidgetKit();
    host.window.resize(1000, 700);
  }

  QTemporaryDir dir;
  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  ErrorHandle errors;
  FakeChromeHost host;
};

#endif  // DESKTOP_SHELL_CHROME_CHROME_TEST_SUPPORT_H_
