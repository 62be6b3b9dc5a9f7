// The access PIN of the setup page at work: the query after sign-in, the switch, the six digit
// boxes' keyboard and mouse rules, and the set and switch-off requests with their answers. The
// window builds the widgets and keeps the named slots, which forward here. Owned by the sign-in
// window, which outlives it. Window thread only.
#ifndef DESKTOP_SHELL_SIGNIN_FIRST_USE_PIN_H_
#define DESKTOP_SHELL_SIGNIN_FIRST_USE_PIN_H_

#include <QObject>
#include <QString>

class ErrorHandle;
class LoginWidget;
class QEvent;
class SettingsStore;

class FirstUsePin : public QObject {
  Q_OBJECT

 public:
  FirstUsePin(LoginWidget& window, SettingsStore* config, ErrorHandle* errors);

  // A set request of this page is running.
  bool busy() const { return m_busy; }
  // Whether `object` is one of the six boxes.
  bool isPinEdit(QObject* object) const;
  // The keyboard and mouse rules of the boxes; true when the event is consumed.
  bool consumes(QObject* watched, QEvent* event);

  void startQuery();
  void closePin();
  void queryFinished(const QString& salt);
  void queryError(const QString& errorMsg);
  void switchChanged(bool status);
  void showEntry();
  void resetEntry();
  void digitEntered(QObject* box, const QString& text);
  void submit();
  void setFinished(bool bClose);
  void setError(const QString& errMsg, bool bClose);

 private:
  void tip(const QString& text);

  LoginWidget& m_window;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  bool m_busy = false;
};

#endif  // DESKTOP_SHELL_SIGNIN_FIRST_USE_PIN_H_
