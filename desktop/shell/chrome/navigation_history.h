// The back and forward history of the file browser's places. The main window owns one: its
// path-change handling calls `pushUndo` for the changes `isRecorded` accepts (after the current
// place became the new one), and its `undo`/`redo` slots replay the returned place with
// `PathChangedReason::kHistory` after setting the file type. Category views, searches and
// safebox places never enter it.
//
// A place is stored with its work station in its first path section: mobile-device backups
// under "mobile/", PC backups under "pcclient/"; shares and safeboxes as they are.
// `enableUndo`/`enableRedo` are emitted synchronously from the calls. Window thread only.
#ifndef DESKTOP_SHELL_CHROME_NAVIGATION_HISTORY_H_
#define DESKTOP_SHELL_CHROME_NAVIGATION_HISTORY_H_

#include <QObject>
#include <QString>
#include <QVector>
#include <optional>

#include "desktop/foundation/navigation_state.h"

class NavigationHistory : public QObject {
  Q_OBJECT

 public:
  struct Place {
    QString path;      // work path
    QString showpath;  // display path
    bool operator==(const Place& other) const = default;
  };
  // A place to open: the main window sets the file type, then runs its path change with
  // `PathChangedReason::kHistory`.
  struct Step {
    QString path;
    QString showpath;
    WorkStation work = WorkStation::kCategory;
    FileType fileType = FileType::kMobileBackups;
  };

  explicit NavigationHistory(QObject* parent = nullptr);

  // Whether a path change goes through `pushUndo`: not a search, nothing that
  // leaves a safebox work station or starts or ends in "safebox".
  static bool isRecorded(const QString& previousPath, WorkStation previousWork,
                         const QString& newPath, PathChangedReason reason);

  // The recording step; `currentWork` is the work station of the new place.
  void pushUndo(const QString& previousPath, const QString& previousShowpath,
                WorkStation previousWork, const QString& newPath, const QString& newShowpath,
                PathChangedReason reason, WorkStation currentWork);
  // Back from the current place; nothing to open when the stack holds no other place.
  std::optional<Step> undo(const QString& currentPath, const QString& currentShowpath,
                           WorkStation currentWork);
  std::optional<Step> redo();
  void clearUndo();
  void clearRedo();
  // Both stacks cleared and no step under way: what signing out leaves for the next account.
  void reset();

  const QVector<Place>& undoPlaces() const { return undoStack; }
  const QVector<Place>& redoPlaces() const { return redoStack; }
  QString pendingPath() const { return pendingUndoPath; }
  bool isNavigating() const { return navigatingHistory; }

 signals:
  void enableUndo(bool enabled);
  void enableRedo(bool enabled);

 private:
  static Place labelled(const Place& place, WorkStation work);
  // Work station, file type and, for labelled places, the first section put back.
  static Step restored(const Place& place);

  QVector<Place> undoStack;
  QVector<Place> redoStack;
  QString pendingUndoPath;
  bool navigatingHistory = false;
};

#endif  // DESKTOP_SHELL_CHROME_NAVIGATION_HISTORY_H_
