// The backup-folder rows: "setdir" and showing the current and the pending folder. The checks
// of a new folder and the move question are the move room's (backup_folder_move.cpp).
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_move.h"
#include "desktop/shell/settings/set_widget.h"

namespace {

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

void SetWidget::OnBackupBtnClickedSlot() {
  const QString candidate = m_folderMove->chooseCandidate();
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

void SetWidget::OnBackupMoveBtnClickedSlot() { m_folderMove->startMove(); }

void SetWidget::onReBakPathMoveError(int code, QString) { m_folderMove->continueFailed(code); }

void SetWidget::onTmpBakUpDir(QString, QString) {}

void SetWidget::onTmpBakUpDirError(int code, QString) { m_folderMove->moveFailed(code); }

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
