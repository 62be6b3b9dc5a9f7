// The options page's own choices at work: what closing the main window does, starting with
// Windows, the usage plan and low-power wake-up. Each change is saved and applied at once;
// entering the page sets the controls from the configuration without saving or applying
// anything. The panel keeps the named slots, which forward here. Owned by the panel, which
// outlives it. Window thread only.
#ifndef DESKTOP_SHELL_SETTINGS_OPTION_CHOICES_H_
#define DESKTOP_SHELL_SETTINGS_OPTION_CHOICES_H_

class QAbstractButton;
class SetWidget;
class SettingsHost;
class SettingsStore;
struct OptionsWidgets;

class OptionChoices {
 public:
  // Connects the controls of `widgets` to the panel's slots.
  OptionChoices(SetWidget& panel, const OptionsWidgets& widgets, SettingsHost* host,
                SettingsStore* config);

  // The controls take the configuration's values; their notifications are off meanwhile.
  void showStoredChoices();
  void closeChosen(QAbstractButton* button);
  void autoRunChanged(bool checked);
  void planChanged(bool checked);
  void wakeUpChanged(bool status);

 private:
  void setNotifications(bool on);

  SetWidget& m_panel;
  const OptionsWidgets& m_w;
  SettingsHost* m_host;
  SettingsStore* m_config;
};

#endif  // DESKTOP_SHELL_SETTINGS_OPTION_CHOICES_H_
