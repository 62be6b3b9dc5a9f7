// The program's main window: builds, in a fixed order, everything that lives as long as the
// program (bars, views, pop-ups, sign-in window, timers, event socket, network watch, DPI
// layout) and tears it down in a fixed order. It shows itself from the tray and after sign-in,
// hides to the tray or quits, maximises itself and routes keys to the visible browser page.
// Its other jobs are done by small classes it owns, one job each (listed in
// desktop/ROOMS.md); its slots of those jobs forward to them. Window thread only.
#ifndef DESKTOP_SHELL_MAIN_WIDGET_H_
#define DESKTOP_SHELL_MAIN_WIDGET_H_

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/left_widget.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/browser/tree_view.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"
#include "desktop/shell/chrome/chrome_host.h"
#include "desktop/shell/chrome/navigation_history.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/overlays/mask_host.h"
#include "desktop/shell/overlays/mask_widget.h"
#include "desktop/shell/settings/code_widget.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/settings_host.h"
#include "desktop/shell/settings/uwp_wake_up_tip.h"
#include "desktop/shell/signin/login_host.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/status_bar.h"
#include "desktop/widgets/system_tray.h"
#include "desktop/widgets/widget_kit.h"
#include "platform/kestrum/kestrum.h"

class AccountSession;
class AppUpdateWidget;
class BackupMoveCheck;
class BrowserNavigation;
class DpiFollower;
class EventChannel;
class ListingStatus;
class RemotePower;
class SignOutFlow;
class SignOutHosting;
class SafeboxOpening;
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
class UpdateHosting;
class UpdateLibrary;
namespace platform::power {
class PowerNotify;
}

// What the window asks of the machine, replaceable by tests.
struct MainWidgetSeams {
  // Horizontal and vertical logical dots per inch of the screen the window starts on.
  std::function<QPointF()> startDpi;
  // Opens a web page in the user's browser or a local file in its program; true when something
  // took it.
  std::function<bool(const QUrl&)> openUrl;
  QString styleSheet = QStringLiteral(":/qss/Qss/VarnekPC.qss");
  // The remote-connectivity library; empty: "libs/m2m.so" in the program's own folder.
  QString m2mLibrary;
  // Moves the pointer `dx` pixels, keeping a remote session awake; unset: the platform's nudge.
  std::function<void(int dx)> nudgePointer;
  // The sign-in window's settings and the account library's script; unset: the settings file.
  std::optional<SigninSettings> signin;
  std::optional<KestrumOptions> kestrum;
  // The settings panel's web links; unset: the settings file.
  std::optional<SettingsLinks> settingsLinks;
  // The settings panel's folder dialog; unset: the system's.
  std::function<QString(QWidget* parent, const QString& start)> chooseFolder;
  // The update library; empty: libSkelder.so beside the program.
  std::shared_ptr<UpdateLibrary> updateLibrary;
  UpdateFlowSeams updates;
  // The file views' toast, file dialog and USB test; unset: the real ones.
  ViewSeams view;
  // Wait between a dropped or failed event channel and the next attempt.
  int reconnectDelayMs = 20000;
  // Longest wait for an attempt's handshake; 0: the reconnect delay.
  int handshakeTimeoutMs = 0;
  // Whether the desktop shows a system tray now; unset: QSystemTrayIcon::isSystemTrayAvailable.
  std::function<bool()> trayAvailable;
  // Told "MainWidget::<slot>" as the reconnect, DPI refresh and backup-move slots start; unset:
  // nothing.
  std::function<void(const QString& slot)> slotEntered;
};

