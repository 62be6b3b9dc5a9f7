/*
 * Runs token refreshes, network changes and avatar reloads as signal-driven steps. watch ties the
 * token timer and session errors to refreshToken, which starts a worker; its signal ends in
 * onRefreshed, which stores the tokens, rearms the timer and tells the window, or in
 * onRefreshFailed. One flag admits a single refresh at a time; a thread pointer and a second flag
 * do the same for avatar fetches.
 */
#include "desktop/shell/account_session.h"

#include <QDebug>
#include <QTimer>
#include <QWebSocket>

#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/network_monitor.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/signin/account_listeners.h"
#include "platform/kestrum/kestrum.h"

namespace {
constexpr int kDefaultTokenMs = 6000000;
}  // namespace

// The listeners are built from m_kestrum's raw pointer, so it must stay declared before them: it
// is then made first and destroyed after them.
AccountSession::AccountSession(MainWidget& window, SettingsStore* config, ErrorHandle* errors,
                               const KestrumOptions* kestrum)
    : m_window(window),
      m_config(config),
      m_errors(errors),
      m_kestrum(kestrum ? std::make_unique<Kestrum>(*kestrum) : std::make_unique<Kestrum>()),
      m_loginListener(std::make_unique<ILoginListenerImpl>(m_kestrum.get())),
      m_logoutListener(std::make_unique<ILoginOutListenerImpl>(m_kestrum.get())) {
  connect(this, &AccountSession::delayappupdate, &window, &MainWidget::delayappupdate);
  m_networkUpdateTimer = new QTimer(this);
  m_networkUpdateTimer->setSingleShot(true);
  m_networkUpdateTimer->setInterval(180000);
  connect(m_networkUpdateTimer, &QTimer::timeout, this, &AccountSession::delayappupdate);
}

// Defined here because the header only forward-declares the types the unique_ptr members must
// delete.
AccountSession::~AccountSession() = default;

SigninServices AccountSession::signinServices(const SigninSettings& settings) const {
  return {m_kestrum.get(), m_loginListener.get(), m_logoutListener.get(), m_errors, settings};
}

void AccountSession::watch(QTimer* tokenTimer, NetworkMonitor* network) {
  m_tokenTimer = tokenTimer;
  connect(tokenTimer, &QTimer::timeout, this, &AccountSession::refreshToken);
  if (m_errors) connect(m_errors, &ErrorHandle::tokentimeout, this, &AccountSession::refreshToken);
  if (!network) return;
  connect(network, &NetworkMonitor::OnNetworkStatusChangeSignal, this,
          &AccountSession::onNetworkChanged);
  network->checkStatus();
}

void AccountSession::refreshToken() {
  if (m_refreshing) return;
  m_refreshing = true;
  auto* thread = new RefreshTokenThread(m_config);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &RefreshTokenThread::refreshtokenfinish, this, &AccountSession::onRefreshed);
  connect(thread, &RefreshTokenThread::refreshtokenerror, this, &AccountSession::onRefreshFailed);
  thread->start();
}

void AccountSession::onRefreshed(const QString& refreshToken, const QString& accessToken,
                                 int expires) {
  m_config->m_httpConf.refreshtoken = refreshToken;
  m_config->m_httpConf.session = accessToken;
  m_config->user.refreshtoken = refreshToken;
  m_config->user.session = accessToken;
  m_config->m_httpConf.expires = expires;
  m_config->save();
  // The timer is null until watch has run. An expiry of 1 to 3599 is taken as seconds, so 1800
  // gives 1,800,000 ms; other values, zero and negatives included, give kDefaultTokenMs.
  if (m_tokenTimer)
    m_tokenTimer->start(expires >= 1 && expires <= 3599 ? expires * 1000 : kDefaultTokenMs);
  m_refreshing = false;
  m_window.onRefresh();
  if (!m_window.webSocket()->isValid()) m_window.OnWebSocketReConnect();
}

void AccountSession::onRefreshFailed() {
  qInfo() << "刷新token失败";
  m_refreshing = false;
}

void AccountSession::onNetworkChanged(bool up) {
  // Repeated reports of one state are dropped. As m_networkUp starts true, a first report of "up"
  // changes nothing and does not start the delay timer.
  if (up == m_networkUp) return;
  m_networkUp = up;
  m_window.titleWidget()->refreshUserInfo(up);
  if (!up) return;
  if (!m_config->ismainshown) m_window.loginWidget()->onNetworkRestored();
  m_window.setWidget()->refreshDeviceSettings();
  qInfo() << "NetWork Status:" << up;
  // Starting a running timer restarts it, so the delay counts from the latest return.
  m_networkUpdateTimer->start();
}

void AccountSession::reloadAvatar() {
  if (!m_errors) return;
  // Events during a fetch only set m_avatarAgain: five of them lead to one more fetch, begun by
  // the finished handler once it has cleared the pointer.
  if (m_avatarFetch) {
    m_avatarAgain = true;
    return;
  }
  auto* thread = new getUserAvatat(m_config, m_errors);
  m_avatarFetch = thread;
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this] {
    m_avatarFetch = nullptr;
    if (!m_avatarAgain) return;
    m_avatarAgain = false;
    reloadAvatar();
  });
  connect(thread, &getUserAvatat::loadover, m_window.titleWidget(), &TitleWidget::loadPicOver);
  thread->start();
}
