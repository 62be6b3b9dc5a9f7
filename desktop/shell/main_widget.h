// The program's main window: builds, in a fixed order, everything that lives as long as the
// program (bars, views, pop-ups, sign-in window, timers, event socket, network watch, DPI
// layout) and tears it down in a fixed order. It shows itself from the tray and after sign-in,
// hides to the tray or quits, maximises itself and routes keys to the visible browser page.
// Window thread only.
#ifndef DESKTOP_SHELL_MAIN_WIDGET_H_
#define DESKTOP_SHELL_MAIN_WIDGET_H_

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "desktop/foundation/records.h"
#include "desktop/shell/stubs/browser_stubs.h"
#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/status_bar.h"
#include "desktop/widgets/system_tray.h"
#include "desktop/widgets/widget_kit.h"

class ErrorHandle;
class NetworkMonitor;
class QFrame;
class QJsonObject;
class QHBoxLayout;
class QScreen;
class QStackedWidget;
class QStatusBar;
class QWebSocket;
class SettingsStore;
class SystemNoSleep;
namespace platform::power {
class PowerNotify;
}

// Process-wide state of the remote-connectivity library and the power notices. The connection
// flags are written on the library's thread and read on the window thread.
struct RemoteState {
  static std::atomic<bool> remoteConnected;
  static std::atomic<bool> remoteDesktopActive;
  static std::atomic<bool> systemSuspended;
};

// What the window asks of the machine, replaceable by tests.
struct MainWidgetSeams {
  // Horizontal and vertical logical dots per inch of the screen the window starts on.
  std::function<QPointF()> startDpi;
  // Opens a web page in the user's browser.
  std::function<void(const QUrl&)> openUrl;
  QString styleSheet = QStringLiteral(":/qss/Qss/VarnekPC.qss");
  // The remote-connectivity library; empty: "libs/m2m.so" in the program's own folder.
  QString m2mLibrary;
  // Wait between a dropped or failed event channel and the next attempt.
  int reconnectDelayMs = 20000;
};

class MainWidget : public SDragableShadowWidget, public BrowserStackHost {
  Q_OBJECT
 public:
  // `errors` and `network` may be null (no token or network watching).
  MainWidget(SettingsStore* config, ErrorHandle* errors, NetworkMonitor* network,
             QWidget* parent = nullptr, MainWidgetSeams seams = {});
  ~MainWidget() override;

  // Shows the tray icon and starts the sign-in window.
  void startUp();

  LoginWidget* loginWidget() const { return m_loginWidget; }
  LeftWidget* leftWidget() const { return m_leftWidget; }
  AppUpdateWidget* appUpdateWidget() const { return m_appUpdateWidget; }
  FileView* fileView() const { return m_fileView; }
  TreeView* treeView() const { return m_treeView; }
  TimeAxisWidget* timeAxisWidget() const { return m_timeAxis; }
  PathWidget* pathWidget() const { return m_pathWidget; }
  TitleWidget* titleWidget() const { return m_titleWidget; }
  StatusBar* statusBar() const { return m_statusBar; }
  SystemTray* systemTray() const { return m_tray; }
  MaskWidget* maskWidget() const { return m_maskWidget; }
  CodeWidget* codeWidget() const { return m_codeWidget; }
  QStatusBar* sizeGrip() const { return m_sizeGrip; }
  QWidget* fileBrowserStack() const override;
  QStackedWidget* browserStack() const { return m_stack; }
  const QTimer* tokenTimer() const { return m_tokenTimer; }
  const QTimer* appUpdateTimer() const { return m_appUpdateTimer.get(); }
  StubRecorder* stubRecorder() { return &m_rec; }
  SetWidget* setWidget() const { return m_setWidget; }
  QWebSocket* webSocket() const { return m_webSocket.get(); }
  const QTimer* reconnectTimer() const { return m_reconnectTimer; }
  const QTimer* networkUpdateTimer() const { return m_networkUpdateTimer; }
  bool wsConnected() const { return m_wsConnected; }
  bool backupMoving() const { return m_backupMoving; }
  bool refreshingToken() const { return m_refreshingToken; }
  bool networkUp() const { return m_networkUp; }
  QString decryptPid() const { return m_decryptPid; }
  platform::power::PowerNotify* powerNotify() const { return m_powerNotify; }
  const QTimer* nudgeTimer() const { return m_nudgeTimer; }
  int nudgeCount() const { return m_nudgeCount; }
  bool keepAwakeRunning() const { return m_noSleepThread != nullptr; }
  bool m2mLoaded() const { return m_m2mModule != nullptr; }
  const QTimer* resumeUpdateTimer() const { return m_resumeUpdateTimer; }
  // The channel address with the session left out, as it is logged.
  QString eventChannelAddress(bool withSession) const;

