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
  m_window.m_dpiScale = 1.0;
  QScreen* first = QGuiApplication::screens().value(0);
  QPointF dpi = m_startDpi ? m_startDpi() : QPointF(96, 96);
  if (!m_startDpi && first)
    dpi = QPointF(first->logicalDotsPerInchX(), first->logicalDotsPerInchY());
  m_window.m_dpiScale = startDpiStep(dpi.x(), dpi.y());
  m_config->dpiscale = m_window.m_dpiScale;
  m_window.m_screenIndex = 0;
  if (first) follow(first);
}

void DpiFollower::follow(QScreen* screen) {
  m_window.m_currentScreen = screen;
  m_window.setMaximumSize(screen->availableSize());
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &m_window,
                   &MainWidget::OnLogicalDotsPerInchChanged, Qt::QueuedConnection);
  QObject::connect(screen, &QScreen::availableGeometryChanged, &m_window,
                   &MainWidget::OnAvailableGeometryChanged, Qt::QueuedConnection);
}

void DpiFollower::change(double dpi) {
  MainWidget& w = m_window;
  const double scale = dpi / 96;
  const double old = m_config->dpiscale;
  w.m_dpiScale = scale;
  m_config->dpiscale = scale;
  w.setMinimumSize(qMin(static_cast<int>(940 * scale), w.maximumWidth()),
                   qMin(static_cast<int>(650 * scale), w.maximumHeight()));
  if (w.m_maximized) {
    w.ReSetMaximumWidget();
  } else if (old == 0) {
    w.resize(static_cast<int>(1040 * scale), static_cast<int>(690 * scale));
  } else {
    w.resize(static_cast<int>(w.m_normalSize.width() * scale / old),
             static_cast<int>(w.m_normalSize.height() * scale / old));
  }
  w.m_statusBar->setDpiScale(scale);
  w.m_sizeGrip->setFixedSize(static_cast<int>(30 * scale), static_cast<int>(30 * scale));
  w.m_tray->setDpiScale(scale);
  w.m_leftWidget->setDpiScale(scale);
  w.m_titleWidget->setDpiScale(scale);
  w.m_pathWidget->setDpiScale(scale);
  w.m_setWidget->setDpiScale(scale);
  w.m_fileNullWidget->setDpiScale(scale);
  w.m_treeView->setDpiScale(scale);
  w.appUpdateWidget()->setDpiScale(scale);
  w.m_timeAxis->setDpiScale(scale);
  QTimer::singleShot(500, &w, &MainWidget::DpiChangeRefreshUi);
  QTimer::singleShot(500, w.m_setWidget, &SetWidget::DelayedResizeSlot);
  w.m_codeWidget->setDpiScale(scale);
  // The sign-in window does not exist yet during the first layout of the constructor.
  if (w.m_loginWidget) w.m_loginWidget->setDpiScale(scale);
  w.announceDpiChange();
}

void DpiFollower::refreshOverlays() {
  MainWidget& w = m_window;
  if (w.m_maskWidget->isVisible()) {
    w.m_maskWidget->setFixedSize(w.size());
    w.m_maskWidget->setDpiScale(w.m_dpiScale);
  }
  if (w.m_uwpTip->isVisible()) w.m_uwpTip->setFixedSize(w.size());
}

void DpiFollower::checkScreen() {
  MainWidget& w = m_window;
  QWidget* probe = w.m_loginWidget->isVisible() ? static_cast<QWidget*>(w.m_loginWidget) : &w;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int index = screens.indexOf(probe->screen());
  if (index == w.m_screenIndex) return;
  w.m_screenIndex = index;
  if (w.m_currentScreen) QObject::disconnect(w.m_currentScreen, nullptr, &w, nullptr);
  QScreen* next = screens.value(index);
  if (!next) return;
  follow(next);
  w.OnLogicalDotsPerInchChanged(next->logicalDotsPerInch());
}
