// The sign-in window: reads the machine identity, signs the owner in through the account
// library and the cloud, binds the PC, logs in to the local server and holds the welcome and
// setup pages. One per process, owned by the main window; everything runs on the window thread,
// waiting for requests in local event loops.
#ifndef DESKTOP_SHELL_SIGNIN_LOGIN_WIDGET_H_
#define DESKTOP_SHELL_SIGNIN_LOGIN_WIDGET_H_

#include <QByteArray>
#include <QString>
#include <memory>

#include "desktop/shell/signin/signin_page_builder.h"
#include "desktop/shell/signin/signin_settings.h"
#include "desktop/widgets/sdragable_shadow_widget.h"

class AccountSignIn;
class ErrorHandle;
class FirstUseFolder;
class FirstUsePin;
class Kestrum;
class ILoginListenerImpl;
class ILoginOutListenerImpl;
class LoginHost;
class NoNetworkMessageBox;
class SettingsStore;
class StoredSignIn;

// The process-wide collaborators of the sign-in flow; none is owned by the window.
struct SigninServices {
  Kestrum* kestrum = nullptr;
  ILoginListenerImpl* loginListener = nullptr;
  ILoginOutListenerImpl* logoutListener = nullptr;
  ErrorHandle* errorHandle = nullptr;
  SigninSettings settings;
};

class LoginWidget : public SDragableShadowWidget {
  Q_OBJECT

 public:
  LoginWidget(QWidget* parent, LoginHost* host, SettingsStore* config,
              const SigninServices& services);
  ~LoginWidget() override;

  void startLogin();
  void resetLogin();
  void showNoNetworkBox();
  void onNetworkRestored();
  void setDpiScale(double scale);

  bool GetServerinfo();
  bool loginWithStoredTokens();
  bool GetBackUpDir();
  void closePin();
  static QString defaultBackupFolder();
  void showAgreement(bool shown);
  void showBusyOverlay(bool shown);

  // Read by tests and the tour.
  const QString& biosVersion() const { return m_sBios; }
  double scale() const { return m_scale; }
  QStackedWidget* pages() const { return m_ui.stack; }
  QCheckBox* agreementBox() const { return m_ui.agreeBox; }
  QPushButton* loginButton() const { return m_ui.loginButton; }
  QWidget* busyOverlay() const { return m_ui.overlay; }
  QLineEdit* folderField() const { return m_ui.folderEdit; }
  NoNetworkMessageBox* noNetworkBox() const { return m_noNetwork; }
  SwitchButton* pinSwitch() const { return m_ui.pinSwitch; }
  QPushButton* pinResetButton() const { return m_ui.pinReset; }
  QWidget* pinPanel() const { return m_ui.pinPanel; }
  const QList<QLineEdit*>& pinEdits() const { return m_ui.pinEdits; }
  QPushButton* pinConfirmButton() const { return m_ui.pinConfirm; }
  QLabel* pinErrorText() const { return m_ui.pinError; }
  LinkLabel* pinHelpIcon() const { return m_ui.helpIcon; }
  bool pinBusy() const;
  QPushButton* folderButton() const { return m_ui.folderButton; }
  QPushButton* finishButton() const { return m_ui.finishButton; }

  // A notice box over the window with the title "提示", one button and the tip icon.
  void tip(const QString& text);

  // The checks of a chosen backup folder and, when they pass, its submission to the server.
  // Only while the server has no backup root.
  void submitBackupFolder(const QString& path);
  // Keyboard and mouse rules of the PIN boxes (watched: the page stack and the six boxes).
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The account library's listeners report through these, from the library's own thread; the
  // signals they emit reach the window's handlers queued.
  void announceLoginOver(const QString& st) { emit loginover(st); }
  void announceLoginError(const QString& error) { emit loginerror(error); }
  void announceLogoutOver() { emit logoutover(); }
  void announceLogoutError(const QString& error) { emit logouterror(error); }
  // The folder room reports the server's backup root through this.
  void announceBackupDir(const QString& dir) { emit OnChangeBackupDir(dir); }

  // The outcome of the account library's last sign-in, as the listeners' signals left it.
  bool loginOk() const { return m_bLoginOk; }
  const QString& loginError() const { return m_sLoginError; }
  void clearLoginOutcome() {
    m_bLoginOk = false;
    m_sLoginError.clear();
  }

 public slots:
  void onLoginClicked();
  bool doLogin();
  bool doAutoLogin();
  void OpenUrlSlot();
  void onClose();
  void getDomain();
  void updateUserList();
  void updateLink() {}
  void OnChkStateChanged(int) {}
  // The access PIN of the setup page.
  void OnQueryPinFinishedSlot(QString salt);
  void OnQueryPinErrorSlot(int errorCode, QString errorMsg);
  void OnSetPinFinishedSlot(bool bClose);
  void OnSetPinErrorSlot(int code, QString errMsg, bool bClose);
  void OnSwitchBtnChangedSlot(bool status);
  void OnUpdatePswBtnSlot();
  void ResetPwsEdit();
  void OnPassEditSlot(QString text);
  void OnSetPinBtnClickedSlot();
  // The backup folder of the setup page.
  void onPathClicked();
  void onOverClicked();
  void onBakUpDir(QString path, QString tmppath);
  void onBakUpDirFirstError(int code, QString msg);
  void onBakUpDirError(int code, QString msg);

 signals:
  void loginover(QString st);
  void loginerror(QString error);
  void varnekloginover();
  void logoutover();
  void logouterror(QString error);
  void OnLinkOpenUrlSignal(QString url);
  void OnChangeBackupDir(QString dir);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The folder dialog of the "修改" button; empty when the owner chose none. Tests hand in a path.
  virtual QString chooseBackupFolder();
  // Whether `path` lies on a removable (USB) drive.
  virtual bool folderOnUsbDrive(const QString& path) const;

 private:
  void readMachineIdentity();
  // The widgets (signin_page_builder.h) and their first states.
  void buildUi();
  void connectAccountSignals();

  LoginHost* m_host;
  SettingsStore* m_config;
  SigninServices m_services;
  void* m_hSmbios = nullptr;
  QString m_sBios;
  QString m_sBoard;
  QString m_sSysVersion;
  QString m_sSysProduct;
  double m_scale = 1.0;
  bool m_bLoginOk = false;
  QString m_sLoginError;
  bool m_bUpdateCheckPending = true;
  NoNetworkMessageBox* m_noNetwork = nullptr;
  FirstUsePin* m_pin;        // a child of the window
  FirstUseFolder* m_folder;  // a child of the window
  std::unique_ptr<AccountSignIn> m_signIn;
  std::unique_ptr<StoredSignIn> m_stored;
  SigninWidgets m_ui;
};

#endif  // DESKTOP_SHELL_SIGNIN_LOGIN_WIDGET_H_
