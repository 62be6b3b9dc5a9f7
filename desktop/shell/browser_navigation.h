// Where the main window's browser is and how it gets there: area and category switches, folder
// opening, search, view mode, sort, refresh, the empty-state page and the back and forward
// history, relayed to the views and the two bars. Holds the navigation state (work station,
// work path, display path, the previous three, file type, empty page, history), which the
// window's BrowserHost accessors read, and announces it as the window's pathChanged and
// fileTypeChanged. Serves the views as their ViewActions. Owned by the main window, which
// outlives it. Window thread only.
#ifndef DESKTOP_SHELL_BROWSER_NAVIGATION_H_
#define DESKTOP_SHELL_BROWSER_NAVIGATION_H_

#include <QObject>
#include <QString>

#include "desktop/browser/view_actions.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"
#include "desktop/shell/chrome/navigation_history.h"

class MainWidget;
class SettingsStore;

class BrowserNavigation : public QObject, public ViewActions {
  Q_OBJECT

 public:
  BrowserNavigation(MainWidget& window, SettingsStore* config);

  void onShowIcon() override;
  void onShowList() override;
  void onSortByName() override;
  void onSortByTime() override;
  void onSortBySize() override;
  void OnSortByDurationSlot() override;
  void onSortUp() override;
  void onSortDown() override;
  void restorePathButton() override;
  void setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut) override;

  // The details list when the view mode is 1, else the icon grid.
  void showListPage();
  bool visibleListLoading() const;
  void changeFileType(const QString& type);
  void changePath(const QString& workpath, const QString& showworkpath, WorkStation workstation,
                  PathChangedReason reason);
  void search(const QString& path, const QString& showpath, WorkStation work,
              PathChangedReason reason);
  void changeView(char type);
  void toggleViewMode();
  void refresh();
  void showEmptyState(int type);
  void pageChanged(int index);
  void addShareFile();
  void addShareDir();
  void undo();
  void redo();

  // Where the browser is.
  WorkStation workStation() const { return m_workStation; }
  QString workPath() const { return m_workPath; }
  QString showPath() const { return m_showPath; }
  FileType fileType() const { return m_fileType; }
  // The area's file type changes without a move (sign-in's first place, the tour).
  void setFileType(FileType type) { m_fileType = type; }
  NavigationHistory* history() { return &m_history; }

 signals:
  // Relayed as the window's signals of the same names.
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void fileTypeChanged(QString type);
  void mousebuttonpress();

 private:
  void sortChosen(qint32* field, qint32 value, bool save);

  MainWidget& m_window;
  SettingsStore* m_config;
  // The browser page shown last, whose leaving is cleaned up.
  int m_lastPage = -1;
  WorkStation m_workStation = WorkStation::kBackup;
  QString m_workPath = QStringLiteral("backup/");
  QString m_showPath;
  FileType m_fileType = FileType::kPcBackups;
  QString m_previousPath;
  QString m_previousShowPath;
  WorkStation m_previousWorkStation = WorkStation::kBackup;
  EmptyPage m_nullType = EmptyPage::kNone;
  NavigationHistory m_history;
};

#endif  // DESKTOP_SHELL_BROWSER_NAVIGATION_H_
