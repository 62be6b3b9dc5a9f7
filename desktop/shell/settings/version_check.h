// The settings panel's version check: a new version the update flow found (the red dot and the
// "立即升级" offer), the owner's own check on the about page, the offer dialogs and the start of
// the package. The panel keeps the named slots and the about page's widgets; its slots forward
// here. Owned by the panel, which outlives it. Window thread only; the library's check itself
// runs on a worker, and its answer comes back here only while the panel lives.
#ifndef DESKTOP_SHELL_SETTINGS_VERSION_CHECK_H_
#define DESKTOP_SHELL_SETTINGS_VERSION_CHECK_H_

#include <QPointer>
#include <QString>

class SetWidget;
class SettingsHost;
class SettingsStore;
class UpdateFlow;
struct CheckAnswer;

class VersionCheck {
 public:
  VersionCheck(SetWidget& panel, SettingsHost* host, SettingsStore* config);

  void setUpdateFlow(UpdateFlow* flow);
  // A version the update flow found: the red dot and the offer on the about page.
  void offerNewVersion(bool found, const QString& version, const QString& path);
  // The about page was opened: the red dot goes and its version is remembered as seen.
  void aboutPageOpened();
  // The about page's button: installs a version already found, or checks; the button stays
  // disabled and the page says it is checking until the answer. A check of the flow running
  // already gives the answer; without an update host the page says none is set.
  void check();
  bool isChecking() const { return m_checking; }
  void install(const QString& path);

 private:
  // The check's answer: up to date only on the library's "no update"; anything else that is
  // not a version is a failed check. Dropped when the about page was closed meanwhile.
  void checked(int result, bool hasText, const QString& text);
  void showStatus(const QString& text);
  void joinRunningCheck();
  void startOwnCheck();
  void offerCheckedVersion(const CheckAnswer& answer);

  SetWidget& m_panel;
  SettingsHost* m_host;
  SettingsStore* m_config;
  QPointer<UpdateFlow> m_updates;
  bool m_redDotShown = false;
  QString m_pendingVersion;
  bool m_newVersion = false;
  bool m_checking = false;
  QString m_newVersionPath;
};

#endif  // DESKTOP_SHELL_SETTINGS_VERSION_CHECK_H_
