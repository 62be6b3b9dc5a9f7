// The backup-folder move as the desktop follows it: whether a move runs (`moving`), and the
// stored status of the last one (the settings' `bakpathstatus`, with the server's numbers). Every
// change of either goes through this class: the event channel feeds it the server's move events
// and drops, the interrupted-move check the status it queried. Window thread only.
#ifndef DESKTOP_FOUNDATION_BACKUP_MOVE_STATE_H_
#define DESKTOP_FOUNDATION_BACKUP_MOVE_STATE_H_

#include <QString>
#include <optional>

class SettingsStore;

// The status of the server's long system tasks (the backup-folder move, the unbind), as their
// events carry it ("status"); `bakpathstatus` stores the last move's.
enum class SystemTaskStatus : qint32 {
  kQueued = 0,
  kRunning = 1,
  kPaused = 2,
  kDone = 3,
  kInterrupted = -1,  // cut off before its end
  kFailed = -2
};

// One "sys_backup" / "chdir" event: the server's move task record.
struct BackupMoveEvent {
  int progress = 0;
  int times = 0;  // attempts: 1 for a first move, 2 or more for a continued one
  int status = 0;
  QString folder;  // the destination, as "/srv/new/"
};

// What the window shows for one event.
struct BackupMoveStep {
  enum class End { kNone, kFailed, kDone };
  bool repeat = false;    // the end already taken again: nothing to show
  bool freshMove = true;  // first attempt (times 1 or less)
  bool showOverlay = false;
  std::optional<int> value;  // the overlay's progress value, when it changes
  End end = End::kNone;
};

class BackupMoveState {
 public:
  // `config` holds the stored status and the backup folders; it must outlive the state.
  explicit BackupMoveState(SettingsStore* config) : m_config(config) {}

  // True from the first progress event of a move until its end, its failure or a drop.
  bool moving() const { return m_moving; }
  // Takes one move event: updates `moving`, and on an end the stored status and, when done, the
  // backup folder (the pending one is cleared).
  BackupMoveStep apply(const BackupMoveEvent& event);
  // The event channel dropped: true when that paused a running move.
  bool channelDropped();
  // Stores the status the interrupted-move check read; true when the last move was cut off or
  // failed, so it may be continued.
  static bool statusQueried(SettingsStore* config, int status);
  // The last move was cut off or failed: a new move continues it.
  static bool resumable(const SettingsStore* config);

 private:
  SettingsStore* m_config;
  bool m_moving = false;
};

#endif  // DESKTOP_FOUNDATION_BACKUP_MOVE_STATE_H_
