/*
 * Connects an update flow to the main window by passing the flow's questions and requests on to
 * the window or its parts. No state is cached: each query reads the window at the moment of the
 * call.
 */
#include "desktop/shell/update_hosting.h"

#include "desktop/shell/main_widget.h"
#include "desktop/shell/update/update_flow.h"

// m_window is declared before m_flow, so it is already bound when the flow's constructor receives
// this object.
UpdateHosting::UpdateHosting(MainWidget& window, SettingsStore* config,
                             std::shared_ptr<UpdateLibrary> library, const UpdateFlowSeams& seams)
    : m_window(window),
      m_flow(std::make_unique<UpdateFlow>(this, config, std::move(library), seams)) {
  // The flow is the receiver, so Qt drops the connection when the flow is destroyed.
  QObject::connect(&m_window, &MainWidget::delayappupdate, m_flow.get(),
                   &UpdateFlow::delayappupdate);
}

// Defaulted here because unique_ptr needs the complete UpdateFlow to delete it, and the header
// only declares that type.
UpdateHosting::~UpdateHosting() = default;

AppUpdateWidget* UpdateHosting::dialog() const { return m_flow->appUpdateWidget(); }

QWidget* UpdateHosting::mainWindow() { return &m_window; }

bool UpdateHosting::isNetworkUp() { return m_window.networkUp(); }

bool UpdateHosting::isBackupMoving() { return m_window.backupMoving(); }

bool UpdateHosting::isSystemSuspended() { return m_window.systemSuspended(); }

bool UpdateHosting::isWindowAway() { return m_window.isHidden() || m_window.isMinimized(); }

void UpdateHosting::setTrayIcon(const QString& path) { m_window.setTrayIcon(path); }

void UpdateHosting::setNewVersion(bool found, const QString& version, const QString& path) {
  m_window.setWidget()->setNewVersion(found, version, path);
}

void UpdateHosting::setRedDot(bool on) { m_window.titleWidget()->setRedDot(on); }

void UpdateHosting::quitApplication() { m_window.quitToInstallUpdate(); }
