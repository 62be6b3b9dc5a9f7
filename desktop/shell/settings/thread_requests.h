// The program's requests of the options page: each starts one short-lived foundation worker
// (no parent, deleted when it finishes) whose results reach the panel queued.
#ifndef DESKTOP_SHELL_SETTINGS_THREAD_REQUESTS_H_
#define DESKTOP_SHELL_SETTINGS_THREAD_REQUESTS_H_

#include "desktop/shell/settings/settings_host.h"

class ErrorHandle;
class SettingsStore;

class ThreadRequests : public SettingsRequests {
 public:
  // All three must outlive every request.
  ThreadRequests(SettingsHost* host, SettingsStore* config, ErrorHandle* errorHandle);

  void queryHostName(SetWidget* panel) override;
  void renameHost(SetWidget* panel, const QString& name) override;
  void queryPin(SetWidget* panel) override;
  void switchPinOff(SetWidget* panel) override;
  void setBackupDir(SetWidget* panel, const QString& path) override;
  void moveBackupDir(SetWidget* panel, const QString& path) override;
  void continueBackupMove(SetWidget* panel) override;

 private:
  SettingsHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
};

#endif  // DESKTOP_SHELL_SETTINGS_THREAD_REQUESTS_H_
