// The main window and its close-to-tray note.
#include <QScreen>
#include <QTemporaryDir>
#include <memory>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/main_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

// The window keeps its settings, log and autostart entry in the user's folders: the tour points
// them at a folder of its own so that it never touches the real ones.
void useShellPrivateFolders() {
  static QTemporaryDir folders;
  qputenv("XDG_CACHE_HOME", QFile::encodeName(folders.path() + "/cache"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(folders.path() + "/config"));
}

MainWidget* mainWindow(TourContext& context, double scale) {
  useShellPrivateFolders();
  auto* w = context.own(new MainWidget(context.config, nullptr, nullptr));
  if (scale != 1.0) w->OnLogicalDotsPerInchChanged(96 * scale);
  // As on a screen large enough for the scale: the tour's screen would cap the window's size.
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  w->setMinimumSize(int(940 * scale), int(650 * scale));
  w->resize(int(1040 * scale), int(690 * scale));
  return w;
}

// Maximises the window over its screen. The offscreen platform's one screen is 800 x 600, below
// the window's minimum size: there the window is laid over a 1920 x 1080 screen, the tour's
// screen under Xvfb, in its maximised state (no border, no grips).
void maximize(QWidget* widget) {
  auto* w = static_cast<MainWidget*>(widget);
  w->maximumWidget();
  const QSize screen = w->screen()->availableGeometry().size();
  if (screen.width() < w->minimumWidth() || screen.height() < w->minimumHeight()) {
    w->setGeometry(QRect(0, 0, 1920, 1080));
  }
}

QWidget* closeNote(TourContext& context) {
  SMessageBox* box = tipBox(context, "提示", "关闭后最小化到托盘", 0);
  box->setNote("该功能可在设置中修改");
  box->layoutText();
  box->setCloseVisible(false);
  return box;
}

}  // namespace

QList<TourState> shellTourStates() {
  return {
      {"main_1.0", [](TourContext& c) { return mainWindow(c, 1.0); }, {}},
      {"main_2.0", [](TourContext& c) { return mainWindow(c, 2.0); }, {}},
      {"main_maximized", [](TourContext& c) { return mainWindow(c, 1.0); }, maximize},
      {"close_to_tray_note", closeNote, {}},
  };
}
