// The backup folder of the setup page at work: "完成" with or without a server root, the local
// checks of the chosen folder, the "dir" submission and its answers, and the way into the main
// window once the server has a root. The window builds the folder section, runs the folder dialog
// and keeps the named slots, which forward here. Owned by the sign-in window, which outlives it.
// Window thread only.
#ifndef DESKTOP_SHELL_SIGNIN_FIRST_USE_FOLDER_H_
#define DESKTOP_SHELL_SIGNIN_FIRST_USE_FOLDER_H_

#include <QObject>
#include <QString>

class ErrorHandle;
class LoginHost;
class LoginWidget;
class SettingsStore;

class FirstUseFolder : public QObject {
  Q_OBJECT

 public:
  FirstUseFolder(LoginWidget& window, LoginHost* host, SettingsStore* config, ErrorHandle* errors);

  void finish();
  void submit(const QString& path);
  void accepted(const QString& path, const QString& tmppath);
  void queryFailed();
  void submitFailed(const QString& msg);

 private:
  void tip(const QString& text);

  LoginWidget& m_window;
  LoginHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  // "完成" was pressed while the server had no root: an accepted answer counts as a move.
  bool m_submitted = false;
};

#endif  // DESKTOP_SHELL_SIGNIN_FIRST_USE_FOLDER_H_
