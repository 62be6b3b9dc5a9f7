// What the main window answers to the sign-in window and the settings panel: their host calls,
// the sign-in window's construction and the hand-over from sign-in to the main window.
#include <QDebug>
#include <QLineEdit>
#include <QStackedWidget>
#include <QWebSocket>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/account_session.h"
#include "desktop/shell/browser_navigation.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/safebox_password_verify.h"
#include "desktop/shell/settings/thread_requests.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/signin_settings.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/shell/update_hosting.h"
#include "desktop/widgets/local_chooser.h"
#include "desktop/widgets/smessage_box.h"

// The account library and its listeners (the session's) outlive the sign-in window, which the
// destructor deletes first.
void MainWidget::createSignin() {
  // The kestrum seam goes in as a plain pointer to what m_seams holds, or null when none is set.
  m_session = std::make_unique<AccountSession>(*this, m_config, m_errors,
                                               m_seams.kestrum ? &*m_seams.kestrum : nullptr);
  // Sign-in settings given in the seams replace those read from file.
  const SigninServices services =
      m_session->signinServices(m_seams.signin ? *m_seams.signin : signinSettingsFromFile());
  // The parent is this window's own parent, so Qt doesn't delete the sign-in window among this
  // window's children; `this` is passed separately as its host.
  m_loginWidget = new LoginWidget(parentWidget(), this, m_config, services);
  // m_leftWidget must already exist, since Qt makes no connection to a null receiver.
  connect(m_loginWidget, &LoginWidget::OnChangeBackupDir, m_leftWidget,
          &LeftWidget::OnBackupDirChangedSlot);
}

void MainWidget::OnStartAppUpdateCheck() { updateFlow()->OnStartAppUpdateCheck(); }

UpdateFlow* MainWidget::updateFlow() const { return m_updates->flow(); }

AppUpdateWidget* MainWidget::appUpdateWidget() const { return m_updates->dialog(); }

void MainWidget::setTrayIcon(const QString& path) { m_tray->setIcon(QIcon(path)); }

// First use is over: the PC backups root.
void MainWidget::openPcBackupRoot() {
  // Set before the path change, so that the file type is already kPcBackups while it is handled.
  m_navigation->setFileType(FileType::kPcBackups);
  handlePathChanged(QStringLiteral("backup/"), QStringLiteral("backup/"), WorkStation::kBackup,
                    PathChangedReason::kFirstUse);
}

void MainWidget::OnUpdateBakpathUi() { m_setWidget->OnUpdateBakpathUi(); }

int MainWidget::execSafeBoxPasswordVerify(QWidget* parent, const QString& uid, const QString& salt,
                                          const QString& uuid) {
  // exec() blocks in its own event loop until the dialog closes, so the dialog can live on the
  // stack.
  SafeBoxPasswordVerify dialog(parent, uid, salt, uuid, m_config, m_errors);
  return dialog.exec();
}

bool MainWidget::isWebSocketOpen() {
  // A socket still connecting or already closing counts as not open.
  return m_webSocket->state() == QAbstractSocket::ConnectedState;
}

void MainWidget::loadHostNameOver(const QString& name) {
  // Looked up by name at run time: renaming the slot still compiles, but the call then fails with
  // only a warning.
  QMetaObject::invokeMethod(m_titleWidget, "loadHostNameOver", Q_ARG(QString, name));
}

void MainWidget::updateHostName(const QString& name) { m_titleWidget->updateHostName(name); }

void MainWidget::setResizeBorder(int left, int top, int right, int bottom) {
  // The QRect only carries four widths: width() holds the right one and height() the bottom one.
  // For 4, 4, 6, 8, width() is 6 but right() is 9.
  m_grips = QRect(left, top, right, bottom);
  SDragableShadowWidget::setResizeBorder(left, top, right, bottom);
}

QString MainWidget::chooseFolder(QWidget* parent, const QString& start) {
  if (m_seams.chooseFolder) return m_seams.chooseFolder(parent, start);
  // value(0) turns an empty choice into an empty string instead of an out-of-range access.
  return chooseLocal(parent, LocalChoice::kFolder, start).value(0);
}
