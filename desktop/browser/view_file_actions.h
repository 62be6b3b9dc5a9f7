// What the icon view and the details view do to the files they show, beyond listing them:
// opening files and folders (a safebox after its password), showing a file in the file
// manager, sharing and unsharing in the share area, and sharing what is dropped on the share
// root. One per view, a child of it; the view passes its entries on and relays the signals.
// Window thread only; the cloud and share requests report back queued.
#ifndef DESKTOP_BROWSER_VIEW_FILE_ACTIONS_H_
#define DESKTOP_BROWSER_VIEW_FILE_ACTIONS_H_

#include <QObject>
#include <QString>

#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"

class BrowserHost;
class ErrorHandle;
class FileModel;
class QDropEvent;
class QWidget;
class SettingsStore;

class ViewFileActions : public QObject {
  Q_OBJECT

 public:
  // How the two views differ here.
  struct Flavor {
    const char* unshareTitle;  // the confirmation's title, untranslated
    bool logsOpenLocation;     // `openspace` writes "open file <path>" to the debug log
  };

  // `view` shows the notices and owns this object; the others outlive it.
  ViewFileActions(QWidget* view, BrowserHost* host, SettingsStore* config, ErrorHandle* errors,
                  FileModel* model, Flavor flavor);

  // Opens `item`: a folder in the browser, a file with its program. `byDoubleClick` chooses the
  // double click's safebox-file test (the work station or the server path) over the menu's.
  void openItem(const VarnekPC::FileInfo& item, bool byDoubleClick);
  // The menu's entries; each acts on the selection.
  void open();
  void openspace();
  void delfile();
  void onAddShareDir();
  void onAddShareFile();
  // The attributes dialog of a one-item selection, modal over the main window; nothing for
  // another selection size.
  void attribute();
  // Shares the local files of a drop onto the share root.
  void dropEvent(QDropEvent* event);

  // The safebox folder being entered, and whether its password record is being asked for.
  VarnekPC::FileInfo safeboxEntry;
  bool safeboxQueryRunning = false;

 signals:
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void opensafeboxfile(QString path, QString filename);
  // The view reloads as its `onRefresh` does (only while it is the one shown and idle).
  void reloadRequested();

 private slots:
  void checkSafeBoxPin();
  void getSafeBoxStateOver(QString salt);
  void getSafeBoxStateError(int code, QString msg);

 private:
  void openFolder(const VarnekPC::FileInfo& item);
  void openFile(const VarnekPC::FileInfo& item, bool byDoubleClick);
  void addShares(const QStringList& paths);
  void tip(QWidget* parent, const char* text, const QString& arg = QString()) const;
  QString translated(const char* text) const;

  QWidget* m_view;
  BrowserHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  FileModel* m_model;
  Flavor m_flavor;
};

#endif  // DESKTOP_BROWSER_VIEW_FILE_ACTIONS_H_
