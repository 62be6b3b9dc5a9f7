// The local server's side of signing in: the cloud server record and the two cloud base addresses
// built from it, the "access" login with the current token and its retries, the stored tokens at
// start and after a network return, the sign-in button's order (stored tokens first, then the
// account sign-in), and what follows a sign-in: the title-bar data, the PIN and backup-folder
// queries and the way to the setup page. The window keeps the named operations, which forward
// here. Owned by the sign-in window, which outlives it; window thread only, waiting in local event
// loops.
#ifndef DESKTOP_SHELL_SIGNIN_STORED_SIGN_IN_H_
#define DESKTOP_SHELL_SIGNIN_STORED_SIGN_IN_H_

#include "desktop/shell/signin/login_widget.h"

class StoredSignIn {
 public:
  // Between two server record queries of a hidden start that waits for its server.
  static constexpr int kServerWaitMs = 3000;

  // `updateCheckPending` is the window's flag: the first good server record starts the update
  // check and clears it.
  StoredSignIn(LoginWidget& window, LoginHost* host, SettingsStore* config,
               const SigninServices& services, FirstUsePin& pin, bool& updateCheckPending);

  // The program's start: stored tokens when the network is up, else the sign-in page (and the
  // no-network notice when tokens wait for it). Started hidden while the local server does not
  // answer yet, it shows nothing and tries again every `kServerWaitMs`.
  void start();
  // The sign-in button.
  void signInClicked();
  // The network came back while the main window has not been shown.
  void networkRestored();

  // The cloud server record; false when the server gave none.
  bool readServerInfo();
  // The "access" login with the current token; -40001 is retried three times.
  bool accessWithToken();
  // The current account's stored tokens; true when signed in and the backup folder is known.
  bool useStoredTokens();
  // The server's backup folder; false (and the setup page) when it has none or the query failed.
  bool readBackupFolder();

 private:
  // The tokens of the current account into the server link and the "access" login with them; on
  // failure they are forgotten (in memory).
  bool tryStoredTokens();
  void startOnceServerAnswers();
  void afterSignIn();
  void startTitleThreads();

  LoginWidget& m_window;
  LoginHost* m_host;
  SettingsStore* m_config;
  const SigninServices& m_services;
  FirstUsePin& m_pin;
  bool& m_updateCheckPending;
  // The last server record query got no answer at all (nothing listens yet).
  bool m_serverSilent = false;
};

#endif  // DESKTOP_SHELL_SIGNIN_STORED_SIGN_IN_H_