  // File-kind icons: the resource path for a lower-case suffix, else the table's default.
  QString iconForIconView(const QString& suffix) const;
  QString iconForListView(const QString& suffix) const;

  bool isMaximized() const { return m_maximized; }
  QRect normalGeometry() const { return m_normalGeometry; }
  double dpiScale() const { return m_dpiScale; }
  QSize normalSize() const { return m_normalSize; }
  const QRect& resizeBorderForTest() const { return m_grips; }
  void setPendingUpdate(const QString& version, const QString& path);
  int lastDragRestoreLeft() const { return m_lastDragLeft; }
  bool maximizeSettled() const { return m_maximizeSettled; }

 public slots:
  void messageReceived(const QString& message);
  void showWidget();
  void showWidgetFromLogin();
  void systemTrayActived(QSystemTrayIcon::ActivationReason reason);
  void closeWidget();
  void minimumWidget();
  void maximumWidget();
  void ReSetMaximumWidget();
  void OnAvailableGeometryChanged(const QRect& rect);
  void onShowMsgBox(QString text);
  void onUpdateUserAvatar();
  void onTrayQuit();
  void quitApplication();
  void showMaskWidget();
  void showUwpTipWidget();
  void showCodeWidget();
  void showCode2Widget(QString url);
  void OnSizeChangedSlot(QSize size);
  void onShowShakeTip(VarnekPC::FileInfoList list);

  // Server event channel, token refresh and network state (main_widget_events.cpp).
  void OnWebSocketReConnect();
  void OnWebSocketDisConnected();
  void OnWebSocketConnected();
  void OnWebTextReceived(QString message);
  void OnTokenTimeOut();
  void OnRefreshToeknFinished(QString refreshToken, QString accessToken, int expires);
  void OnRefreshTokenError();
  void OnNetWorkStatusChanged(bool status);
  // Safebox copies (main_widget_safebox.cpp).
  void OnOpenSafeBoxFile(QString path, QString filename);

  // Remote connectivity and power notices (main_widget_power.cpp).
  void UpdateUwpWakeUpState();
  void OnSystemSuspend();
  void OnSystemResume();
  void OnLidChanged(bool open);
  void OnSessionEnding();

  void OnLogicalDotsPerInchChanged(double dpi);
  void MouseReleaseSlot();
  void DpiChangeRefreshUi();

  // Owned by later work: the event channel, power, unbinding, navigation, history, updates.
  void OnBakPathModifying() { m_rec.record("MainWidget::OnBakPathModifying"); }
  void onServerUnBind() {}
  void onUnBind() {}
  void undo() {}
  void redo() {}
  void onRefresh() {}
  void handleFileTypeChanged(QString) {}
  void handlePathChanged(QString, QString, WorkStation, PathChangedReason) {}
  void showModeChange() {}
  void OnViewChangedSlot(char) {}
  void onSortByName() {}
  void onSortByTime() {}
  void onSortBySize() {}
  void OnSortByDurationSlot() {}
  void onGetFileNull(NullFileType) {}
  void OnFileBrowerCurrentChangedSlot(int) {}
  void OnSearchChangedSlot(QString, QString, WorkStation, PathChangedReason) {}
  void OnCheckAppUpdate() {}
  void OnMouseMove();
  void OnM2mChanged(bool connected);
  void OnDelayAppUpdate() {}
  void OnAutoCheckAppVersion(QString version, QString path) {
    m_rec.record("MainWidget::OnAutoCheckAppVersion " + version + " " + path);
  }

