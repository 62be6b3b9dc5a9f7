// The window's DPI scale: a step from the screen's dots per inch at start, the exact ratio on a
// later change or a move to another screen.
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/dpi_steps.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/update/app_update_widget.h"

void MainWidget::computeDpiScale() {
  m_dpiScale = 1.0;
  QScreen* first = QGuiApplication::screens().value(0);
  QPointF dpi = m_seams.startDpi ? m_seams.startDpi() : QPointF(96, 96);
  if (!m_seams.startDpi && first)
    dpi = QPointF(first->logicalDotsPerInchX(), first->logicalDotsPerInchY());
  m_dpiScale = startDpiStep(dpi.x(), dpi.y());
  m_config->dpiscale = m_dpiScale;
  m_screenIndex = 0;
  if (first) followScreen(first);
}

void MainWidget::followScreen(QScreen* screen) {
  m_currentScreen = screen;
  setMaximumSize(screen->availableSize());
  connect(screen, &QScreen::logicalDotsPerInchChanged, this,
          &MainWidget::OnLogicalDotsPerInchChanged, Qt::QueuedConnection);
  connect(screen, &QScreen::availableGeometryChanged, this, &MainWidget::OnAvailableGeometryChanged,
          Qt::QueuedConnection);
}

void MainWidget::OnLogicalDotsPerInchChanged(double dpi) {
  const double scale = dpi / 96;
  const double old = m_config->dpiscale;
  m_dpiScale = scale;
  m_config->dpiscale = scale;
  setMinimumSize(qMin(static_cast<int>(940 * scale), maximumWidth()),
                 qMin(static_cast<int>(650 * scale), maximumHeight()));
  if (m_maximized) {
    ReSetMaximumWidget();
  } else if (old == 0) {
    resize(static_cast<int>(1040 * scale), static_cast<int>(690 * scale));
  } else {
    resize(static_cast<int>(m_normalSize.width() * scale / old),
           static_cast<int>(m_normalSize.height() * scale / old));
  }
  m_statusBar->setDpiScale(scale);
  m_sizeGrip->setFixedSize(static_cast<int>(30 * scale), static_cast<int>(30 * scale));
  m_tray->setDpiScale(scale);
  m_leftWidget->setDpiScale(scale);
  m_titleWidget->setDpiScale(scale);
  m_pathWidget->setDpiScale(scale);
  m_setWidget->setDpiScale(scale);
  m_fileNullWidget->setDpiScale(scale);
  m_treeView->setDpiScale(scale);
  appUpdateWidget()->setDpiScale(scale);
  m_timeAxis->setDpiScale(scale);
  QTimer::singleShot(500, this, &MainWidget::DpiChangeRefreshUi);
  QTimer::singleShot(500, m_setWidget, &SetWidget::DelayedResizeSlot);
  m_codeWidget->setDpiScale(scale);
  // The sign-in window does not exist yet during the first layout of the constructor.
  if (m_loginWidget) m_loginWidget->setDpiScale(scale);
  emit OnDpiChangeSignal();
}

void MainWidget::DpiChangeRefreshUi() {
  entered("MainWidget::DpiChangeRefreshUi");
  if (m_maskWidget->isVisible()) {
    m_maskWidget->setFixedSize(size());
    m_maskWidget->setDpiScale(m_dpiScale);
  }
  if (m_uwpTip->isVisible()) m_uwpTip->setFixedSize(size());
}

void MainWidget::MouseReleaseSlot() {
  QWidget* probe = m_loginWidget->isVisible() ? static_cast<QWidget*>(m_loginWidget) : this;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int index = screens.indexOf(probe->screen());
  if (index == m_screenIndex) return;
  m_screenIndex = index;
  if (m_currentScreen) disconnect(m_currentScreen, nullptr, this, nullptr);
  QScreen* next = screens.value(index);
  if (!next) return;
  followScreen(next);
  OnLogicalDotsPerInchChanged(next->logicalDotsPerInch());
}
