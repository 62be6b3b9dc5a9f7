/*
 * Passes the account library's login and logout outcomes to the sign-in window, adding the
 * library's last error text on a failure. With no window set, the outcome is only logged.
 */
#include "desktop/shell/signin/account_listeners.h"

#include <QDebug>

#include "desktop/foundation/answer_log.h"
#include "desktop/shell/signin/login_widget.h"

void ILoginListenerImpl::OnLoginResult(const char* st, int code) {
  // The ticket itself never reaches the log.
  qInfo() << "st:"
          << "code:" << code;
  // One read of the atomic, so the null check and the calls below use the same pointer.
  LoginWidget* window = m_window;
  if (window == nullptr) return;
  // The ticket decides, not code: a null or empty st counts as an error.
  if (st != nullptr && qstrnlen(st, 260) > 0) {
    qInfo() << "login listener st: ";
    window->announceLoginOver(QString::fromLatin1(st));
    return;
  }
  const QString reason = QString::fromLatin1(m_kestrum->GetLastError());
  qInfo() << "login listener error: " << loggableAnswer(reason);
  window->announceLoginError(reason);
}

void ILoginOutListenerImpl::OnLogoutResult(int errorcode) {
  qInfo() << "logout listener errorcode: " << errorcode;
  LoginWidget* window = m_window;
  if (window == nullptr) return;
  if (errorcode == 0) {
    window->announceLogoutOver();
    return;
  }
  const QString reason = QString::fromLatin1(m_kestrum->GetLastError());
  qInfo() << "login listener error: " << loggableAnswer(reason);
  window->announceLogoutError(reason);
}
