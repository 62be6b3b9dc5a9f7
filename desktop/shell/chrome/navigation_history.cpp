/*
 * Keeps the back and forward stacks and turns stored places into steps for the caller to carry
 * out. undo() and redo() move nothing themselves: they pop a place, return it as a Step and set
 * navigatingHistory. The caller then makes the move and reports it to pushUndo with reason
 * kHistory, which ends the navigation. Ordinary moves go through pushUndo too, and drop the
 * forward stack. Stored places carry a label for their area instead of "backup", so equal paths of
 * two areas stay apart.
 */
#include "desktop/shell/chrome/navigation_history.h"

#include <QDebug>

#include "desktop/foundation/navigation_state.h"

namespace {

// `path` with the text before its first "/" (all of it when there is none) replaced.
QString withFirstSection(const QString& path, const QString& section) {
  const int slash = path.indexOf('/');
  return slash < 0 ? section : section + path.mid(slash);
}

}  // namespace

NavigationHistory::NavigationHistory(QObject* parent) : QObject(parent) {}

bool NavigationHistory::isRecorded(const QString& previousPath, WorkStation previousWork,
                                   const QString& newPath, PathChangedReason reason) {
  // Searches, and moves into or out of the safebox, stay out of the history. pushUndo does not ask
  // this itself, so the check has to come before it.
  return reason != PathChangedReason::kSearch && previousWork != WorkStation::kSafebox &&
         !newPath.startsWith(QLatin1String("safebox")) &&
         !previousPath.startsWith(QLatin1String("safebox"));
}

NavigationHistory::Place NavigationHistory::labelled(const Place& place, WorkStation station) {
  // "backup/docs" is stored as "pcclient/docs" for kBackup and "mobile/docs" for kCategory;
  // without the label the path comparisons in undo() and pushUndo would take them for one place.
  if (station != WorkStation::kCategory && station != WorkStation::kBackup) return place;
  const QString label =
      station == WorkStation::kCategory ? QStringLiteral("mobile") : QStringLiteral("pcclient");
  return {withFirstSection(place.path, label), withFirstSection(place.showpath, label)};
}

NavigationHistory::Step NavigationHistory::restored(const Place& place) {
  // Station and file type are derived from the display path's first section, with the mobile area
  // as the default. "pcclient/docs" comes back as "backup/docs" with kBackup and kPcBackups.
  Step step{place.path, place.showpath, WorkStation::kCategory, FileType::kMobileBackups};
  bool backup = false;
  if (place.showpath.startsWith(QLatin1String("pcclient/"))) {
    step.work = WorkStation::kBackup;
    step.fileType = FileType::kPcBackups;
    backup = true;
  } else if (place.showpath.startsWith(QLatin1String("mobile/"))) {
    backup = true;
  } else if (place.showpath.startsWith(QLatin1String("safebox/"))) {
    step.work = WorkStation::kSafebox;
    step.fileType = FileType::kSafebox;
  } else if (place.showpath.startsWith(QLatin1String("share/"))) {
    step.work = WorkStation::kShare;
    step.fileType = FileType::kServerShare;
  }
  if (backup) {
    step.path = withFirstSection(step.path, QStringLiteral("backup"));
    step.showpath = withFirstSection(step.showpath, QStringLiteral("backup"));
  }
  return step;
}

void NavigationHistory::pushUndo(const QString& previousPath, const QString& previousShowpath,
                                 WorkStation previousWork, const QString& newPath, const QString&,
                                 PathChangedReason reason, WorkStation currentWork) {
  // An area switch counts as a move even when path and station are unchanged. A dropped history
  // move must still end the navigation, or the next ordinary move would leave the forward stack
  // standing.
  if (newPath == previousPath && previousWork == currentWork &&
      reason != PathChangedReason::kArea) {
    qDebug().noquote() << "忽略重复信号";
    if (reason == PathChangedReason::kHistory) {
      navigatingHistory = false;
      pendingUndoPath.clear();
    }
    return;
  }
  const Place left = labelled({previousPath, previousShowpath}, previousWork);
  // The place a back step leaves goes to the forward stack, not back onto this one.
  if (newPath != pendingUndoPath) {
    const QString top = undoStack.isEmpty() ? QString() : undoStack.last().path;
    if (left.path == top) {
      qDebug().noquote() << "重复的路径，取消添加到 undoStack";
    } else {
      undoStack.append(left);
      qDebug().noquote() << QStringLiteral("Add %1 to undo stack").arg(left.path);
      emit enableUndo(true);
    }
  }
  // After A, B, C a back step puts C on the forward stack and its report adds nothing, leaving A
  // to go back to. An ordinary move to D then stores B and drops C.
  if (reason == PathChangedReason::kHistory) {
    navigatingHistory = false;
    pendingUndoPath.clear();
  } else if (!navigatingHistory) {
    redoStack.clear();
    emit enableRedo(false);
  }
}

std::optional<NavigationHistory::Step> NavigationHistory::undo(const QString& currentPath,
                                                               const QString& currentShowpath,
                                                               WorkStation currentWork) {
  pendingUndoPath.clear();
  const Place current = labelled({currentPath, currentShowpath}, currentWork);
  std::optional<Place> target;
  // Entries equal to the current place are discarded for good, so a back step always leads
  // somewhere else.
  while (!undoStack.isEmpty()) {
    const Place top = undoStack.takeLast();
    if (top.path != current.path) {
      target = top;
      break;
    }
  }
  std::optional<Step> step;
  if (target) {
    step = restored(*target);
    // The restored path, not the labelled one, because pushUndo compares it with the path the
    // browser reports.
    pendingUndoPath = step->path;
    navigatingHistory = true;
    redoStack.append(current);
    qDebug().noquote() << QStringLiteral("Add %1 to redo stack").arg(currentPath);
    emit enableRedo(true);
  }
  if (undoStack.isEmpty()) emit enableUndo(false);
  if (pendingUndoPath.isEmpty()) return std::nullopt;
  return step;
}

std::optional<NavigationHistory::Step> NavigationHistory::redo() {
  std::optional<Step> step;
  if (!redoStack.isEmpty()) {
    step = restored(redoStack.takeLast());
    // pendingUndoPath is not set here, so pushUndo stores the place a forward step leaves and
    // going back becomes possible again.
    navigatingHistory = true;
  }
  if (redoStack.isEmpty()) emit enableRedo(false);
  return step;
}

void NavigationHistory::clearUndo() {
  undoStack.clear();
  emit enableUndo(false);
}

void NavigationHistory::clearRedo() {
  redoStack.clear();
  emit enableRedo(false);
}

void NavigationHistory::reset() {
  clearUndo();
  clearRedo();
  // A leftover pendingUndoPath would keep the next move to that path from being recorded.
  navigatingHistory = false;
  pendingUndoPath.clear();
}
