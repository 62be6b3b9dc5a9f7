// The settings panel: slides in from the right edge of the main window's content frame, 350 px
// times the scale wide and as tall as the frame, over a stack of the menu, options, privacy and
// about pages. Opening and closing wait for their 500-ms animation in a local event loop;
// requests that arrive meanwhile are ignored. Window thread only.
#ifndef DESKTOP_SHELL_SETTINGS_SET_WIDGET_H_
#define DESKTOP_SHELL_SETTINGS_SET_WIDGET_H_

#include <QList>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>

#include "desktop/shell/settings/settings_host.h"
#include "desktop/shell/settings/settings_pages.h"
#include "desktop/widgets/my_password_dialog.h"

class BackupFolderMove;
class ClickedLabel;
class DeviceSettings;
class ErrorHandle;
class OptionChoices;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class SPushButton;
class SettingsStore;
class SwitchButton;
class UpdateFlow;
class VersionCheck;

class SetWidget : public QWidget {
  Q_OBJECT

 public:
  // `frame` is the main window's content frame (the parent); the others must outlive the panel.
  SetWidget(QWidget* frame, SettingsHost* host, SettingsRequests* requests, SettingsStore* config,
            ErrorHandle* errorHandle, const SettingsLinks& links);
  ~SetWidget() override;

  void toggleVisible();
  void slideOut();
  void hideNow();
  void setDpiScale(double scale);
  void applyFonts(double scale);
  bool isShown() const { return m_shown; }
  bool isAnimating() const { return m_animating; }

  void queryHostName();
  void queryPinState();
  void refreshDeviceSettings();
  void showHostName(QString name);
  void setNewVersion(bool found, QString version, QString path);
  // The main window's update flow (its library, update dialog and installer start) for the
  // about page's version check; without one the check button does nothing.
  void setUpdateFlow(UpdateFlow* flow);

  // For the main window and tests.
  QStackedWidget* pageStack() const { return m_stack; }
  QLineEdit* nameEdit() const { return m_options.nameEdit; }
  QPushButton* nameButton() const { return m_options.nameBtn; }
  SwitchButton* pinSwitch() const { return m_options.pinSwitch; }
  SwitchButton* uwpSwitch() const { return m_options.uwpSwitch; }
  QLabel* uwpHeading() const { return m_options.uwpHeading; }
  QLabel* uwpText() const { return m_options.uwpText; }
  QPushButton* resetPinButton() const { return m_options.resetPinBtn; }
  QPushButton* backupButton() const { return m_options.backupBtn; }
  QPushButton* moveButton() const { return m_options.moveBtn; }
  QLabel* backupLabel() const { return m_options.backupLabel; }
  QLabel* oldBackupLabel() const { return m_options.oldBackupLabel; }
  QWidget* oldBackupBlock() const { return m_options.oldBlock; }
  QWidget* scrollContent() const { return m_options.content; }
  QCheckBox* quitBox() const { return m_options.quitBox; }
  QCheckBox* trayBox() const { return m_options.trayBox; }
  QCheckBox* planBox() const { return m_options.planBox; }
  QCheckBox* autoRunBox() const { return m_options.autoRunBox; }
  QLabel* redDot() const { return m_redDot; }
  QLabel* versionLabel() const { return m_info.versionLabel; }
  QLabel* statusLabel() const { return m_info.statusLabel; }
  QPushButton* checkButton() const { return m_info.checkBtn; }
  QLabel* privacyText() const { return m_info.privacyText; }
  ClickedLabel* helpIcon() const { return m_options.helpIcon; }
  const QList<SPushButton*>& backButtons() const { return m_looks.backButtons; }
  MyPasswordDialog* passwordDialog() const;
  const QList<QPushButton*>& menuEntries() const { return m_menuEntries; }
  // The server finished a backup-folder move: the panel takes the new folder after the caller
  // has returned (through the queued movebackpathover).
  void announceMoveOver() { emit movebackpathover(); }
  // For the options rows' rooms: the panel's scale and a notice box over it.
  double dpiScale() const { return m_scale; }
  void message(const QString& text);

 signals:
  void movebackpathover();
  void OnChangeBackupDir(QString dir);
  void OnLinkOpenUrlSignal(QString url);

 public slots:
  void trayHide();
  // The main window's mouse press (connect `mousebuttonpress` queued): closes 50 ms later.
  void OnMainWindowPressed();
  void DelayedResizeSlot();
  void onSizeChanged(QSize size = QSize());
  void OnUwpStateChangedSlot(bool status);
  void OnUpdateBakpathUi();
  void OpenUrlSlot();
  // The about page's check button, and starting a known package (quits once it started).
  void OnCheckVersion();
  void OnUpdateVersion(QString version, QString path);

  // Results of the requests (see SettingsRequests).
  void OnQueryHostNameSlot(QString name);
  void OnQuerHostNameErrorSlot(int code, QString errorMsg);
  void OnSetHostNameSlot();
  void OnSetHostNameErrorSlot(int code, QString errorMsg);
  void OnQueryPinFinishedSlot(QString salt);
  void OnQueryPinErrorSlot(int errorCode, QString errorMsg);
  void OnSetPinFinishedSlot(bool bClose);
  void OnSetPinErrorSlot(int code, QString errMsg, bool bClose);
  void onBakUpDir(QString path, QString tmppath);
  void onBakUpDirError(int code, QString msg);
  void onTmpBakUpDir(QString path, QString tmppath);
  void onTmpBakUpDirError(int code, QString msg);
  void onReBakPathMoveError(int code, QString msg);
  void OnMoveBackPathOver();

  // The options rows' slots; the rows' rooms (OptionChoices, DeviceSettings) connect them.
  void OnCloseSetBtnClickedSlot(QAbstractButton* button);
  void onAutoRunBoxChecked(bool checked);
  void onUserPlanBoxChecked(bool checked);
  void OnSetNameBtnClickedSlot();
  void OnPinStateChangedSlot(bool status);
  void OnUpdatePinSlot();
  void OnMyPassDlgFinishedSlot(int result);

 private slots:
  void onTypeBtnClicked();
  void onBackFirstClicked();
  void OnBackupBtnClickedSlot();
  void OnBackupMoveBtnClickedSlot();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void connectPages();
  // A folder in its fixed-width label: elided in the middle, whole in the tooltip; empty clears.
  static void showFolder(QLabel* label, const QString& path);
  void animateTo(const QRect& from, const QRect& to);
  QRect openRect(double scale) const;

  SettingsHost* m_host;
  SettingsRequests* m_requests;
  SettingsStore* m_config;
  SettingsLinks m_links;
  QWidget* m_frame;
  QPropertyAnimation* m_animation = nullptr;
  bool m_animating = false;
  bool m_shown = false;
  double m_scale = 1.0;
  QStackedWidget* m_stack = nullptr;
  QList<QPushButton*> m_menuEntries;
  QLabel* m_redDot = nullptr;
  // The pages' widgets, filled by their builders (settings_pages.h).
  PanelLooks m_looks;
  OptionsWidgets m_options;
  InfoWidgets m_info;
  // The rooms, made once the pages exist.
  std::unique_ptr<OptionChoices> m_choices;
  std::unique_ptr<DeviceSettings> m_device;
  std::unique_ptr<BackupFolderMove> m_folderMove;
  std::unique_ptr<VersionCheck> m_versions;
};

#endif  // DESKTOP_SHELL_SETTINGS_SET_WIDGET_H_
