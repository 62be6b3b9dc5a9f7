// The browser tool bar between the title bar and the file views: the breadcrumbs in folder
// places; the category buttons and the backup-device filter in the media and document
// categories; always the sort button (with its menu) and the grid/list switch. It reads the
// place from the host and sends the user's choices back to it.
//
// Signals are emitted on the window thread, synchronously from the click or slot that causes
// them. The device list request runs on a worker thread; its answer arrives queued. The host,
// the store and the error interpreter must outlive the bar.
#ifndef DESKTOP_SHELL_CHROME_PATH_WIDGET_H_
#define DESKTOP_SHELL_CHROME_PATH_WIDGET_H_

#include <QList>
#include <QMetaObject>
#include <QVariant>
#include <QWidget>

#include "desktop/foundation/navigation_state.h"

class ChromeHost;
class ErrorHandle;
class PathGroup;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class SPushButton;
class SettingsStore;
class SortMenu;

class PathWidget : public QWidget {
  Q_OBJECT

 public:
  PathWidget(ChromeHost* host, SettingsStore* config, ErrorHandle* errorHandle,
             QWidget* parent = nullptr);
  ~PathWidget() override;

  void setDpiScale(double scale);
  void refreshPath();
  void showPathCrumbs();
  // Back to "全部" of pictures, video or audio without a view change signal (before a search).
  void leaveTimelineMode();
  QWidget* mainWidget() const;

  // The chosen device: "all", a uuid, or empty while only the first item exists.
  QString currentDeviceUuid() const;
  // The platform text ("android", "ios", ...) of the chosen device; empty when not listed.
  QString selectedClientUuids() const;
  void refreshDeviceBox();

  PathGroup* pathGroup() const { return m_pathGroup; }
  SPushButton* sortButton() const { return m_sortBtn; }
  SPushButton* viewModeButton() const { return m_viewBtn; }
  SortMenu* sortMenu() const { return m_sortMenu; }
  QComboBox* deviceCombo() const { return m_combo; }
  QLabel* deviceLabel() const { return m_comboLabel; }
  QWidget* middle() const { return m_middle; }
  QWidget* deviceBox() const { return m_deviceBox; }
  QWidget* pictureGroup() const { return m_picGroup; }
  QWidget* audioGroup() const { return m_audioGroup; }
  QWidget* documentGroup() const { return m_docGroup; }
  // A category button by object name ("btnTimeAxis", "btnAll", "btnSinger", "docall", ...).
  QPushButton* categoryButton(const QString& name) const;

 signals:
  void onRefresh();
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void showmodechange();
  void OnViewChangedSignal(char type);

 public slots:
  void onSortMenu();
  void onDocBtnChecked(bool toggle);
  void OnTimeAxisBtnGroupSlot(QAbstractButton* button, bool checked);
  void handlePathChanged(QString path, QString showpath, WorkStation work,
                         PathChangedReason reason);
  void fileTypeChanged(QString fileType);
  void resetSortMenuButton();
  void onModeChanged(int index);
  void onCheckUuid();
  void onCheckUuidOver(QVariant var);
  void onCheckUuidError(int code, QString msg);
  void OnComboBoxCurrentTextChanged(QString text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildUi();
  QWidget* buildMiddle();
  QWidget* buildDeviceBox();
  QWidget* buildGroup(QButtonGroup* group, const QStringList& texts, const QStringList& names,
                      const QString& checked);
  void setCategoryFonts();
  void showCategory(FileType fileType);
  void setSortAndViewEnabled(bool enabled);
  void connectMenu();
  void disconnectMenu();
  void connectCombo();
  void disconnectCombo();
  void showDeviceLabel(const QString& text);
  void applyViewModePictures(ShowMode mode);
  FileType fileType() const;

  ChromeHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  double m_scale = 1.0;
  PathGroup* m_pathGroup = nullptr;
  QWidget* m_middle = nullptr;
  QWidget* m_deviceBox = nullptr;
  QComboBox* m_combo = nullptr;
  QLabel* m_comboLabel = nullptr;
  QWidget* m_picGroup = nullptr;
  QWidget* m_audioGroup = nullptr;
  QWidget* m_docGroup = nullptr;
  QButtonGroup* m_picButtons = nullptr;
  QButtonGroup* m_audioButtons = nullptr;
  QButtonGroup* m_docButtons = nullptr;
  QList<QPushButton*> m_categoryButtons;
  SPushButton* m_sortBtn = nullptr;
  SPushButton* m_viewBtn = nullptr;
  SortMenu* m_sortMenu = nullptr;
  QList<QMetaObject::Connection> m_menuConnections;
  QList<QMetaObject::Connection> m_comboConnections;
};

#endif  // DESKTOP_SHELL_CHROME_PATH_WIDGET_H_
