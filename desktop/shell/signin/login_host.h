// What the sign-in window needs of the main window. The main window implements it; tests fake it.
#ifndef DESKTOP_SHELL_SIGNIN_LOGIN_HOST_H_
#define DESKTOP_SHELL_SIGNIN_LOGIN_HOST_H_

#include <QString>

class QObject;

class LoginHost {
 public:
  virtual ~LoginHost() = default;

  // The main window's DPI scale and network state.
  virtual double dpiScale() const = 0;
  virtual bool networkUp() const = 0;
  // The title bar that receives loadHostNameOver, loadNameOver and loadPicOver (QString each);
  // null: the results go nowhere.
  virtual QObject* titleBar() = 0;
  // Opens `url` in the web browser.
  virtual void showCode2Widget(const QString& url) = 0;
  virtual void MouseReleaseSlot() = 0;
  // Starts the update check; called once per run.
  virtual void OnStartAppUpdateCheck() = 0;
  // The guide overlay refreshes its links.
  virtual void updateLink() = 0;
  // First use is over: the current file type becomes `FileType::kPcBackups` and the view goes
  // to the PC backups root (handlePathChanged with "backup/", "backup/", `WorkStation::kBackup`,
  // `PathChangedReason::kFirstUse`).
  virtual void openPcBackupRoot() = 0;
  // Shows the main window after sign-in (or only its tray icon when started hidden).
  virtual void showWidgetFromLogin() = 0;
  // Whether the desktop shows a system tray now, so a hidden window can be brought back.
  virtual bool trayAvailable() const = 0;
  // The settings window refreshes its backup folder display from backuppath and movepath.
  virtual void OnUpdateBakpathUi() = 0;
};

#endif  // DESKTOP_SHELL_SIGNIN_LOGIN_HOST_H_
