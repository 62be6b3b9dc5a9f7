// The options page's device rows at work: the device name (the query, the key filter of its
// field, the checks and the rename request with its answers) and the client access PIN (the
// query, the switch, the password dialog, the reset and the switch-off request with its
// answers). The panel keeps the named slots, which forward here; the rows' state (`lastHostName`,
// `pinBusy`, the PIN dialog) is held here. Owned by the panel, which outlives it. Window thread
// only.
#ifndef DESKTOP_SHELL_SETTINGS_DEVICE_SETTINGS_H_
#define DESKTOP_SHELL_SETTINGS_DEVICE_SETTINGS_H_

#include <QPointer>
#include <QString>

#include "desktop/widgets/my_password_dialog.h"

class ErrorHandle;
class QEvent;
class QObject;
class SetWidget;
class SettingsHost;
class SettingsRequests;
class SettingsStore;
struct OptionsWidgets;

class DeviceSettings {
 public:
  // Connects the rows of `widgets` to the panel's slots and filters the name field's input.
  DeviceSettings(SetWidget& panel, const OptionsWidgets& widgets, SettingsHost* host,
                 SettingsRequests* requests, SettingsStore* config, ErrorHandle* errorHandle);

  // True when `event` of `watched` is a key or a committed text the name field refuses.
  bool refusesInput(QObject* watched, QEvent* event) const;

  void queryName();
  void queryPin();
  // The panel is opening: the switch and the reset button follow the stored PIN state.
  void showStoredPin();
  void setDpiScale(double s);

  void nameQueried(const QString& name);
  void nameQueryFailed(const QString& errorMsg);
  void rename();
  void renamed();
  void renameFailed(const QString& errorMsg);

  void pinQueried(const QString& salt);
  void pinQueryFailed(const QString& errorMsg);
  void pinSwitched(bool status);
  void resetPin();
  void passwordDialogClosed();
  void pinSwitchedOff();
  void pinSwitchOffFailed(const QString& errMsg);

  // The PIN dialog while it exists.
  MyPasswordDialog* passwordDialog() const { return m_passDlg; }

 private:
  void showPasswordDialog(int mode);

  SetWidget& m_panel;
  const OptionsWidgets& m_w;
  SettingsHost* m_host;
  SettingsRequests* m_requests;
  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QPointer<MyPasswordDialog> m_passDlg;
  // The name the server holds, put back when a rename fails.
  QString m_lastHostName;
  // A PIN set or switch-off request runs.
  bool m_pinBusy = false;
};

#endif  // DESKTOP_SHELL_SETTINGS_DEVICE_SETTINGS_H_
