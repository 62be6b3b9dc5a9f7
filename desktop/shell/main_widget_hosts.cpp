// What the main window answers to the sign-in window and the settings panel: their host calls,
// the sign-in window's construction and the hand-over from sign-in to the main window.
#include <QDebug>
#include <QFileDialog>
#include <QLineEdit>
#include <QStackedWidget>
#include <QWebSocket>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/settings/thread_requests.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/signin_settings.h"
#include "desktop/widgets/smessage_box.h"

// The account library and its listeners outlive the sign-in window, which the destructor
// deletes first.
void MainWidget::createSignin() {
  m_kestrum =
      m_seams.kestrum ? std::make_unique<Kestrum>(*m_seams.kestrum) : std::make_unique<Kestrum>();
  m_loginListener = std::make_unique<ILoginListenerImpl>(m_kestrum.get());
  m_logoutListener = std::make_unique<ILoginOutListenerImpl>(m_kestrum.get());
  SigninServices services{m_kestrum.get(), m_loginListener.get(), m_logoutListener.get(), m_errors,
                          m_seams.signin ? *m_seams.signin : signinSettingsFromFile()};
  m_loginWidget = new LoginWidget(parentWidget(), this, m_config, services);
  connect(m_loginWidget, &LoginWidget::OnChangeBackupDir, m_leftWidget,
          &LeftWidget::OnBackupDirChangedSlot);
}

// The update check itself comes with the update dialog; the timer runs from the first answer.
void MainWidget::OnStartAppUpdateCheck() {
  qInfo() << "OnStartAppUpdateCheck";
  m_appUpdateTimer->start();
}

// The server has a backup root: the main window takes over from the sign-in window.
void MainWidget::onBakUpDir(const QString& path, const QString& tmppath) {
  if (path.isEmpty()) {
    m_loginWidget->pages()->setCurrentIndex(1);
    m_loginWidget->folderField()->setText(
        QString(LoginWidget::defaultBackupFolder()).replace('/', '\\'));
    m_config->starthidden = false;
    return;
  }
  emit m_loginWidget->OnChangeBackupDir(path);
  m_config->backuppath = path;
  m_config->movepath = tmppath;
  qInfo().noquote() << "path" << path;
  qInfo().noquote() << "tmppath" << tmppath;
  m_setWidget->OnUpdateBakpathUi();
  m_loginWidget->folderField()->setText(tmppath.isEmpty() ? path : tmppath);
  if (m_config->starthidden) m_tray->setVisible(true);
  setCurrentFileType(7);
  handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), 3, 6);
  m_loginWidget->reject();
  showWidgetFromLogin();
}

// The server's text is not shown: the owner is asked for a folder, the default proposed.
void MainWidget::onBakUpDirFirstError(int, const QString&) {
  if (!m_config->starthidden)
    SMessageBox::showMessage(m_loginWidget, "提示", "请设置备份目录。", 0,
                             QStringLiteral(":/common/Common/tip.png"));
  m_loginWidget->pages()->setCurrentIndex(1);
  m_loginWidget->folderField()->setText(LoginWidget::defaultBackupFolder());
}

bool MainWidget::isWebSocketOpen() {
  return m_webSocket->state() == QAbstractSocket::ConnectedState;
}

void MainWidget::loadHostNameOver(const QString& name) {
  QMetaObject::invokeMethod(m_titleWidget, "loadHostNameOver", Q_ARG(QString, name));
}

void MainWidget::updateHostName(const QString& name) { m_titleWidget->updateHostName(name); }

void MainWidget::setResizeBorder(int left, int top, int right, int bottom) {
  m_grips = QRect(left, top, right, bottom);
  SDragableShadowWidget::setResizeBorder(left, top, right, bottom);
}

QString MainWidget::chooseFolder(QWidget* parent, const QString& start) {
  if (m_seams.chooseFolder) return m_seams.chooseFolder(parent, start);
  return QFileDialog::getExistingDirectory(parent, QString(), start);
}
