// The main window's side of the update flow: owns the flow, answers its host calls from the
// window's state and parts, and hands it the window's delayed-check signal. Owned by the main
// window, which outlives it. Window thread only.
#ifndef DESKTOP_SHELL_UPDATE_HOSTING_H_
#define DESKTOP_SHELL_UPDATE_HOSTING_H_

#include <memory>

#include "desktop/shell/update/update_host.h"

class AppUpdateWidget;
class MainWidget;
class SettingsStore;
class UpdateFlow;
class UpdateLibrary;
struct UpdateFlowSeams;

class UpdateHosting : public UpdateHost {
 public:
  UpdateHosting(MainWidget& window, SettingsStore* config, std::shared_ptr<UpdateLibrary> library,
                const UpdateFlowSeams& seams);
  ~UpdateHosting() override;

  UpdateFlow* flow() const { return m_flow.get(); }
  AppUpdateWidget* dialog() const;

  QWidget* mainWindow() override;
  bool isNetworkUp() override;
  bool isBackupMoving() override;
  bool isSystemSuspended() override;
  bool isWindowAway() override;
  void setTrayIcon(const QString& path) override;
  void setNewVersion(bool found, const QString& version, const QString& path) override;
  void setRedDot(bool on) override;
  void quitApplication() override;

 private:
  MainWidget& m_window;
  std::unique_ptr<UpdateFlow> m_flow;
};

#endif  // DESKTOP_SHELL_UPDATE_HOSTING_H_
