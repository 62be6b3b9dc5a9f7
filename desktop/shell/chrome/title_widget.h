// The top strip of the frameless main window: back and forward, refresh, the search field of
// the current category, the account's avatar and name (the avatar opens the user menu), the
// client download button (opens its popup), settings with the new-version red dot, and the
// minimise, maximise and close buttons. It owns the user menu and the download popup.
//
// Everything the user asks for leaves as a signal, emitted synchronously on the window thread
// in the order the user acted. The three account workers run on their own threads and report
// queued; each deletes itself when it finishes. The host, the store and the error interpreter
// must outlive the bar.
#ifndef DESKTOP_SHELL_CHROME_TITLE_WIDGET_H_
#define DESKTOP_SHELL_CHROME_TITLE_WIDGET_H_

#include <QString>
#include <QWidget>

#include "desktop/foundation/navigation_state.h"
#include "desktop/shell/overlays/title_bar_hover.h"

class AppDownWidget;
class ChromeHost;
class ErrorHandle;
class QLabel;
class QLineEdit;
class QTimer;
class SPushButton;
class SettingsStore;
class UserMsgPopup;

class TitleWidget : public QWidget, public TitleBarHover {
  Q_OBJECT

 public:
  TitleWidget(ChromeHost* host, SettingsStore* config, ErrorHandle* errorHandle,
              QWidget* parent = nullptr);
  ~TitleWidget() override;

  void setDpiScale(double scale);
  void setRedDot(bool on);
  void updateMaximizeButton(bool maximized);
  // The download button's top-left corner in the main window's coordinates.
  QPoint appDownButtonPos() const;
  void updateHostName(QString name);
  // Online: asks the cloud and the server for the device name, account name and avatar;
  // offline: shows "离线" for both names.
  void refreshUserInfo(bool online);

  // TitleBarHover
  QWidget* titleBarWidget() override { return this; }
  bool isAvatarHovered() const override { return avatarHovered; }
  bool isDownloadHovered() const override { return downloadHovered; }

  UserMsgPopup* popup() const { return userPopup; }
  AppDownWidget* downloadPopup() const { return appDownWidget; }
  QLineEdit* searchEdit() const { return m_searchEdit; }
  QWidget* searchFrame() const { return m_searchFrame; }
  QWidget* navigationGroup() const { return m_navGroup; }
  QLabel* avatarLabel() const { return m_avatar; }
  QLabel* userNameLabel() const { return m_userName; }
  SPushButton* backButton() const { return m_back; }
  SPushButton* forwardButton() const { return m_forward; }
  SPushButton* backLookAlike() const { return m_backLook; }
  SPushButton* forwardLookAlike() const { return m_forwardLook; }
  SPushButton* refreshButton() const { return m_refresh; }
  SPushButton* searchButton() const { return m_searchBtn; }
  SPushButton* appDownButton() const { return m_appDown; }
  SPushButton* settingsButton() const { return m_settings; }
  SPushButton* minimizeButton() const { return m_min; }
  SPushButton* maximizeButton() const { return m_max; }
  SPushButton* closeButton() const { return m_close; }
  bool redDotShown() const { return hasNewVersion; }
  QString shownAvatarPath() const { return avatarPath; }

 signals:
  void onUndo();
  void onRedo();
  void onRefresh();
  void searchChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void onMinimum();
  void onMaximum();
  void onClose();
  void onUnBind();

 public slots:
  void onShowUndoRedo(bool bo);
  void enableUndo(bool enabled);
  void enableRedo(bool enabled);
  void handlePathChanged(QString path, QString showpath, WorkStation work,
                         PathChangedReason reason);
  void fileTypeChanged(QString fileType);
  void onMaximized(bool isMaximum);
  void loadHostNameOver(QString name);
  void loadNameOver(QString name);
  void loadPicOver(QString avatar);
  void onPopup();
  void OnShowAppDown();
  void onSearchReturn();
  void onSetBtnClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;

 private:
  void buildUi();
  QWidget* buildNavigation();
  QWidget* buildSearch();
  QWidget* buildAccount();
  SPushButton* addButton(const QString& tip, bool ignore);
  QWidget* separator();
  void setButtonPictures(double scale);
  void applyPlaceholder();
  bool filterSearchField(QEvent* event);
  bool filterAvatar(QEvent* event);
  bool filterAppDown(QEvent* event);
  QPoint popupPoint(int x) const;
  void showElided(QLabel* label, const QString& name);
  int fileKind() const;

  ChromeHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  UserMsgPopup* userPopup = nullptr;
  AppDownWidget* appDownWidget = nullptr;
  QString avatarPath;
  double scale = 1.0;
  bool avatarHovered = false;
  bool downloadHovered = false;
  QTimer* avatarLeaveTimer = nullptr;
  QTimer* downloadLeaveTimer = nullptr;
  bool hasNewVersion = false;

  QWidget* m_navGroup = nullptr;
  SPushButton* m_back = nullptr;
  SPushButton* m_forward = nullptr;
  SPushButton* m_backLook = nullptr;
  SPushButton* m_forwardLook = nullptr;
  SPushButton* m_refresh = nullptr;
  QWidget* m_searchFrame = nullptr;
  QLineEdit* m_searchEdit = nullptr;
  SPushButton* m_searchBtn = nullptr;
  QLabel* m_avatar = nullptr;
  QLabel* m_ring = nullptr;
  QLabel* m_userName = nullptr;
  SPushButton* m_appDown = nullptr;
  SPushButton* m_settings = nullptr;
  SPushButton* m_min = nullptr;
  SPushButton* m_max = nullptr;
  SPushButton* m_close = nullptr;
};

#endif  // DESKTOP_SHELL_CHROME_TITLE_WIDGET_H_
