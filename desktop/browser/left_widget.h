// The navigation column at the left of the main window: eight entries (PC backups with one
// sub-entry per backed-up PC, mobile backups with the four categories and the safebox, the
// server share) and the free-space block of the volume that holds the backup folder. Window
// thread only; the store, the error interpreter and the main window outlive the column.
#ifndef DESKTOP_BROWSER_LEFT_WIDGET_H_
#define DESKTOP_BROWSER_LEFT_WIDGET_H_

#include <QList>
#include <QRect>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "desktop/foundation/navigation_state.h"

class ErrorHandle;
class FileInfoListThread;
class QBoxLayout;
class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QProgressBar;
class QTimer;
class SettingsStore;
class XPushButton;

class LeftWidget : public QWidget {
  Q_OBJECT

 public:
  // Total and free bytes and the mount point of the volume holding a folder; false when the
  // system cannot tell.
  using DiskMeasure =
      std::function<bool(const QString& folder, double& total, double& free, QString& mountPoint)>;

  // `mainWindow` is the parent, the entries' event filter and the guide rectangles' frame.
  // `measure` defaults to statvfs and the mount table.
  LeftWidget(SettingsStore* config, ErrorHandle* errorHandle, QWidget* mainWindow,
             DiskMeasure measure = {});
  ~LeftWidget() override;

  void setDpiScale(double scale);
  void refreshAfterLogin();
  // Checks the entry of a path change without emitting anything.
  void selectEntryForPath(const QString& showpath, WorkStation workstation);

  QRect pcBackupEntryRect() const;
  QRect safeboxEntryRect() const;
  QRect mobileBackupEntryRect() const;
  QRect shareEntryRect() const;

  // For tests and the tour.
  const QList<XPushButton*>& entries() const { return m_entries; }
  QListWidget* clientList() const { return m_clientList; }
  QWidget* mobileGroup() const { return m_mobileGroup; }
  QProgressBar* diskBar() const { return m_diskBar; }
  QLabel* usedLabel() const { return m_usedLabel; }
  QLabel* totalLabel() const { return m_totalLabel; }
  QLabel* warningLabel() const { return m_warningLabel; }
  QTimer* diskTimer() const { return m_diskTimer; }

 public slots:
  void OnBackupDirChangedSlot(QString dir);

 signals:
  void fileTypeChanged(QString path);
  void checkuuid();
  void OnHandlePathChangedSignal(QString workpath, QString showworkpath, WorkStation workstation,
                                 PathChangedReason reason);
  // The client-list request, made and not yet started (tests read its body).
  void clientListRequested(FileInfoListThread* thread);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void onClicked(bool checked);
  void OnTimerRefreshDiskSize();
  void OnGetPcClientList(QVariant datavar, int maxpage);
  void OnGetPcClientRrror(int code, QString msg);

 private:
  void buildUi();
  XPushButton* makeEntry(int id);
  QWidget* buildDiskBlock();
  void fitDiskTotal();
  QWidget* makeSeparator();
  void loadPcClients();
  void clearClientRows();
  void styleClientButton(QPushButton* button, int rowWidth, double scale);
  void setMobileGroupShown(bool shown);
  QRect entryRect(const QWidget* entry) const;
  QString clientOrder() const;

  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QWidget* m_mainWindow;
  DiskMeasure m_measure;
  QLabel* m_logo = nullptr;
  QButtonGroup* m_group = nullptr;
  QList<XPushButton*> m_entries;
  QListWidget* m_clientList = nullptr;
  QWidget* m_mobileGroup = nullptr;
  QWidget* m_separators[2] = {nullptr, nullptr};
  QProgressBar* m_diskBar = nullptr;
  QLabel* m_usedLabel = nullptr;
  QLabel* m_totalLabel = nullptr;
  QLabel* m_warningLabel = nullptr;
  QBoxLayout* m_diskBlockBox = nullptr;
  QString m_mountText;  // the volume's mount point and the rest of its line, before eliding
  QString m_totalText;
  QTimer* m_diskTimer = nullptr;
  bool m_emitAllowed = true;
};

#endif  // DESKTOP_BROWSER_LEFT_WIDGET_H_
