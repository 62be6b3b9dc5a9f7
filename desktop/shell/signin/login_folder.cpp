// The backup folder section of the setup page and the owner's choice in the folder dialog; the
// checks, the submission and its answers are the folder room's (first_use_folder.cpp).
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_rules.h"
#include "desktop/shell/signin/first_use_folder.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/page_helpers.h"

using namespace signin_pages;

void LoginWidget::buildFolderSection(QVBoxLayout* layout, QWidget* page) {
  layout->addWidget(makeText("备份目录设置", 200, 25, true, page), 0, Qt::AlignLeft);
  layout->addWidget(
      makeText("从其他设备中备份的文件默认被放在以下位置，您也可以将其更改至其他位置。", 520, 20,
               false, page),
      0, Qt::AlignLeft);
  m_folderEdit = sized(new QLineEdit(page), 250, 25);
  m_folderEdit->setReadOnly(true);
  m_folderEdit->setEnabled(false);
  m_folderEdit->setFocusPolicy(Qt::NoFocus);
  m_folderEdit->setStyleSheet(
      QStringLiteral("QLineEdit{color: #838185;background: #1F1E21;border: 1px solid #131214;}"));
  m_folderButton = sized(new QPushButton(tr("修改"), page), 75, 25);
  connect(m_folderButton, &QPushButton::clicked, this, &LoginWidget::onPathClicked);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_folderEdit);
  row->addWidget(m_folderButton);
  row->addStretch();
  layout->addLayout(row);
  layout->addSpacing(5);
  layout->addWidget(makeText("当您更改至目标位置（目录/文件夹）后，为了确保您的数据的安全存储", 520,
                             20, false, page),
                    0, Qt::AlignLeft);
  layout->addWidget(
      makeText("（如：避免误操作删除等），该位置会被设为隐藏。", 520, 20, false, page), 0,
      Qt::AlignLeft);
}

QString LoginWidget::chooseBackupFolder() {
  QFileDialog dialog(this, QString(), QString(), QString());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

bool LoginWidget::folderOnUsbDrive(const QString& path) const { return isUsbDrive(path); }

void LoginWidget::onPathClicked() {
  const QString chosen = chooseBackupFolder();
  if (chosen.isEmpty()) return;
  if (folderOnUsbDrive(chosen)) {
    tip(tr("备份目录不能选择移动设备！"));
    return;
  }
  // Nothing is checked or sent before "完成".
  m_folderEdit->setText(QDir::toNativeSeparators(backupFolderForRoot(chosen)));
}

// The named slots of the folder section; the work is the folder room's.
void LoginWidget::onOverClicked() { m_folder->finish(); }

void LoginWidget::submitBackupFolder(const QString& path) { m_folder->submit(path); }

void LoginWidget::onBakUpDir(QString path, QString tmppath) { m_folder->accepted(path, tmppath); }

void LoginWidget::onBakUpDirFirstError(int, QString) { m_folder->queryFailed(); }

void LoginWidget::onBakUpDirError(int, QString msg) { m_folder->submitFailed(msg); }
