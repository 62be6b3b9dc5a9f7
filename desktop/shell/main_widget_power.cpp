// The window's slots of remote connectivity and power; the job is RemotePower's.
#include "desktop/shell/main_widget.h"
#include "desktop/shell/remote_power.h"

// The one-line calls here go straight through m_power with no null check, so it must exist before
// any getter or slot in this group runs.
platform::power::PowerNotify* MainWidget::powerNotify() const { return m_power->powerNotify(); }

const QTimer* MainWidget::resumeUpdateTimer() const { return m_power->resumeUpdateTimer(); }

const QTimer* MainWidget::nudgeTimer() const { return m_power->nudgeTimer(); }

int MainWidget::nudgeCount() const { return m_power->nudgeCount(); }

bool MainWidget::keepAwakeRunning() const { return m_power->keepAwakeRunning(); }

bool MainWidget::m2mLoaded() const { return m_power->loaded(); }

// This flag and the next two are read as plain fields, so they show whatever the last report or
// power notice left there.
bool MainWidget::remoteConnected() const { return m_power->remoteConnected; }

bool MainWidget::remoteDesktopActive() const { return m_power->remoteDesktopActive; }

bool MainWidget::systemSuspended() const { return m_power->systemSuspended; }

void MainWidget::UpdateUwpWakeUpState() { m_power->updateUwpWakeUpState(); }

void MainWidget::OnM2mChanged(bool connected) { m_power->onRemoteChanged(connected); }

// Does one nudge step directly, whether or not the timer is running; nudgesNeverDrift calls it 100
// times this way.
void MainWidget::OnMouseMove() { m_power->nudge(); }
