// The settings panel's backup-folder change at work: the checks of a newly chosen folder, the
// move question and request, and the answers to a failed move. The panel keeps the named slots
// and the folder rows; its slots forward here. Owned by the panel, which outlives it. Window
// thread only.
#ifndef DESKTOP_SHELL_SETTINGS_BACKUP_FOLDER_MOVE_H_
#define DESKTOP_SHELL_SETTINGS_BACKUP_FOLDER_MOVE_H_

#include <QString>

class SetWidget;
class SettingsHost;
class SettingsRequests;
class SettingsStore;

class BackupFolderMove {
 public:
  BackupFolderMove(SetWidget& panel, SettingsHost* host, SettingsRequests* requests,
                   SettingsStore* config);

  // The folder the owner chose and that passed every check, created when missing; empty when
  // the owner chose none or a check refused it (the refusal is shown).
  QString chooseCandidate();
  // The "迁移" button: asks, then starts or continues the move.
  void startMove();
  // A continued move failed.
  void continueFailed(int code);
  // A move request failed; an interrupted move goes to the main window's move check.
  void moveFailed(int code);

 private:
  void message(const QString& text);
  bool ask(const QString& title, const QString& text);

  SetWidget& m_panel;
  SettingsHost* m_host;
  SettingsRequests* m_requests;
  SettingsStore* m_config;
};

#endif  // DESKTOP_SHELL_SETTINGS_BACKUP_FOLDER_MOVE_H_
