/*
 * Turns each move event into what the window shows, keeping the running flag and the stored status
 * in step. apply() drops a repeated end first, then reads progress, then status, so an end clears
 * the flag that the same event's progress has just set. A dropped channel clears only the flag;
 * the stored status stays for resumable() to judge.
 */
#include "desktop/foundation/backup_move_state.h"

#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/settings_store.h"

BackupMoveStep BackupMoveState::apply(const BackupMoveEvent& event) {
  BackupMoveStep step;
  // A repeat of the end already taken (no move runs, the folder is in place) would only open
  // the settings panel's box once more.
  if (event.status == code(SystemTaskStatus::kDone) && !m_moving &&
      m_config->bakpathstatus == code(SystemTaskStatus::kDone) && m_config->movepath.isEmpty() &&
      event.folder == m_config->backuppath) {
    step.repeat = true;
    return step;
  }
  step.freshMove = event.times <= 1;
  if (event.progress == 0) {
    m_moving = true;
    step.value = 0;
    step.showOverlay = true;
  } else if (event.progress <= 100) {
    m_moving = true;
    step.value = event.progress;
  }
  // Progress 100 with status 3 gives value 100 and End::kDone, and leaves no move running.
  // Statuses 0 to 2 leave the stored status alone.
  if (event.status == code(SystemTaskStatus::kFailed)) {
    m_config->bakpathstatus = code(SystemTaskStatus::kFailed);
    m_moving = false;
    step.end = BackupMoveStep::End::kFailed;
  } else if (event.status == code(SystemTaskStatus::kDone)) {
    m_config->bakpathstatus = code(SystemTaskStatus::kDone);
    m_config->backuppath = event.folder;
    m_config->movepath.clear();
    m_moving = false;
    step.end = BackupMoveStep::End::kDone;
  }
  return step;
}

// Returns the flag as it was before clearing, so a second drop in a row gives false.
bool BackupMoveState::channelDropped() {
  const bool paused = m_moving;
  m_moving = false;
  return paused;
}

bool BackupMoveState::statusQueried(SettingsStore* config, int status) {
  config->bakpathstatus = status;
  return resumable(config);
}

bool BackupMoveState::resumable(const SettingsStore* config) {
  return config->bakpathstatus == code(SystemTaskStatus::kInterrupted) ||
         config->bakpathstatus == code(SystemTaskStatus::kFailed);
}