 signals:
  void onMaximized(bool maximized);
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void fileTypeChanged(QString type);
  void enableUndo(bool enabled);
  void enableRedo(bool enabled);
  void mousebuttonpress();
  void serverunbind();
  void showmsgbox(QString text);
  void showshaketip(VarnekPC::FileInfoList fileinfolist);
  void avatarchanged();
  void delayappupdate();
  void m2mchanged(bool on);
  void OnDpiChangeSignal();
  void safeboxvaluechange(qlonglong, qlonglong);
  void safeboxfinished(int, QString);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void computeDpiScale();
  void followScreen(QScreen* screen);
  void buildUi();
  void connectUi();
  void createPopups();
  void connectTimersAndSocket();
  void buildIconTables();
  void setGrips(int width);
  void fitToScreen();
  void restoreTo(const QRect& geometry);
  void showLoginWindow();
  void hideToTray();
  QWidget* visiblePage() const;
  void onWebSocketError();
  void dispatchUserEvent(const QString& action, bool forMe, const QJsonObject& content);
  void dispatchBackupMove(const QJsonObject& content);
  void dispatchDecrypt(const QJsonObject& content);
  void registerPowerNotices();
  void loadM2m();
  void unloadM2m();
  void stopKeepAwake(bool atExit = false);
  void readHaveUwp();
  void tellM2mNoCompanion();

  SettingsStore* m_config;
  ErrorHandle* m_errors;
  NetworkMonitor* m_network;
  MainWidgetSeams m_seams;
  StubRecorder m_rec;

  int m_screenIndex = 0;
  QPointer<QScreen> m_currentScreen;
  bool m_maximized = false;
  QRect m_normalGeometry;
  bool m_quitting = false;
  QHash<QString, QString> m_iconViewTable;
  QHash<QString, QString> m_listViewTable;
  QTimer* m_tokenTimer = nullptr;
  std::unique_ptr<QWebSocket> m_webSocket;
  std::unique_ptr<QTimer> m_appUpdateTimer;
  qint64 m_lastAppUpdateCheck = 0;
  bool m_showPendingUpdate = false;
  QString m_pendingUpdateVersion;
  QString m_pendingUpdatePath;
  QString m_decryptPid;
  bool m_refreshingToken = false;
  bool m_wsConnected = false;
  bool m_backupMoving = false;
  QTimer* m_reconnectTimer = nullptr;      // 20 s after a drop
  QTimer* m_networkUpdateTimer = nullptr;  // 180 s after the network came back
  double m_dpiScale = 1.0;
  bool m_networkUp = true;
  QSize m_normalSize{1040, 690};
  bool m_maximizeSettled = false;
  QTimer* m_settleTimer = nullptr;
  QRect m_grips;
  int m_lastDragLeft = -1;

  LoginWidget* m_loginWidget = nullptr;
  LeftWidget* m_leftWidget = nullptr;
  TitleWidget* m_titleWidget = nullptr;
  QFrame* m_contentFrame = nullptr;
  PathWidget* m_pathWidget = nullptr;
  QStackedWidget* m_stack = nullptr;
  FileView* m_fileView = nullptr;
  TreeView* m_treeView = nullptr;
  TimeAxisWidget* m_timeAxis = nullptr;
  StatusBar* m_statusBar = nullptr;
  QStatusBar* m_sizeGrip = nullptr;
  QHBoxLayout* m_windowRow = nullptr;
  MaskWidget* m_maskWidget = nullptr;
  UwpWakeUpTip* m_uwpTip = nullptr;
  SetWidget* m_setWidget = nullptr;
  SystemTray* m_tray = nullptr;
  FileNullWidget* m_fileNullWidget = nullptr;
  AppUpdateWidget* m_appUpdateWidget = nullptr;
  CodeWidget* m_codeWidget = nullptr;
  QTimer* m_nudgeTimer = nullptr;
  int m_nudgeCount = 0;
  int m_nudgeInterval = 5;
  SystemNoSleep* m_noSleepThread = nullptr;
  platform::power::PowerNotify* m_powerNotify = nullptr;
  bool m_powerRegistered = false;
  QTimer* m_resumeUpdateTimer = nullptr;  // 180 s after a resume
  void* m_m2mModule = nullptr;
  void (*m_setMouseKeyboadEvent)() = nullptr;
  void (*m_setPowerStateEvent)(int) = nullptr;
  void (*m_setHaveUwp)(int) = nullptr;
  int (*m_setUwpToastShowState)(int) = nullptr;
  bool m_haveUwp = false;
};

#endif  // DESKTOP_SHELL_MAIN_WIDGET_H_
