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
#include "desktop/widgets/my_password_dialog.h"

class BackupFolderMove;
class ClickedLabel;
class ErrorHandle;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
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
  QLineEdit* nameEdit() const { return m_nameEdit; }
  SwitchButton* pinSwitch() const { return m_pinSwitch; }
  SwitchButton* uwpSwitch() const { return m_uwpSwitch; }
  QLabel* uwpHeading() const { return m_uwpHeading; }
  QLabel* uwpText() const { return m_uwpText; }
  QPushButton* resetPinButton() const { return m_resetPinBtn; }
  QPushButton* backupButton() const { return m_backupBtn; }
  QPushButton* moveButton() const { return m_moveBtn; }
  QLabel* backupLabel() const { return m_backupLabel; }
  QLabel* oldBackupLabel() const { return m_oldBackupLabel; }
  QWidget* oldBackupBlock() const { return m_oldBlock; }
  QWidget* scrollContent() const { return m_content; }
  QCheckBox* quitBox() const { return m_quitBox; }
  QCheckBox* trayBox() const { return m_trayBox; }
  QCheckBox* planBox() const { return m_planBox; }
  QCheckBox* autoRunBox() const { return m_autoRunBox; }
  QLabel* redDot() const { return m_redDot; }
  QLabel* versionLabel() const { return m_versionLabel; }
  QLabel* statusLabel() const { return m_statusLabel; }
  QPushButton* checkButton() const { return m_checkBtn; }
  QLabel* privacyText() const { return m_privacyText; }
  ClickedLabel* helpIcon() const { return m_helpIcon; }
  const QList<SPushButton*>& backButtons() const { return m_backButtons; }
  MyPasswordDialog* passwordDialog() const { return m_passDlg; }
  const QList<QPushButton*>& menuEntries() const { return m_menuEntries; }
  // The server finished a backup-folder move: the panel takes the new folder after the caller
  // has returned (through the queued movebackpathover).
  void announceMoveOver() { emit movebackpathover(); }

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

 private slots:
  void onTypeBtnClicked();
  void onBackFirstClicked();
  void OnCloseSetBtnClickedSlot(QAbstractButton* button);
  void onAutoRunBoxChecked(bool checked);
  void onUserPlanBoxChecked(bool checked);
  void OnSetNameBtnClickedSlot();
  void OnPinStateChangedSlot(bool status);
  void OnUpdatePinSlot();
  void OnMyPassDlgFinishedSlot(int result);
  void OnBackupBtnClickedSlot();
  void OnBackupMoveBtnClickedSlot();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildMenuPage();
  QWidget* buildOptionsPage();
  QWidget* buildOptionsContent();
  void buildNameRows(class QVBoxLayout* layout);
  void buildWakeUpRow(class QVBoxLayout* layout);
  void buildPinRows(class QVBoxLayout* layout);
  void buildBackupRows(class QVBoxLayout* layout);
  QWidget* buildPrivacyPage();
  QWidget* buildAboutPage();
  QWidget* pageHeader(const QString& title);
  void animateTo(const QRect& from, const QRect& to);
  QRect openRect(double scale) const;
  void enterOptions();
  void setOptionNotifications(bool on);
  void scaleOptions(double s);
  void scaleInfoPages(double s);
  void setPrivacyHtml(double s);
  void showPasswordDialog(int mode);
  void message(const QString& text);
  bool ask(const QString& title, const QString& text);
  void scaled(QWidget* w, int width, int height, double s);

  SettingsHost* m_host;
  SettingsRequests* m_requests;
  SettingsStore* m_config;
  std::unique_ptr<BackupFolderMove> m_folderMove;
  std::unique_ptr<VersionCheck> m_versions;
  ErrorHandle* m_errorHandle;
  SettingsLinks m_links;
  QWidget* m_frame;
  QPropertyAnimation* m_animation = nullptr;
  bool m_animating = false;
  bool m_shown = false;
  double m_scale = 1.0;
  QStackedWidget* m_stack = nullptr;
  QList<QPushButton*> m_menuEntries;
  QList<QLabel*> m_titles;
  QList<SPushButton*> m_backButtons;
  QPointer<MyPasswordDialog> m_passDlg;
  QLabel* m_redDot = nullptr;

  // Options page.
  QWidget* m_optionsPage = nullptr;
  QScrollArea* m_scrollArea = nullptr;
  QWidget* m_content = nullptr;
  QLineEdit* m_nameEdit = nullptr;
  QPushButton* m_nameBtn = nullptr;
  QCheckBox* m_quitBox = nullptr;
  QCheckBox* m_trayBox = nullptr;
  QButtonGroup* m_closeGroup = nullptr;
  ClickedLabel* m_helpIcon = nullptr;
  QWidget* m_pinRow = nullptr;
  SwitchButton* m_pinSwitch = nullptr;
  QPushButton* m_resetPinBtn = nullptr;
  QLabel* m_backupIcon = nullptr;
  QLabel* m_backupLabel = nullptr;
  QPushButton* m_backupBtn = nullptr;
  QWidget* m_oldBlock = nullptr;
  QLabel* m_oldTitle = nullptr;
  QLabel* m_oldIcon = nullptr;
  QLabel* m_oldBackupLabel = nullptr;
  QPushButton* m_moveBtn = nullptr;
  QCheckBox* m_planBox = nullptr;
  QCheckBox* m_autoRunBox = nullptr;
  SwitchButton* m_uwpSwitch = nullptr;
  QLabel* m_uwpHeading = nullptr;
  QLabel* m_uwpText = nullptr;
  QList<QLabel*> m_headings;
  QList<QWidget*> m_optionTexts;
  QString m_lastHostName;
  bool m_pinBusy = false;

  // Privacy and about pages.
  QLabel* m_privacyHeading = nullptr;
  QLabel* m_privacyText = nullptr;
  QString m_privacyPlain;
  QList<ClickedLabel*> m_links2;
  QLabel* m_aboutLogo = nullptr;
  QLabel* m_productLabel = nullptr;
  QLabel* m_versionLabel = nullptr;
  QWidget* m_statusHolder = nullptr;
  QLabel* m_statusLabel = nullptr;
  QPushButton* m_checkBtn = nullptr;
  QLabel* m_noticeLine = nullptr;
};

#endif  // DESKTOP_SHELL_SETTINGS_SET_WIDGET_H_
