// Asks for a backup client's safebox password and has the cloud check it before the views
// open that safebox. exec() returns 1 only after the cloud confirmed the password; closing
// the dialog returns 0. The password never leaves the PC: the check thread sends only a key
// derived from it and the salt. Window thread only.
#ifndef DESKTOP_SHELL_SAFEBOX_PASSWORD_VERIFY_H_
#define DESKTOP_SHELL_SAFEBOX_PASSWORD_VERIFY_H_

#include "desktop/widgets/sdragable_shadow_widget.h"

class ErrorHandle;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsStore;
class SPushButton;

class SafeBoxPasswordVerify : public SDragableShadowWidget {
  Q_OBJECT
 public:
  // `owner` is the calling view's own text, handed to the check unchanged; `uuid` names the
  // backup client whose safebox is opened.
  SafeBoxPasswordVerify(QWidget* parent, QString owner, QString salt, QString uuid,
                        SettingsStore* config, ErrorHandle* errorHandle);
  ~SafeBoxPasswordVerify() override;

  QLineEdit* passwordField() const { return m_password; }
  QPushButton* enterButton() const { return m_okBtn; }
  QString closeImage() const { return m_closeImage; }

 public slots:
  void OnDpiChanged();
  void OnOkBtnClickedSlot();
  void checkSafeBoxOver();
  void checkSafeBoxError(int code, QString msg);

 protected:
  // Starts the cloud check of `password`; tests replace it.
  virtual void startCheck(const QString& password);
  void paintEvent(QPaintEvent* event) override;

 private:
  void showTip(const QString& text);

  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QString m_owner;
  QString m_salt;
  QString m_uuid;
  QString m_closeImage;
  QWidget* m_titleBar = nullptr;
  QLabel* m_title = nullptr;
  SPushButton* m_closeBtn = nullptr;
  QLabel* m_lock = nullptr;
  QLabel* m_prompt = nullptr;
  QLineEdit* m_password = nullptr;
  QPushButton* m_okBtn = nullptr;
};

#endif  // DESKTOP_SHELL_SAFEBOX_PASSWORD_VERIFY_H_
