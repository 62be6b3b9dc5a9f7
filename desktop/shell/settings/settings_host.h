// What the settings panel needs of the main window and of the cloud and server requests. The
// main window implements `SettingsHost`; `ThreadRequests` (thread_requests.h) is the program's
// `SettingsRequests`. Tests fake both. Window thread only.
#ifndef DESKTOP_SHELL_SETTINGS_SETTINGS_HOST_H_
#define DESKTOP_SHELL_SETTINGS_SETTINGS_HOST_H_

#include <QString>

class QWidget;

class SettingsHost {
 public:
  virtual ~SettingsHost() = default;
  // The main window itself: parent of toasts, the PIN dialog and the help box.
  virtual QWidget* mainWindow() = 0;
  // The network state the event channel keeps (false while offline).
  virtual bool isNetworkUp() = 0;
  // The event channel to the server is connected / its WebSocket is open.
  virtual bool isEventChannelConnected() = 0;
  virtual bool isWebSocketOpen() = 0;
  virtual void reopenWebSocket() = 0;
  // The server holds an interrupted move: ask for its status and offer to continue.
  virtual void OnBakPathModifying() = 0;
  // Opens `url` in the browser.
  virtual void showCode2Widget(const QString& url) = 0;
  // Runs the open-source notice window.
  virtual void showCodeWidget() = 0;
  // Passes the low-power wake-up state to the remote-connectivity library.
  virtual void UpdateUwpWakeUpState(bool on) = 0;
  // The title bar's device name: a query result and a confirmed rename.
  virtual void loadHostNameOver(const QString& name) = 0;
  virtual void updateHostName(const QString& name) = 0;
  // The main window's resize borders (the wake-up tip switches them off while shown).
  virtual void setResizeBorder(int left, int top, int right, int bottom) = 0;
  // The folder dialog; an empty text when cancelled.
  virtual QString chooseFolder(QWidget* parent, const QString& start) = 0;
};

class SetWidget;

// The requests of the options page. Each starts one worker and delivers its result to the
// panel's slots, queued.
class SettingsRequests {
 public:
  virtual ~SettingsRequests() = default;
  virtual void queryHostName(SetWidget* panel) = 0;
  virtual void renameHost(SetWidget* panel, const QString& name) = 0;
  virtual void queryPin(SetWidget* panel) = 0;
  virtual void switchPinOff(SetWidget* panel) = 0;
  // "setdir" and "chdir".
  virtual void setBackupDir(SetWidget* panel, const QString& path) = 0;
  virtual void moveBackupDir(SetWidget* panel, const QString& path) = 0;
  // "chdir_continue".
  virtual void continueBackupMove(SetWidget* panel) = 0;
};

// Addresses of the panel's web links, from the settings file.
struct SettingsLinks {
  QString webHost;
  QString privacyHost;
  QString productId;
};

// The settings file's link hosts; empty texts when it cannot be read.
SettingsLinks settingsLinksFromFile();

#endif  // DESKTOP_SHELL_SETTINGS_SETTINGS_HOST_H_
