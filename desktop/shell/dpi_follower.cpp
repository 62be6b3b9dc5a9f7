/*
 * Keeps the window's scale in step with the screen it is on. start() stores a rounded first scale
 * and follows the first screen; follow() ties a screen's change signals to the window's slots, and
 * checkScreen() moves those ties when the window has changed screens. change() applies a new scale
 * to the window and its parts. The scale is held both in m_scale and in the settings store's
 * dpiscale, and the two are written together.
 */
#include "desktop/shell/dpi_follower.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/dpi_steps.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/update/app_update_widget.h"

DpiFollower::DpiFollower(MainWidget& window, SettingsStore* config,
                         std::function<QPointF()> startDpi)
    : m_window(window), m_config(config), m_startDpi(std::move(startDpi)) {}

void DpiFollower::start() {
  m_scale = 1.0;
  QScreen* first = QGuiApplication::screens().value(0);
  // The caller's function wins, then the first screen, then 96 by 96 when there is neither.
  QPointF dpi = m_startDpi ? m_startDpi() : QPointF(96, 96);
  if (!m_startDpi && first)
    dpi = QPointF(first->logicalDotsPerInchX(), first->logicalDotsPerInchY());
  // Rounded to a step here, unlike in change(): 110 dots per inch start at 1.25, while change(110)
  // gives about 1.146.
  m_scale = startDpiStep(dpi.x(), dpi.y());
  m_config->dpiscale = m_scale;
  m_screenIndex = 0;
  if (first) follow(first);
}

// Connects without looking for earlier ties, so the previous screen must be disconnected first;
// following one screen twice would run the window's slots twice per change.
void DpiFollower::follow(QScreen* screen) {
  m_currentScreen = screen;
  m_window.setMaximumSize(screen->availableSize());
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &m_window,
                   &MainWidget::OnLogicalDotsPerInchChanged, Qt::QueuedConnection);
  QObject::connect(screen, &QScreen::availableGeometryChanged, &m_window,
                   &MainWidget::OnAvailableGeometryChanged, Qt::QueuedConnection);
}

void DpiFollower::change(double dpi) {
  MainWidget& w = m_window;
  const double scale = dpi / 96;
  // Read before the store is overwritten below, as the resize needs the ratio of new to old.
  const double old = m_config->dpiscale;
  m_scale = scale;
  m_config->dpiscale = scale;
  // Capped at the maximum set in follow(), so the minimum never exceeds the screen's available
  // size. At 144 dots per inch the scale is 1.5 and the uncapped minimum 1410 by 975.
  w.setMinimumSize(qMin(static_cast<int>(940 * scale), w.maximumWidth()),
                   qMin(static_cast<int>(650 * scale), w.maximumHeight()));
  if (w.isMaximized()) {
    w.ReSetMaximumWidget();
  } else if (old == 0) {
    // An old scale of 0 gives no ratio to divide by, so the size comes from the base: 1560 by 1035
    // at 1.5.
    w.resize(static_cast<int>(1040 * scale), static_cast<int>(690 * scale));
  } else {
    w.resize(static_cast<int>(w.normalSize().width() * scale / old),
             static_cast<int>(w.normalSize().height() * scale / old));
  }
  w.statusBar()->setDpiScale(scale);
  w.sizeGrip()->setFixedSize(static_cast<int>(30 * scale), static_cast<int>(30 * scale));
  w.systemTray()->setDpiScale(scale);
  w.leftWidget()->setDpiScale(scale);
  w.titleWidget()->setDpiScale(scale);
  w.pathWidget()->setDpiScale(scale);
  w.setWidget()->setDpiScale(scale);
  w.fileNullWidget()->setDpiScale(scale);
  w.treeView()->setDpiScale(scale);
  w.appUpdateWidget()->setDpiScale(scale);
  w.timeAxisWidget()->setDpiScale(scale);
  // Both timers name their receiver as context, so a call is dropped if that object is destroyed
  // within the 500 ms.
  QTimer::singleShot(500, &w, &MainWidget::DpiChangeRefreshUi);
  QTimer::singleShot(500, w.setWidget(), &SetWidget::DelayedResizeSlot);
  w.codeWidget()->setDpiScale(scale);
  // The sign-in window does not exist yet during the first layout of the constructor.
  if (w.loginWidget()) w.loginWidget()->setDpiScale(scale);
  w.announceDpiChange();
}

void DpiFollower::refreshOverlays() {
  MainWidget& w = m_window;
  if (w.maskWidget()->isVisible()) {
    w.maskWidget()->setFixedSize(w.size());
    w.maskWidget()->setDpiScale(m_scale);
  }
  if (w.uwpTip()->isVisible()) w.uwpTip()->setFixedSize(w.size());
}

// Needs the sign-in window to exist, unlike change(). While that window is visible, its screen
// decides instead of the main window's.
void DpiFollower::checkScreen() {
  MainWidget& w = m_window;
  QWidget* probe = w.loginWidget()->isVisible() ? static_cast<QWidget*>(w.loginWidget()) : &w;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int index = screens.indexOf(probe->screen());
  if (index == m_screenIndex) return;
  m_screenIndex = index;
  if (m_currentScreen) QObject::disconnect(m_currentScreen, nullptr, &w, nullptr);
  QScreen* next = screens.value(index);
  // A screen not in the list has index -1 and yields null. The index is already stored, so the
  // next call that finds a listed screen differs from it and follows that one.
  if (!next) return;
  follow(next);
  // Moving between screens changes neither screen's own value, so no signal would come; the new
  // one is handed over directly.
  w.OnLogicalDotsPerInchChanged(next->logicalDotsPerInch());
}
