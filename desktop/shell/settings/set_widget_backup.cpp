// The backup-folder rows: "setdir" and showing the current and the pending folder. The checks
// of a new folder and the move question are the move room's (backup_folder_move.cpp).
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_move.h"
#include "desktop/shell/settings/set_widget.h"

// Carries the backup-folder choice from the click to the end of the move. A chosen folder goes out
// as a request with this panel as receiver, and the answer comes back in onBakUpDir or
// onBakUpDirError. Two config fields hold the state between calls: backuppath is the folder in
// use, movepath the one still waiting for its files, empty when no move is pending. The rows are
// drawn from these two, each path elided in the middle to its label's width with the whole path in
// the tooltip.
void SetWidget::showFolder(QLabel* label, const QString& path) {
  const QString shown = QDir::toNativeSeparators(path);
  label->setToolTip(shown);
  label->setText(elidedText(shown, label->width(), label->font(), Qt::ElideMiddle));
}

void SetWidget::OnBackupBtnClickedSlot() {
  const QString candidate = m_folderMove->chooseCandidate();
  if (candidate.isEmpty()) return;
  // Keeps a second choice out while the request is under way; both answers enable the button
  // again.
  m_options.backupBtn->setEnabled(false);
  m_requests->setBackupDir(this, candidate);
}

void SetWidget::onBakUpDir(QString path, QString tmppath) {
  m_options.backupBtn->setEnabled(true);
  m_config->backuppath = path;
  m_config->movepath = tmppath;
  showFolder(m_options.backupLabel, tmppath);
  showFolder(m_options.oldBackupLabel, path);
  m_options.oldBlock->show();
  update();
  // Must come last: the move takes its folder from movepath, which is set above.
  m_options.moveBtn->click();
}

void SetWidget::onBakUpDirError(int, QString msg) {
  m_options.backupBtn->setEnabled(true);
  message(tr("设置备份目录失败：") + msg);
}

void SetWidget::OnBackupMoveBtnClickedSlot() { m_folderMove->startMove(); }

void SetWidget::onReBakPathMoveError(int code, QString) { m_folderMove->continueFailed(code); }

void SetWidget::onTmpBakUpDir(QString, QString) {}

void SetWidget::onTmpBakUpDirError(int code, QString) { m_folderMove->moveFailed(code); }

// Needs the finished state in the config first: the signal passes on backuppath, and the old row
// goes away only when movepath is empty.
void SetWidget::OnMoveBackPathOver() {
  emit OnChangeBackupDir(m_config->backuppath);
  trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("move_dir"), 0, 1,
                  {{QStringLiteral("3"), tr("迁移备份目录")}});
  message(tr("备份目录迁移成功。"));
  OnUpdateBakpathUi();
}

void SetWidget::OnUpdateBakpathUi() {
  if (m_config->movepath.isEmpty()) {
    showFolder(m_options.backupLabel, m_config->backuppath);
    showFolder(m_options.oldBackupLabel, QString());
    m_options.oldBlock->hide();
    // Without the old-folder block the content is 65 units shorter: 535 at scale 1, 1070 at scale
    // 2.
    m_options.content->setMinimumHeight(static_cast<int>((600 - 65) * m_scale));
    return;
  }
  showFolder(m_options.backupLabel, m_config->movepath);
  showFolder(m_options.oldBackupLabel, m_config->backuppath);
  m_options.oldBlock->show();
  m_options.scrollArea->raise();
  m_options.scrollArea->update();
  m_options.content->setMinimumHeight(static_cast<int>(600 * m_scale));
}