class MainWidget : public SDragableShadowWidget,
                   public BrowserHost,
                   public LoginHost,
                   public SettingsHost,
                   public ChromeHost,
                   public MaskHost {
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
  AppUpdateWidget* appUpdateWidget() const;
  UpdateFlow* updateFlow() const;
  FileView* fileView() const { return m_fileView; }
  TreeView* treeView() const { return m_treeView; }
  TimeAxisWidget* timeAxisWidget() const { return m_timeAxis; }
  PathWidget* pathWidget() const { return m_pathWidget; }
  TitleWidget* titleWidget() const { return m_titleWidget; }
  StatusBar* statusBar() const override { return m_statusBar; }
  SystemTray* systemTray() const { return m_tray; }
  MaskWidget* maskWidget() const { return m_maskWidget; }
  CodeWidget* codeWidget() const { return m_codeWidget; }
  QStatusBar* sizeGrip() const { return m_sizeGrip; }
  QWidget* fileBrowserStack() const override;
  FileNullWidget* fileNullWidget() const { return m_fileNullWidget; }
  UwpWakeUpTip* uwpTip() const { return m_uwpTip; }
  QStackedWidget* browserStack() const { return m_stack; }
  const QTimer* tokenTimer() const { return m_tokenTimer; }
  SetWidget* setWidget() const { return m_setWidget; }
  QWebSocket* webSocket() const { return m_webSocket.get(); }
  const QTimer* reconnectTimer() const;
  const QTimer* networkUpdateTimer() const;
  bool wsConnected() const;
  bool backupMoving() const;
  // The program quits to let an update package install (`quitToInstallUpdate`).
  bool quitsForUpdate() const { return m_quitsForUpdate; }
  bool refreshingToken() const;
  bool networkUp() const override;
  QString decryptPid() const;
  platform::power::PowerNotify* powerNotify() const;
  const QTimer* nudgeTimer() const;
  int nudgeCount() const;
  bool keepAwakeRunning() const;
  bool m2mLoaded() const;
  const QTimer* resumeUpdateTimer() const;
  // What the remote-connectivity library last reported and whether the PC is suspended.
  bool remoteConnected() const;
  bool remoteDesktopActive() const;
  bool systemSuspended() const;
  // The channel address with the session left out, as it is logged.
  QString eventChannelAddress(bool withSession) const;

  // File-kind icons: the resource path for a lower-case suffix, else the table's default.
  QString iconForIconView(const QString& suffix) const override;
  QString iconForListView(const QString& suffix) const override;

  // Where the browser is, for its views (main_widget_hosts.cpp).
  QString currentArea() const override;
  QString currentPath() const override;
  WorkStation currentWorkStation() const override;
  int currentFileType() const override;
  void setCurrentFileType(int type);
  QString currentDeviceUuid() const override;
  QString selectedClientKind() const override;
  NavigationHistory* history();

  // The view and sort slots of the browser's menus and the tool bar (browser_navigation.h).
  void onShowIcon();
  void onShowList();
  void onSortUp() override;
  void onSortDown() override;
  void restorePathButton();
  void setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut);

  // The title bar's and tool bar's calls.
  BrowserHost* browserHost() override { return this; }
  bool isWindowMaximized() override { return m_maximized; }
  void setHeaderSortEnabled(bool enabled) override;
  void toggleSettingsPanel() override;

  // Signing out and the interrupted backup-folder move (sign_out_hosting.h).
  SignOutFlow* signOutFlow() const;
  BackupMoveCheck* backupMoveCheck() const;

  // The overlay's calls.
  QPoint appDownButtonPos() const override;
  QRect pcBackupEntryRect() const override;
  QRect mobileBackupEntryRect() const override;
  QRect safeboxEntryRect() const override;
  QRect shareEntryRect() const override;

  // The sign-in window's calls (main_widget_hosts.cpp).
  QObject* titleBar() override { return m_titleWidget; }
  void OnStartAppUpdateCheck() override;
  void updateLink() override;
  void openPcBackupRoot() override;
  void OnUpdateBakpathUi() override;

  // The settings panel's calls (main_widget_hosts.cpp).
  SDragableShadowWidget* mainWindow() override { return this; }
  QWidget* mainWindow() const override { return const_cast<MainWidget*>(this); }
  bool serverConnected() const override { return wsConnected(); }
  bool networkOnline() const override { return networkUp(); }
  int execSafeBoxPasswordVerify(QWidget* parent, const QString& uid, const QString& salt,
                                const QString& uuid) override;
  ViewSeams viewSeams() const override { return m_seams.view; }
  bool isNetworkUp() override { return networkUp(); }
  bool isEventChannelConnected() override { return wsConnected(); }
  bool isWebSocketOpen() override;
  void reopenWebSocket() override { OnWebSocketReConnect(); }
  void UpdateUwpWakeUpState(bool) override { UpdateUwpWakeUpState(); }
  void loadHostNameOver(const QString& name) override;
  void updateHostName(const QString& name) override;
  void setResizeBorder(int left, int top, int right, int bottom) override;
  QString chooseFolder(QWidget* parent, const QString& start) override;

  // The title bar's and the update flow's tray picture.
  void setTrayIcon(const QString& path) override;

  // For the DPI room: the scale changed everywhere.
  void announceDpiChange() { emit OnDpiChangeSignal(); }
  // The window's part of returning to the signed-out state (SignOutHost::returnToSignedOut).
  void returnToSignedOut();
  // Opens `url` in the user's web browser or default program, or through the seam's; when
  // nothing took it, a box over the shown window names it.
  void openUrl(const QUrl& url);

  bool isMaximized() const { return m_maximized; }
  QRect normalGeometry() const { return m_normalGeometry; }
  double dpiScale() const override;
  QSize normalSize() const { return m_normalSize; }
  const QRect& resizeBorderForTest() const { return m_grips; }
  int lastDragRestoreLeft() const { return m_lastDragLeft; }
  bool maximizeSettled() const { return m_maximizeSettled; }

 public slots:
  void messageReceived(const QString& message);
  void showWidget();
  void showWidgetFromLogin() override;
  // Whether closing may hide the window into the tray (see MainWidgetSeams::trayAvailable).
  bool trayAvailable() const override;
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
  void quitToInstallUpdate();
  void showMaskWidget();
  void showUwpTipWidget();
  void showCodeWidget() override;
  void showCode2Widget(const QString& url) override;
  void OnSizeChangedSlot(QSize size);
  void onShowShakeTip(VarnekPC::FileInfoList list);

  // Server event channel, token refresh and network state (main_widget_events.cpp).
  void OnWebSocketReConnect();
  void OnWebSocketDisConnected();
  void OnWebTextReceived(QString message);
  void OnTokenTimeOut() override;
  void OnRefreshToeknFinished(QString refreshToken, QString accessToken, int expires);
  void OnRefreshTokenError();
  void OnNetWorkStatusChanged(bool status);
  // Safebox copies (safebox_opening.h).
  void OnOpenSafeBoxFile(QString path, QString filename);

  // Remote connectivity and power notices (main_widget_power.cpp).
  void UpdateUwpWakeUpState();

  void OnLogicalDotsPerInchChanged(double dpi);
  void MouseReleaseSlot() override;
  void DpiChangeRefreshUi();

  // Signing out and the backup-folder move check (main_widget_sign_out.cpp).
  void OnBakPathModifying() override;
  void onServerUnBind();
  void onUnBind();
  // Navigation, view mode, sort and history (main_widget_navigation.cpp).
  void undo();
  void redo();
  void clearUndo() { history()->clearUndo(); }
  void clearRedo() { history()->clearRedo(); }
  void onRefresh() override;
  void handleFileTypeChanged(QString type);
  void handlePathChanged(QString workpath, QString showworkpath, WorkStation workstation,
                         PathChangedReason reason);
  void showModeChange();
  void OnViewChangedSlot(char type);
  void onSortByName() override;
  void onSortByTime() override;
  void onSortBySize() override;
  void OnSortByDurationSlot() override;
  void onGetFileNull(int type) override;
  void OnFileBrowerCurrentChangedSlot(int index);
  void OnSearchChangedSlot(QString path, QString showpath, WorkStation work,
                           PathChangedReason reason);
  void OnMenuAddShareFileSlot();
  void OnMenuAddShareDirSlot();
  void OnMouseMove();
  void OnM2mChanged(bool connected);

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
  void entered(const char* slot) const;
  // The window a person sees now: the sign-in window while it is shown, else this one.
  QWidget* shownWindow();
  void buildUi();
  void buildViews();
  void createSignin();
  void connectUi();
  void createPopups();
  void connectTimersAndSocket();
  void buildIconTables();
  void setGrips(int width);
  void fitToScreen();
  void restoreTo(const QRect& geometry);
  void showLoginWindow();
  QWidget* visiblePage() const;
  bool visibleListLoading() const;
  void showListPage();

  SettingsStore* m_config;
  ErrorHandle* m_errors;
  NetworkMonitor* m_network;
  MainWidgetSeams m_seams;
  std::unique_ptr<SettingsRequests> m_settingsRequests;

  bool m_maximized = false;
  QRect m_normalGeometry;
  bool m_quitting = false;
  bool m_quitsForUpdate = false;
  QHash<QString, QString> m_iconViewTable;
  QHash<QString, QString> m_listViewTable;
  QTimer* m_tokenTimer = nullptr;
  std::unique_ptr<QWebSocket> m_webSocket;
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
  std::unique_ptr<UpdateHosting> m_updates;
  std::unique_ptr<SignOutHosting> m_signOut;
  std::unique_ptr<SafeboxOpening> m_safebox;
  CodeWidget* m_codeWidget = nullptr;

  // The rooms, one job each (desktop/ROOMS.md). Last, so they go before the state they use.
  std::unique_ptr<DpiFollower> m_dpi;
  std::unique_ptr<BrowserNavigation> m_navigation;
  std::unique_ptr<ListingStatus> m_listingStatus;
  std::unique_ptr<RemotePower> m_power;
  std::unique_ptr<AccountSession> m_session;
  std::unique_ptr<EventChannel> m_channel;
};

#endif  // DESKTOP_SHELL_MAIN_WIDGET_H_
