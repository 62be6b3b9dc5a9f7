// What the update flow needs of the main window. The main window implements it; tests fake it.
// Window thread only.
#ifndef DESKTOP_SHELL_UPDATE_UPDATE_HOST_H_
#define DESKTOP_SHELL_UPDATE_UPDATE_HOST_H_

#include <QString>

class QWidget;

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // The main window: parent of the update dialog.
  virtual QWidget* mainWindow() = 0;
  // The network monitor's state, the backup-folder move and the PC's sleep.
  virtual bool isNetworkUp() = 0;
  virtual bool isBackupMoving() = 0;
  virtual bool isSystemSuspended() = 0;
  // The window sits in the tray or is minimised.
  virtual bool isWindowAway() = 0;
  // The tray icon's image (":/appIcon2.ico" while a new version is known, else ":/appIcon.ico").
  virtual void setTrayIcon(const QString& path) = 0;
  // The settings panel's new-version indicator and the title bar's red dot.
  virtual void setNewVersion(bool found, const QString& version, const QString& path) = 0;
  virtual void setRedDot(bool on) = 0;
  // Closes the windows and ends the process, whose exit status says that it quit for the update
  // package.
  virtual void quitApplication() = 0;
};

#endif  // DESKTOP_SHELL_UPDATE_UPDATE_HOST_H_
