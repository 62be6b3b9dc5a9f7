// What sharing from the views, the drops and the empty-state page have in common: the local
// checks of a chosen or dropped path, the drag-enter rule and one "add" request per path.
// Window thread only.
#ifndef DESKTOP_BROWSER_SHARE_ACTIONS_H_
#define DESKTOP_BROWSER_SHARE_ACTIONS_H_

#include <QObject>
#include <QStringList>

#include "desktop/browser/view_seams.h"

class BrowserHost;
class ErrorHandle;
class QDragEnterEvent;
class QDropEvent;
class QWidget;
class SettingsStore;

// The tip every notice of the browser's file actions shows.
extern const char kTipIcon[];

// The refusal text (untranslated) of a folder chosen to share, or null when it may be shared:
// a whole volume, then a USB drive (`seams`' test), then the backup folder or a folder inside it.
const char* folderRefusal(const QString& folder, const QString& backupPath, const ViewSeams& seams);
// The same for files chosen or dropped to share: a USB drive, then the backup folder.
const char* fileRefusal(const QString& file, const QString& backupPath, const ViewSeams& seams);

// A drag may end in sharing only over the share root, and only when it carries URLs or the
// browser's own list format: the event is then accepted as a move, else ignored.
void shareDragEnter(QDragEnterEvent* event, BrowserHost* host);

// The local paths of a drop onto the share root, absolute and in drop order; other URLs (web
// pages, empty paths) are skipped. A refused path shows its notice on `target` and ends the
// whole drop: the result is then empty, as it is for a drop that shares nothing. The event is
// never accepted, so the source keeps its files.
QStringList sharedDropPaths(QDropEvent* event, BrowserHost* host, SettingsStore* config,
                            QWidget* target);

// Shares `paths` with one "add" request per path, each sent when the one before has answered,
// so that a path the server refuses does not keep the later ones from being shared ("already
// shared" counts as done). Emits `finished` once, then deletes itself; dies with its parent,
// whose handlers then never run.
class ShareAddSequence : public QObject {
  Q_OBJECT

 public:
  ShareAddSequence(QStringList paths, SettingsStore* config, ErrorHandle* errors, QObject* parent);
  void start();

 signals:
  // `added` counts the paths now shared; `firstError` is the first refusal's message (empty
  // when every path was done).
  void finished(int added, int failed, QString firstError);

 private slots:
  void pathDone();
  void pathFailed(int code, QString msg);

 private:
  void next();

  QStringList m_paths;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  int m_index = 0;
  int m_added = 0;
  int m_failed = 0;
  QString m_firstError;
};

#endif  // DESKTOP_BROWSER_SHARE_ACTIONS_H_
