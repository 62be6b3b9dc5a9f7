// Showing, hiding to the tray, quitting, maximising, keys and the small pop-up slots.
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>

#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/remote_power.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/system_open.h"

namespace {
const QString kTipIcon = QStringLiteral(":/common/Common/tip.png");
}  // namespace

void MainWidget::showWidget() {
  if (!m_config->ismainshown) {
    showLoginWindow();
    return;
  }
  if (m_maximized)
    showMaximized();
  else
    showNormal();
  raise();
  activateWindow();
  m_tray->setVisible(true);
  updateFlow()->showWidgetPendingOffer();
  QTimer::singleShot(50, this, [this] { m_setWidget->setFixedHeight(height()); });
}

// Before sign-in the sign-in window stands for the program.
void MainWidget::showLoginWindow() {
  m_loginWidget->show();
  const VarnekPC::UserInfo& user = m_config->user;
  if (!user.sn.isEmpty() && !user.refreshtoken.isEmpty() && !user.session.isEmpty() && !networkUp())
    m_loginWidget->showNoNetworkBox();
}

void MainWidget::showWidgetFromLogin() {
  m_config->ismainshown = true;
  OnWebSocketReConnect();
  m_power->tellNoCompanion();
  m_leftWidget->refreshAfterLogin();
  if (m_config->starthidden) {
    qInfo() << "hide show";
    m_tray->setVisible(true);
    m_config->starthidden = false;
    // Hidden with no tray, the window could come back only by a second start.
    if (!trayAvailable()) {
      showWidget();
      showMinimized();
    }
    return;
  }
  showWidget();
  if (m_config->isfirstuse) {
    setGrips(0);
    m_maskWidget->setGeometry(rect().adjusted(1, 1, -1, -1));
    m_maskWidget->myShow();
  }
  QTimer::singleShot(2000, this, &MainWidget::OnBakPathModifying);
}

void MainWidget::systemTrayActived(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger) return;
  if (!m_config->islogin) {
    showLoginWindow();
    return;
  }
  if (isHidden() || isMinimized())
    showWidget();
  else
    activateWindow();
}

bool MainWidget::trayAvailable() const {
  return m_seams.trayAvailable ? m_seams.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWidget::closeWidget() {
  if (!m_config->isshowtray) {
    QApplication::setQuitOnLastWindowClosed(true);
    close();
    return;
  }
  // Hidden with no tray to bring it back, the program would run on out of reach.
  if (!trayAvailable()) {
    showMinimized();
    return;
  }
  if (m_config->isfirstusemini) {
    m_config->isfirstusemini = false;
    m_config->save();
    SMessageBox::showMessageWithNote(this, "提示", "关闭后最小化到托盘", "该功能可在设置中修改", 0,
                                     kTipIcon);
  }
  hide();
}

void MainWidget::closeEvent(QCloseEvent* event) {
  if (m_config->isshowtray && !m_quitting) {
    event->ignore();
    if (trayAvailable()) {
      hide();
    } else {
      showMinimized();
    }
    return;
  }
  QApplication::setQuitOnLastWindowClosed(true);
  SDragableShadowWidget::closeEvent(event);
}

void MainWidget::onTrayQuit() {
  m_quitting = true;
  quitApplication();
}

void MainWidget::quitApplication() {
  QApplication::setQuitOnLastWindowClosed(true);
  if (!m_config->ismainshown) {
    m_loginWidget->reject();
    // Nothing else is open before sign-in; the main window was never shown.
    if (isHidden()) QCoreApplication::quit();
    return;
  }
  m_quitting = true;
  appUpdateWidget()->reject();
  m_codeWidget->reject();
  close();
  if (isHidden()) QCoreApplication::quit();
}

void MainWidget::quitToInstallUpdate() {
  m_quitsForUpdate = true;
  quitApplication();
}

void MainWidget::minimumWidget() { showMinimized(); }

void MainWidget::setGrips(int width) {
  m_grips = QRect(width, width, width, width);
  setResizeBorder(width, width, width, width);
}

void MainWidget::fitToScreen() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  m_windowRow->setContentsMargins(0, 0, 0, 0);
  setGeometry(s->availableGeometry());
  setGrips(0);
  m_sizeGrip->setSizeGripEnabled(false);
  emit onMaximized(true);
  emit sizeChanged(size());
}

void MainWidget::maximumWidget() {
  if (m_maximized) {
    restoreTo(m_normalGeometry);
    return;
  }
  m_maximized = true;
  m_maximizeSettled = false;
  m_settleTimer->start();
  m_normalGeometry = geometry();
  fitToScreen();
}

void MainWidget::restoreTo(const QRect& geometry) {
  m_maximized = false;
  setGeometry(geometry);
  setGrips(1);
  emit onMaximized(false);
  emit sizeChanged(size());
  m_sizeGrip->setSizeGripEnabled(true);
  m_windowRow->setContentsMargins(1, 1, 1, 1);
}

void MainWidget::ReSetMaximumWidget() { fitToScreen(); }

