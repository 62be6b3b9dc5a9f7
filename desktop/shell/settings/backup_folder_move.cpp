/*
 * Screens a newly chosen backup folder and starts or resumes the move to it. chooseCandidate()
 * only returns the folder and leaves the settings as they are; startMove() later takes the target
 * from `movepath`. While both `backuppath` and `movepath` are set a move is pending, and no
 * further folder can be chosen. Failures come back through continueFailed() and moveFailed().
 */
#include "desktop/shell/settings/backup_folder_move.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "desktop/foundation/backup_move_state.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_rules.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/widgets/smessage_box.h"

namespace {

constexpr int kInterruptedMove = -40121;
constexpr int kDiskFull = -42025;
const char kMoveTipIcon[] = ":/common/Common/tip.png";

}  // namespace

BackupFolderMove::BackupFolderMove(SetWidget& panel, SettingsHost* host, SettingsRequests* requests,
                                   SettingsStore* config)
    : m_panel(panel), m_host(host), m_requests(requests), m_config(config) {}

void BackupFolderMove::message(const QString& text) {
  SMessageBox::showMessage(&m_panel, SetWidget::tr("提示"), text, 0,
                           QString::fromLatin1(kMoveTipIcon));
}

// Message type 1 puts a question, and a result of 0 counts as yes; any other result is a no.
bool BackupFolderMove::ask(const QString& title, const QString& text) {
  return SMessageBox::showMessage(&m_panel, title, text, 1, QString::fromLatin1(kMoveTipIcon)) == 0;
}

QString BackupFolderMove::chooseCandidate() {
  const QString backupPath = m_config->backuppath;
  if (!backupPath.isEmpty() && !m_config->movepath.isEmpty()) {
    message(SetWidget::tr("还没有迁移到新设置的备份目录，不能再设置新的备份目录。"));
    return QString();
  }
  QString candidate = QDir::fromNativeSeparators(m_host->chooseFolder(&m_panel, backupPath));
  if (candidate.isEmpty()) return QString();
  // An unknown current folder would be "contained" in every candidate.
  if (!backupPath.isEmpty() && candidate.contains(backupPath)) {
    message(SetWidget::tr("不能选择当前备份目录的子目录！"));
    return QString();
  }
  if (isUsbDrive(candidate)) {
    message(SetWidget::tr("不能选择移动设备上传！"));
    return QString();
  }
  if (!QFileInfo(candidate).isDir()) {
    message(SetWidget::tr("选择的文件夹不存在！"));
    return QString();
  }
  // Replaces a file system root by a folder below it, so "/" becomes "/Tessaly". The checks from
  // here on, and the creation, must use this final path and not the one picked.
  candidate = backupFolderForRoot(candidate);
  if (!QFileInfo::exists(candidate)) QDir().mkpath(candidate);
  // Ends both sides in a separator, so "/data/backup" and "/data/backup/" count as the same
  // folder.
  auto comparable = [](const QString& p) {
    return QDir::toNativeSeparators(p.endsWith('/') || p.endsWith('\\') ? p : p + '/');
  };
  if (comparable(candidate) == comparable(backupPath)) {
    message(SetWidget::tr("选择的文件夹已经是备份文件夹！"));
    return QString();
  }
  const QString refusal = backupFolderRefusal(candidate, QCoreApplication::applicationDirPath());
  if (!refusal.isEmpty()) {
    message(refusal);
    return QString();
  }
  // Asked last, so the owner is not questioned about a folder that a firm rule refuses anyway.
  if (backupFolderHasVisibleEntries(candidate) &&
      !ask(SetWidget::tr("提示"), SetWidget::tr("选择的备份目录非空，是否要选择此目录！"))) {
    return QString();
  }
  return candidate;
}

// Checks the event channel before asking, so consent is not sought for a move that cannot start.
// Declining changes no setting: `movepath` stays, and the button can be used again later.
void BackupFolderMove::startMove() {
  if (!m_host->isEventChannelConnected()) {
    message(SetWidget::tr("和服务器连接异常，请检查连接后再迁移。"));
    return;
  }
  if (!ask(SetWidget::tr("旧目录迁移"),
           SetWidget::tr(
               "备份目录已更改，是否将备份目录下的文件一起迁移到新目录下？（迁移过程中无法进行任何"
               "操作）"))) {
    message(SetWidget::tr("在迁移完成前还会继续使用旧目录进行备份。"));
    return;
  }
  if (!m_host->isWebSocketOpen()) m_host->reopenWebSocket();
  // A move already under way is continued instead of being requested anew from `movepath`.
  if (BackupMoveState::resumable(m_config)) {
    m_requests->continueBackupMove(&m_panel);
    return;
  }
  m_requests->moveBackupDir(&m_panel, m_config->movepath);
}

void BackupFolderMove::continueFailed(int code) {
  message(code == kDiskFull ? SetWidget::tr("继续迁移备份目录失败,磁盘空间不足")
                            : SetWidget::tr("继续迁移备份目录失败。"));
}

void BackupFolderMove::moveFailed(int code) {
  // Returns without a message, because the host's check takes over from here.
  if (code == kInterruptedMove) {
    m_host->OnBakPathModifying();
    return;
  }
  message(SetWidget::tr("迁移备份目录失败。"));
}
