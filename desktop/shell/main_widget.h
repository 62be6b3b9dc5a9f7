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
class QHBoxLayout;
class QScreen;
class QStackedWidget;
class QStatusBar;
class QWebSocket;
class SettingsStore;

// What the window asks of the machine, replaceable by tests.
struct MainWidgetSeams {
  // Horizontal and vertical logical dots per inch of the screen the window starts on.
  std::function<QPointF()> startDpi;
  // Opens a web page in the user's browser.
  std::function<void(const QUrl&)> openUrl;
  QString styleSheet = QStringLiteral(":/qss/Qss/VarnekPC.qss");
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

  void OnLogicalDotsPerInchChanged(double dpi);
  void MouseReleaseSlot();
  void DpiChangeRefreshUi();

  // Owned by later work: the event channel, power, unbinding, navigation, history, updates.
  void OnTokenTimeOut() {}
  void OnBakPathModifying() { m_rec.record("MainWidget::OnBakPathModifying"); }
  void OnWebSocketDisConnected() {}
  void OnWebTextReceived(QString) {}
  void OnWebSocketConnected() {}
  void OnWebSocketReConnect() { m_rec.record("MainWidget::OnWebSocketReConnect"); }
  void onServerUnBind() {}
  void onUnBind() {}
  void undo() {}
  void redo() {}
  void onRefresh() {}
  void handleFileTypeChanged(QString) {}
  void handlePathChanged(QString, QString, WorkStation, PathChangedReason) {}
  void showModeChange() {}
  void OnViewChangedSlot(char) {}
  void OnOpenSafeBoxFile(QString, QString) {}
  void onSortByName() {}
  void onSortByTime() {}
  void onSortBySize() {}
  void OnSortByDurationSlot() {}
  void onGetFileNull(NullFileType) {}
  void OnFileBrowerCurrentChangedSlot(int) {}
  void OnSearchChangedSlot(QString, QString, WorkStation, PathChangedReason) {}
  void OnCheckAppUpdate() {}
  void OnNetWorkStatusChanged(bool up) { m_networkUp = up; }
  void OnMouseMove() {}
  void OnM2mChanged(bool) {}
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
};

#endif  // DESKTOP_SHELL_MAIN_WIDGET_H_