void MainWidget::OnAvailableGeometryChanged(const QRect& rect) {
  setMaximumSize(rect.width(), rect.height());
  if (m_maximized) ReSetMaximumWidget();
}

void MainWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!(m_maximized && dragState() == static_cast<int>(DragState::kMoving) && m_maximizeSettled)) {
    SDragableShadowWidget::mouseMoveEvent(event);
    return;
  }
  const QRect avail = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
  const int w = avail.width();
  const int normalWidth = m_normalGeometry.width();
  const int x = event->pos().x();
  int left = w - normalWidth;
  if (x < w / 3)
    left = 0;
  else if (x < 2 * w / 3)
    left = (w - normalWidth) / 2;
  qInfo() << "mouseMoveEvent x:" << left;
  m_lastDragLeft = left;
  restoreTo(QRect(QPoint(avail.left() + left, geometry().top()), m_normalGeometry.size()));
  // Re-arm the base's drag so the window follows the pointer from its new corner.
  QMouseEvent press(QEvent::MouseButtonPress, mapFromGlobal(event->globalPos()), event->globalPos(),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  SDragableShadowWidget::mousePressEvent(&press);
}

QWidget* MainWidget::visiblePage() const {
  switch (m_stack->currentIndex()) {
    case 0:
      return m_fileView;
    case 1:
      return m_treeView;
    default:
      return m_timeAxis;
  }
}

static bool swallowedKey(int key) {
  return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

namespace {

// A key the window passed on to a page. A page that leaves it unhandled lets it climb back up
// to the window, which must not pass it on again.
class ForwardedKey : public QKeyEvent {
 public:
  explicit ForwardedKey(const QKeyEvent* e)
      : QKeyEvent(e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat(), e->count()) {}
};

bool forwarded(const QKeyEvent* event) { return dynamic_cast<const ForwardedKey*>(event); }

}  // namespace

void MainWidget::keyPressEvent(QKeyEvent* event) {
  // Escape would reject the dialog and Return would press a default button.
  if (swallowedKey(event->key()) || forwarded(event)) return;
  QCoreApplication::postEvent(visiblePage(), new ForwardedKey(event));
  SDragableShadowWidget::keyPressEvent(event);
}

void MainWidget::keyReleaseEvent(QKeyEvent* event) {
  if (swallowedKey(event->key()) || forwarded(event)) return;
  if (m_stack->currentIndex() == 0 || m_stack->currentIndex() == 1)
    QCoreApplication::postEvent(visiblePage(), new ForwardedKey(event));
  SDragableShadowWidget::keyReleaseEvent(event);
}

void MainWidget::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipRect(rect());
  painter.setPen(QColor("#000000"));
  painter.setBrush(QColor("#272629"));
  // On the pixel centres: an antialiased pen on the integer edge would grey the right and bottom.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Navigation, sort and view-mode clicks wait for the listing; a press outside the settings
// panel closes it.
bool MainWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && watched->property("ignore").toInt() == 1 &&
      m_fileView && visibleListLoading())
    return true;
  if (event->type() == QEvent::MouseButtonPress && m_setWidget) {
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPos();
    const QRect panel(m_setWidget->mapToGlobal(QPoint(0, 0)), m_setWidget->size());
    if (!m_setWidget->isVisible() || !panel.contains(global)) emit mousebuttonpress();
  }
  return SDragableShadowWidget::eventFilter(watched, event);
}

void MainWidget::showMaskWidget() {
  setGrips(0);
  m_maskWidget->setGeometry(rect().adjusted(1, 1, -1, -1));
  m_maskWidget->myShow();
}

void MainWidget::showUwpTipWidget() { m_uwpTip->showUwpTipWidget(); }

void MainWidget::showCodeWidget() { m_codeWidget->exec(); }

void MainWidget::showCode2Widget(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // Only web pages: a local file or another scheme would run whatever handles it.
  if (!parsed.isValid() || (parsed.scheme() != "http" && parsed.scheme() != "https")) {
    qWarning().noquote() << "showCode2Widget refused:" << url;
    return;
  }
  // Settings without a web host give an address no browser can open: the person is told, in
  // the sign-in window while it is shown, else in the main window.
  if (parsed.host().isEmpty()) {
    qWarning().noquote() << "showCode2Widget: no host in" << url;
    SMessageBox::showMessage(shownWindow(), "提示", "网页地址未设置，无法打开网页。", 0,
                             ":/common/Common/tip.png");
    return;
  }
  openUrl(parsed);
}

QWidget* MainWidget::shownWindow() {
  return m_loginWidget && m_loginWidget->isVisible() ? static_cast<QWidget*>(m_loginWidget) : this;
}

void MainWidget::openUrl(const QUrl& url) { openOrTell(shownWindow(), url, m_seams.openUrl); }

void MainWidget::OnSizeChangedSlot(QSize size) { m_normalSize = size; }

void MainWidget::onShowShakeTip(VarnekPC::FileInfoList) { qDebug() << "onShowShakeTip"; }
