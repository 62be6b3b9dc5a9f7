// The second half of the widget kit in its named states: the access password dialog, the status
// bar, the switch, the sort menu, the tray menu, the no-network notice and the local chooser.
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "desktop/foundation/error_handle.h"
#include "desktop/widgets/local_chooser.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/no_network_message_box.h"
#include "desktop/widgets/sort_menu.h"
#include "desktop/widgets/status_bar.h"
#include "desktop/widgets/switch_button.h"
#include "desktop/widgets/system_tray.h"
#include "tests/desktop/tour/tour.h"
#include "tests/desktop/tour/tour_support.h"

namespace {
// An owned, unseen widget that keeps the objects a state needs besides the one photographed.
QWidget* holder(TourContext& context) { return context.own(new QWidget); }

MyPasswordDialog* passwordDialog(TourContext& context, double scale, int mode, const char* keys) {
  context.setScale(scale);
  auto* errors = new ErrorHandle(holder(context));
  auto* dialog = context.own(new MyPasswordDialog(nullptr, context.config, errors));
  dialog->setMode(mode);
  dialog->setDpiScale(scale);
  for (const char* k = keys; *k; ++k) QTest::keyClick(dialog->focusWidget(), *k);
  return dialog;
}

QWidget* statusBar(TourContext& context, double scale, bool loading) {
  auto* bar = context.own(new StatusBar);
  bar->setDpiScale(scale);
  bar->resize(int(700 * scale), bar->height());
  bar->setStatusText(loading ? "正在加载 照片/2024 夏天 …" : "已选中 3 个文件，共 12.5MB");
  if (loading) {
    bar->loadingBegin();
    bar->spinner()->timer()->stop();  // a still picture: the disc frame
    for (int i = 0; i < 4; ++i) bar->spinner()->myupdate();
  }
  return bar;
}

QWidget* switchPanel(TourContext& context, double scale, bool on) {
  context.setScale(scale);
  auto* host = context.own(new QWidget);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, QColor("#333134"));
  host->setPalette(palette);
  host->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(12, 12, 12, 12);
  auto* sw = new SwitchButton(context.config, host);
  sw->setDpiScale(scale);
  sw->setChecked(on);
  row->addWidget(sw);
  return host;
}

QWidget* sortMenu(TourContext& context, double scale, bool video) {
  auto* menu = context.own(new SortMenu);
  menu->setDpiScale(scale);
  if (video) {
    menu->setDurationVisible(true);
    menu->setSortState(3, 1);
  }
  return menu;
}

QWidget* trayMenu(TourContext& context, double scale) {
  auto* tray = new SystemTray(holder(context));
  tray->setDpiScale(scale);
  return tray->menu();
}

QWidget* noNetwork(TourContext& context, double scale) {
  context.setScale(scale);
  return context.own(new NoNetworkMessageBox(nullptr, context.config));
}

// The folder chooser over a window of the dark kit, at a folder of a few named folders.
QWidget* localChooser(TourContext& context, double scale) {
  context.setScale(scale);
  const QString folder = QDir::temp().filePath(QStringLiteral("tessaly-tour-chooser"));
  for (const char* name : {"照片", "文档", "Music", "项目 2024", "旅行 东京"})
    QDir(folder).mkpath(QString::fromUtf8(name));
  // Owned by its parent, the holder.
  QFileDialog* dialog =
      makeLocalChooser(mainSheetHolder(context), LocalChoice::kFolder, folder).release();
  // As on a screen large enough for it: the offscreen screen (800 x 600) would cap its size.
  dialog->resize(kLocalChooserSize * scale);
  return dialog;
}

// The chooser once its folder is listed.
void listed(QWidget* dialog) {
  auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  QTest::qWaitFor([files] { return files && files->model()->rowCount(files->rootIndex()) >= 5; },
                  5000);
  QTest::qWait(50);
}
}  // namespace

QList<TourState> kitTwoTourStates() {
  QList<TourState> states{
      {"password-set-1.0", [](TourContext& c) { return passwordDialog(c, 1.0, 0, ""); }, {}},
      {"password-reset-2.0", [](TourContext& c) { return passwordDialog(c, 2.0, 1, ""); }, {}},
      {"password-error-letter",
       [](TourContext& c) { return passwordDialog(c, 1.0, 0, "12a"); },
       {}},
      {"password-three-digits",
       [](TourContext& c) { return passwordDialog(c, 1.0, 0, "123"); },
       {}},
      {"statusbar-text-spinner", [](TourContext& c) { return statusBar(c, 1.0, true); }, {}},
      {"statusbar-2.0", [](TourContext& c) { return statusBar(c, 2.0, false); }, {}},
      {"switch-off", [](TourContext& c) { return switchPanel(c, 1.0, false); }, {}},
      {"switch-on", [](TourContext& c) { return switchPanel(c, 1.0, true); }, {}},
      {"switch-on-2.0", [](TourContext& c) { return switchPanel(c, 2.0, true); }, {}},
      {"sortmenu-1.0", [](TourContext& c) { return sortMenu(c, 1.0, false); }, {}},
      {"sortmenu-video-2.0", [](TourContext& c) { return sortMenu(c, 2.0, true); }, {}},
      {"tray-menu-1.0", [](TourContext& c) { return trayMenu(c, 1.0); }, {}},
      {"tray-menu-2.0", [](TourContext& c) { return trayMenu(c, 2.0); }, {}},
      {"nonetwork-1.25", [](TourContext& c) { return noNetwork(c, 1.25); }, {}},
      {"nonetwork-1.5", [](TourContext& c) { return noNetwork(c, 1.5); }, {}},
  };
  addScaled(states, "local_chooser", localChooser, listed);
  return states;
}
