// The backup-folder rows: choosing a new folder, "setdir", the move question and "chdir", and
// showing the current and the pending folder.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_rules.h"
#include "desktop/shell/settings/set_widget.h"

namespace {

constexpr int kInterruptedMove = -40121;
constexpr int kDiskFull = -42025;

QLabel* folderIcon(QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setPixmap(QPixmap(QStringLiteral(":/set/Set/bakdir_2x.png")));
  icon->setScaledContents(true);
  return icon;
}

QHBoxLayout* buttonRow(QVBoxLayout* layout, QPushButton* button) {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 25, 0);
  row->addStretch();
  row->addWidget(button);
  layout->addLayout(row);
  return row;
}

}  // namespace

void SetWidget::buildBackupRows(QVBoxLayout* layout) {
  auto* heading = new QLabel(tr("备份目录"), m_content);
  m_headings << heading;
  auto* description = new QLabel(tr("从客户端设备中备份的文件默认放在以下位置"), m_content);
  m_backupIcon = folderIcon(m_content);
  m_backupLabel = new QLabel(m_content);
  m_backupBtn = new QPushButton(tr("修改"), m_content);
  connect(m_backupBtn, &QPushButton::clicked, this, &SetWidget::OnBackupBtnClickedSlot);
  m_optionTexts << description << m_backupLabel << m_backupBtn;
  layout->addWidget(heading);
  layout->addWidget(description);
  auto* current = new QHBoxLayout;
  current->setSpacing(5);
  current->setContentsMargins(0, 0, 25, 0);
  current->addWidget(m_backupIcon);
  current->addWidget(m_backupLabel);
  current->addStretch();
  layout->addLayout(current);
  buttonRow(layout, m_backupBtn);

  m_oldBlock = new QWidget(m_content);
  auto* block = new QVBoxLayout(m_oldBlock);
  block->setSpacing(0);
  block->setContentsMargins(0, 0, 0, 0);
  m_oldTitle = new QLabel(tr("旧目录"), m_oldBlock);
  m_oldIcon = folderIcon(m_oldBlock);
  m_oldBackupLabel = new QLabel(m_oldBlock);
  m_moveBtn = new QPushButton(tr("迁移"), m_oldBlock);
  connect(m_moveBtn, &QPushButton::clicked, this, &SetWidget::OnBackupMoveBtnClickedSlot);
  m_optionTexts << m_oldTitle << m_oldBackupLabel << m_moveBtn;
  block->addWidget(m_oldTitle);
  auto* old = new QHBoxLayout;
  old->setSpacing(5);
  old->addWidget(m_oldIcon);
  old->addWidget(m_oldBackupLabel);
  old->addStretch();
  block->addLayout(old);
  buttonRow(block, m_moveBtn);
  block->addStretch();
  m_oldBlock->hide();
  layout->addWidget(m_oldBlock);
}

QString SetWidget::chooseBackupCandidate() {
  const QString backupPath = m_config->backuppath;
  if (!backupPath.isEmpty() && !m_config->movepath.isEmpty()) {
    message(tr("还没有迁移到新设置的备份目录，不能再设置新的备份目录。"));
    return QString();
  }
  QString candidate = QDir::fromNativeSeparators(m_host->chooseFolder(this, backupPath));
  if (candidate.isEmpty()) return QString();
  // An unknown current folder would be "contained" in every candidate.
  if (!backupPath.isEmpty() && candidate.contains(backupPath)) {
    message(tr("不能选择当前备份目录的子目录！"));
    return QString();
  }
  if (isUsbDrive(candidate)) {
    message(tr("不能选择移动设备上传！"));
    return QString();
  }
  if (!QFileInfo(candidate).isDir()) {
    message(tr("选择的文件夹不存在！"));
    return QString();
  }
  candidate = backupFolderForRoot(candidate);
  if (!QFileInfo::exists(candidate)) QDir().mkpath(candidate);
  auto comparable = [](const QString& p) {
    return QDir::toNativeSeparators(p.endsWith('/') || p.endsWith('\\') ? p : p + '/');
  };
  if (comparable(candidate) == comparable(backupPath)) {
    message(tr("选择的文件夹已经是备份文件夹！"));
    return QString();
  }
  const QString refusal = backupFolderRefusal(candidate, QCoreApplication::applicationDirPath());
  if (!refusal.isEmpty()) {
    message(refusal);
    return QString();
  }
  if (backupFolderHasVisibleEntries(candidate) &&
      !ask(tr("提示"), tr("选择的备份目录非空，是否要选择此目录！"))) {
    return QString();
  }
  return candidate;
}

