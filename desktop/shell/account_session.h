// Keeps the signed-in session of the main window alive: the account library and its listeners
// (handed to the sign-in window), the cloud token refresh on the window's tokenTimer and on
// every session error, the own avatar's reload on the event channel's avatar events, and the
// network state the network monitor reports (the window's networkUp reads it). A refresh reopens
// the event channel when it is down; a network that came back brings the window's delayappupdate
// 180 s later. Owned by the main window, which outlives it; the sign-in window must be deleted
// first. Window thread only; the workers report through queued signals.
#ifndef DESKTOP_SHELL_ACCOUNT_SESSION_H_
#define DESKTOP_SHELL_ACCOUNT_SESSION_H_

#include <QObject>
#include <QPointer>
#include <QThread>
#include <memory>

#include "desktop/shell/signin/login_widget.h"

class ErrorHandle;
class ILoginListenerImpl;
class ILoginOutListenerImpl;
class Kestrum;
class MainWidget;
class NetworkMonitor;
class QTimer;
class SettingsStore;
struct KestrumOptions;

class AccountSession : public QObject {
  Q_OBJECT

 public:
  // `kestrum`: the account library's options; null: its defaults.
  AccountSession(MainWidget& window, SettingsStore* config, ErrorHandle* errors,
                 const KestrumOptions* kestrum);
  ~AccountSession() override;

  // What the sign-in window signs in with.
  SigninServices signinServices(const SigninSettings& settings) const;
  const QTimer* networkUpdateTimer() const { return m_networkUpdateTimer; }
  // The network as last reported; up until told otherwise.
  bool networkUp() const { return m_networkUp; }
  // A token refresh runs.
  bool refreshing() const { return m_refreshing; }

  // Refreshes on the window's tokenTimer (restarted with the cloud's expiry after each refresh)
  // and on the session errors `errors` reports, and follows `network` (may be null), whose state
  // is asked once now.
  void watch(QTimer* tokenTimer, NetworkMonitor* network);

  // Starts one refresh unless one runs.
  void refreshToken();
  void onRefreshed(const QString& refreshToken, const QString& accessToken, int expires);
  void onRefreshFailed();
  void onNetworkChanged(bool up);
  // One fetch at a time: a flood of avatar events costs one more fetch, not a thread each.
  void reloadAvatar();

 signals:
  // Relayed as the window's signal of the same name.
  void delayappupdate();

 private:
  MainWidget& m_window;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  std::unique_ptr<Kestrum> m_kestrum;
  std::unique_ptr<ILoginListenerImpl> m_loginListener;
  std::unique_ptr<ILoginOutListenerImpl> m_logoutListener;
  QTimer* m_networkUpdateTimer = nullptr;  // 180 s after the network came back
  QTimer* m_tokenTimer = nullptr;          // the window's, once watched
  bool m_networkUp = true;
  bool m_refreshing = false;
  // The avatar fetch running, if any, and whether another event asked for one meanwhile.
  QPointer<QThread> m_avatarFetch;
  bool m_avatarAgain = false;
};

#endif  // DESKTOP_SHELL_ACCOUNT_SESSION_H_
