// What the file browser asks of the main window: the current location, the status line, the
// device box of the tool bar, the file-kind icon tables, the link states, the safebox password
// dialog and two reactions. The main window
// implements it; tests use FakeHost. Window thread only.
#ifndef DESKTOP_BROWSER_BROWSER_HOST_H_
#define DESKTOP_BROWSER_BROWSER_HOST_H_

#include <QString>

#include "desktop/browser/view_seams.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/widgets/widget_kit.h"

class QWidget;
class StatusBar;

class BrowserHost : public BrowserStackHost {
 public:
  // The work path of the last path change ("backup/", "share/", "safebox/", a folder below).
  virtual QString currentArea() const = 0;
  // Its display path, ending in "/".
  virtual QString currentPath() const = 0;
  // A category or the mobile-backup root, the server share, a safebox, PC backups.
  virtual WorkStation currentWorkStation() const = 0;
  // 0 mobile backups, 1 documents, 2 pictures, 3 audio, 4 video, 5 shares, 6 safebox, 7 PCs.
  virtual int currentFileType() const = 0;
  // The one above as a name.
  FileType fileType() const { return fileTypeOf(currentFileType()); }
  // May be null: callers then skip the status feedback.
  virtual StatusBar* statusBar() const = 0;
  // The tool bar's device box: the chosen client's uuid ("all" for every device) and its kind
  // from the backup-client list ("win", "android", "ios"; empty when unknown).
  virtual QString currentDeviceUuid() const = 0;
  virtual QString selectedClientKind() const = 0;
  // Resource path of the icon of a lower-case suffix; the table's file icon when unknown.
  virtual QString iconForIconView(const QString& suffix) const = 0;
  virtual QString iconForListView(const QString& suffix) const = 0;
  // The server refused the session: refresh the tokens.
  virtual void OnTokenTimeOut() = 0;
  // Which empty-state page to show; 0 hides it.
  virtual void onGetFileNull(int type) = 0;
  // The window itself: the parent of questions about the whole browser; toasts appear over its
  // browser area.
  virtual QWidget* mainWindow() const = 0;
  // The event channel to the local server is up; the PC has a network connection.
  virtual bool serverConnected() const = 0;
  virtual bool networkOnline() const = 0;
  // Runs the safebox password dialog of device `uuid` modally on `parent` (account `uid` in
  // decimal, the `salt` of its password record); 1 once the password was verified, else 0.
  virtual int execSafeBoxPasswordVerify(QWidget* parent, const QString& uid, const QString& salt,
                                        const QString& uuid) = 0;
  // The file actions' toast, file dialog and USB test; empty functions: the real ones.
  virtual ViewSeams viewSeams() const { return {}; }
};

#endif  // DESKTOP_BROWSER_BROWSER_HOST_H_
