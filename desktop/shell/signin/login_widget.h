// The sign-in window: reads the machine identity, signs the owner in through the account
// library and the cloud, binds the PC, logs in to the local server and holds the welcome and
// setup pages. One per process, owned by the main window; everything runs on the window thread,
// waiting for requests in local event loops.
#ifndef DESKTOP_SHELL_SIGNIN_LOGIN_WIDGET_H_
#define DESKTOP_SHELL_SIGNIN_LOGIN_WIDGET_H_

#include <QByteArray>
#include <QString>
#include <memory>

#include "desktop/shell/signin/signin_settings.h"
#include "desktop/widgets/sdragable_shadow_widget.h"

class ErrorHandle;
class Kestrum;
class ILoginListenerImpl;
class ILoginOutListenerImpl;
class LoginHost;
class NoNetworkMessageBox;
class SettingsStore;
class SwitchButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The process-wide collaborators of the sign-in flow; none is owned by the window.
struct SigninServices {
  Kestrum* kestrum = nullptr;
  ILoginListenerImpl* loginListener = nullptr;
  ILoginOutListenerImpl* logoutListener = nullptr;
  ErrorHandle* errorHandle = nullptr;
  SigninSettings settings;
};

// One finished (or abandoned) wait for a request.
struct WaitedReply {
  QByteArray body;
  int curlcode = -1;  // -1: no result when the wait ended
  int httpcode = -1;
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
  QStackedWidget* pages() const { return m_stack; }
  QCheckBox* agreementBox() const { return m_agreeBox; }
  QPushButton* loginButton() const { return m_loginButton; }
  QWidget* busyOverlay() const { return m_overlay; }
  QLineEdit* folderField() const { return m_folderEdit; }
  NoNetworkMessageBox* noNetworkBox() const { return m_noNetwork; }
  SwitchButton* pinSwitch() const { return m_pinSwitch; }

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
  // First-use handlers of the setup page (the PIN ones are not built yet).
  void OnQueryPinFinishedSlot(QString) {}
  void OnQueryPinErrorSlot(int, QString) {}
  void OnSetPinFinishedSlot(bool) {}
  void OnSetPinErrorSlot(int, QString, bool) {}
  void onBakUpDir(QString path, QString tmppath);
  void onBakUpDirFirstError(int code, QString msg);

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

 private:
  void readMachineIdentity();
  void buildUi();
  QWidget* buildWelcomePage();
  QWidget* buildSetupPage();
  void connectAccountSignals();
  // Runs one request on an HttpThread and waits for it at most 10 s. A reply that arrives
  // later lands in a buffer the thread shares, never in this attempt.
  WaitedReply waitForRequest(const QString& url, const QByteArray& body, bool json);
  QString localUrl(const char* path) const;
  // doLogin's steps; each returns false with `error` set on failure.
  bool signInAccount(QString& error);
  bool exchangeTicket(QString& error);
  bool readDeviceSerial(QString& error);
  bool checkDevice(QString& error);
  bool localAccess(QString& error);
  void signOutAccount();
  void mergeUserList();
  void afterSignIn();
  void startTitleThreads();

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

  QStackedWidget* m_stack = nullptr;
  QWidget* m_titleBar = nullptr;
  QList<QWidget*> m_agreementRow;
  QList<QLabel*> m_texts;
  QCheckBox* m_agreeBox = nullptr;
  QPushButton* m_loginButton = nullptr;
  QPushButton* m_finishButton = nullptr;
  QWidget* m_overlay = nullptr;
  QLineEdit* m_folderEdit = nullptr;
  SwitchButton* m_pinSwitch = nullptr;
  QWidget* m_pinPanel = nullptr;
  QWidget* m_pinReset = nullptr;
  QWidget* m_closeButton = nullptr;
  QWidget* m_minButton = nullptr;
};

#endif  // DESKTOP_SHELL_SIGNIN_LOGIN_WIDGET_H_
