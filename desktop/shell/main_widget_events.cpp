// The window's slots of its live link to the local server: the event channel (EventChannel),
// the token refresh and the network state (AccountSession).
#include "desktop/shell/account_session.h"
#include "desktop/shell/event_channel.h"
#include "desktop/shell/main_widget.h"

QString MainWidget::eventChannelAddress(bool withSession) const {
  return m_channel->address(withSession);
}

const QTimer* MainWidget::reconnectTimer() const { return m_channel->reconnectTimer(); }

const QTimer* MainWidget::networkUpdateTimer() const { return m_session->networkUpdateTimer(); }

void MainWidget::OnWebSocketReConnect() {
  // The name passed here must match the method, because the tests look for it among the recorded
  // calls.
  entered("MainWidget::OnWebSocketReConnect");
  m_channel->reconnect();
}

// This runs for an attempt that was refused as well as for a lost connection, so it is also what
// keeps retries going while signed in.
void MainWidget::OnWebSocketDisConnected() { m_channel->onDisconnected(); }

void MainWidget::OnWebTextReceived(QString message) { m_channel->dispatch(message); }

void MainWidget::onShowMsgBox(QString text) { m_channel->showBox(text); }

void MainWidget::OnTokenTimeOut() { m_session->refreshToken(); }

// The refresh token comes before the access token; both are strings, so a swap would compile. The
// expiry is in seconds: 3599 gives a 3599000 ms timer.
void MainWidget::OnRefreshToeknFinished(QString refreshToken, QString accessToken, int expires) {
  m_session->onRefreshed(refreshToken, accessToken, expires);
}

void MainWidget::OnRefreshTokenError() { m_session->onRefreshFailed(); }

void MainWidget::OnNetWorkStatusChanged(bool status) { m_session->onNetworkChanged(status); }

void MainWidget::onUpdateUserAvatar() { m_session->reloadAvatar(); }
