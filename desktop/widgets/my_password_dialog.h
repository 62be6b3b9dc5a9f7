// Sets or resets the device's six-digit access password. The user types one digit into each of
// six boxes; "确定" hands them to a `PinInfoThread` (set), which sends only a salted key to the
// cloud. Success marks `haspin`, reports the usage event, shows a toast over the owner and
// accepts; failure shows the error in a toast and keeps the dialog open with its digits. The
// request thread deletes itself; the dialog neither waits for nor cancels it. Window thread only.
#ifndef DESKTOP_WIDGETS_MY_PASSWORD_DIALOG_H_
#define DESKTOP_WIDGETS_MY_PASSWORD_DIALOG_H_

#include <QList>

#include "desktop/widgets/sdragable_shadow_widget.h"

class ErrorHandle;
class QLabel;
class QLineEdit;
class QPushButton;
class SPushButton;
class SettingsStore;

class MyPasswordDialog : public SDragableShadowWidget {
  Q_OBJECT

 public:
  // `owner` is the main window: the parent and where the toasts appear (its browser area when
  // it is a `BrowserStackHost`). `config` and `errorHandle` must outlive every request.
  MyPasswordDialog(QWidget* owner, SettingsStore* config, ErrorHandle* errorHandle);
  ~MyPasswordDialog() override;

  // 0 sets, any other value resets; only the texts differ. Clears the digits.
  void setMode(int mode);
  bool isResetMode() const { return m_mode != 0; }
  void setDpiScale(double scale);
  // Empties the six boxes and the error line; focus to the first box.
  void clearDigits();

  bool isBusy() const { return m_busy; }
  const QList<QLineEdit*>& digitBoxes() const { return m_boxes; }
  QLabel* titleLabel() const { return m_title; }
  QLabel* hintLabel() const { return m_hint; }
  QLabel* errorLabel() const { return m_error; }
  QPushButton* okButton() const { return m_okBtn; }
  QPushButton* cancelButton() const { return m_cancelBtn; }
  SPushButton* closeButton() const { return m_closeBtn; }

 public slots:
  void OnOkBtnClickedSlot();
  void OnCancelClickedSlot();
  void OnSetPinFinishedSlot(bool bClose);
  void OnSetPinErrorSlot(int code, QString errMsg, bool bClose);
  void OnPassEditSlot(QString text);

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildTitleBar();
  QWidget* buildBody();
  QLayout* buildButtonRow();
  bool filterKeyPress(QObject* object, QKeyEvent* event);
  void setCloseImages(bool large);

  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QList<QLineEdit*> m_boxes;
  bool m_busy = false;
  double m_scale = 1.0;
  QWidget* m_owner;
  int m_mode = 0;
  QWidget* m_titleBar = nullptr;
  QLabel* m_title = nullptr;
  SPushButton* m_closeBtn = nullptr;
  QLabel* m_hint = nullptr;
  QLabel* m_prompt = nullptr;
  QLabel* m_error = nullptr;
  QPushButton* m_okBtn = nullptr;
  QPushButton* m_cancelBtn = nullptr;
};

#endif  // DESKTOP_WIDGETS_MY_PASSWORD_DIALOG_H_