void SetWidget::OnBackupBtnClickedSlot() {
  const QString candidate = chooseBackupCandidate();
  if (candidate.isEmpty()) return;
  m_backupBtn->setEnabled(false);
  m_requests->setBackupDir(this, candidate);
}

void SetWidget::onBakUpDir(QString path, QString tmppath) {
  m_backupBtn->setEnabled(true);
  m_config->backuppath = path;
  m_config->movepath = tmppath;
  m_backupLabel->setText(QDir::toNativeSeparators(tmppath));
  m_oldBackupLabel->setText(QDir::toNativeSeparators(path));
  m_oldBlock->show();
  update();
  m_moveBtn->click();
}

void SetWidget::onBakUpDirError(int, QString msg) {
  m_backupBtn->setEnabled(true);
  message(tr("设置备份目录失败：") + msg);
}

void SetWidget::OnBackupMoveBtnClickedSlot() {
  if (!m_host->isEventChannelConnected()) {
    message(tr("和服务器连接异常，请检查连接后再迁移。"));
    return;
  }
  if (!ask(tr("旧目录迁移"),
           tr("备份目录已更改，是否将备份目录下的文件一起迁移到新目录下？（迁移过程中无法进行任何"
              "操作）"))) {
    message(tr("在迁移完成前还会继续使用旧目录进行备份。"));
    return;
  }
  if (!m_host->isWebSocketOpen()) m_host->reopenWebSocket();
  if (m_config->bakpathstatus == -1 || m_config->bakpathstatus == -2) {
    m_requests->continueBackupMove(this);
    return;
  }
  m_requests->moveBackupDir(this, m_config->movepath);
}

void SetWidget::onReBakPathMoveError(int code, QString) {
  message(code == kDiskFull ? tr("继续迁移备份目录失败,磁盘空间不足")
                            : tr("继续迁移备份目录失败。"));
}

void SetWidget::onTmpBakUpDir(QString, QString) {}

void SetWidget::onTmpBakUpDirError(int code, QString) {
  if (code == kInterruptedMove) {
    m_host->OnBakPathModifying();
    return;
  }
  message(tr("迁移备份目录失败。"));
}

void SetWidget::OnMoveBackPathOver() {
  emit OnChangeBackupDir(m_config->backuppath);
  trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("move_dir"), 0, 1,
                  {{QStringLiteral("3"), tr("迁移备份目录")}});
  message(tr("备份目录迁移成功。"));
  OnUpdateBakpathUi();
}

void SetWidget::OnUpdateBakpathUi() {
  if (m_config->movepath.isEmpty()) {
    m_backupLabel->setText(QDir::toNativeSeparators(m_config->backuppath));
    m_oldBackupLabel->clear();
    m_oldBlock->hide();
    m_content->setMinimumHeight(static_cast<int>((600 - 65) * m_scale));
    return;
  }
  m_backupLabel->setText(QDir::toNativeSeparators(m_config->movepath));
  m_oldBackupLabel->setText(QDir::toNativeSeparators(m_config->backuppath));
  m_oldBlock->show();
  m_scrollArea->raise();
  m_scrollArea->update();
  m_content->setMinimumHeight(static_cast<int>(600 * m_scale));
}
