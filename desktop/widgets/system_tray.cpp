/*
 * Builds the tray icon and its menu and turns the two actions into the signals `showWidget` and
 * `trayquit`. The icon's own `activated` signal leads to `ShowMenuSlot`, which opens the menu at
 * the cursor.
 */
#include "desktop/widgets/system_tray.h"

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QMenu>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/widget_kit.h"

namespace {
const char kTrayIcon[] = ":/appIcon.ico";
const char kTraySheet[] = ":/qss/Qss/SystemTray.qss";
const char kTraySheet2x[] = ":/qss/Qss/SystemTray2x.qss";
}  // namespace

SystemTray::SystemTray(QObject* parent)
    : QSystemTrayIcon(parent),
      m_menu(std::make_unique<QMenu>()),
      m_open(new QAction(tr("打开面板"), this)),
      m_quit(new QAction(tr("退出"), this)) {
  setIcon(QIcon(kTrayIcon));
  m_menu->setStyleSheet(kitStyleSheet(kTraySheet));
  // `addAction` doesn't take ownership: the actions belong to the tray object, the menu only lists
  // them.
  m_menu->addAction(m_open);
  m_menu->addAction(m_quit);
  connect(m_open, &QAction::triggered, this, &SystemTray::showWidget);
  connect(m_quit, &QAction::triggered, this, &SystemTray::trayquit);
  setToolTip(tr("VarnekTessaly(服务端)"));
  connect(this, &QSystemTrayIcon::activated, this, &SystemTray::ShowMenuSlot);
}

SystemTray::~SystemTray() { qDebug() << "del systemtray"; }

void SystemTray::ShowMenuSlot(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Context) m_menu->popup(QCursor::pos());
}

void SystemTray::setDpiScale(double scale) {
  m_menu->setFont(dpiFont(scale, 57, kitFontFamily()));
  // The comparison is strict, so a scale of exactly 1.5 still gets the plain sheet.
  m_menu->setStyleSheet(kitStyleSheet(scale > 1.5 ? kTraySheet2x : kTraySheet));
  setIcon(QIcon(kTrayIcon));
}
