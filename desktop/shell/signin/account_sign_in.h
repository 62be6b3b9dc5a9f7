// The full account sign-in behind doLogin: the account library's sign-in, the cloud ticket
// exchange, the device serial, the device check and binding, the local login, and the library's
// sign-out at the end of every attempt. Failures are shown on the window in one message box.
// Owned by the sign-in window, which outlives it; window thread only, waiting in local event
// loops.
#ifndef DESKTOP_SHELL_SIGNIN_ACCOUNT_SIGN_IN_H_
#define DESKTOP_SHELL_SIGNIN_ACCOUNT_SIGN_IN_H_

#include <QString>

#include "desktop/shell/signin/login_widget.h"

class AccountSignIn {
 public:
  AccountSignIn(LoginWidget& window, SettingsStore* config, const SigninServices& services);

  // One attempt; true when the device is bound and the local server let the owner in.
  bool run();
  // Puts the signed-in account into the list of known accounts, or refreshes its entry.
  void mergeUserList();

 private:
  // Each step returns false with `error` set on failure.
  bool signInAccount(QString& error);
  bool exchangeTicket(QString& error);
  bool readDeviceSerial(QString& error);
  bool checkDevice(QString& error);
  bool localAccess(QString& error);
  void signOutAccount();

  LoginWidget& m_window;
  SettingsStore* m_config;
  const SigninServices& m_services;
};

#endif  // DESKTOP_SHELL_SIGNIN_ACCOUNT_SIGN_IN_H_
