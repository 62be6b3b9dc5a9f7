// The window's slots of remote connectivity and power; the job is RemotePower's.
#include "desktop/shell/main_widget.h"
#include "desktop/shell/remote_power.h"

platform::power::PowerNotify* MainWidget::powerNotify() const { return m_power->powerNotify(); }

const QTimer* MainWidget::resumeUpdateTimer() const { return m_power->resumeUpdateTimer(); }

bool MainWidget::remoteConnected() const { return m_power->remoteConnected; }

bool MainWidget::remoteDesktopActive() const { return m_power->remoteDesktopActive; }

bool MainWidget::systemSuspended() const { return m_power->systemSuspended; }

void MainWidget::UpdateUwpWakeUpState() { m_power->updateUwpWakeUpState(); }

void MainWidget::OnM2mChanged(bool connected) { m_power->onRemoteChanged(connected); }

void MainWidget::OnMouseMove() { m_power->nudge(); }
