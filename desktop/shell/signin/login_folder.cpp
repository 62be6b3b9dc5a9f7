// The owner's choice in the folder dialog of the setup page; the checks, the submission and its
// answers are the folder room's (first_use_folder.cpp).
#include <QDir>
#include <QLineEdit>

#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_rules.h"
#include "desktop/shell/signin/first_use_folder.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/widgets/local_chooser.h"

QString LoginWidget::chooseBackupFolder() {
  return chooseLocal(this, LocalChoice::kFolder).value(0);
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
  m_ui.folderEdit->setText(QDir::toNativeSeparators(backupFolderForRoot(chosen)));
}

// The named slots of the folder section; the work is the folder room's.
void LoginWidget::onOverClicked() { m_folder->finish(); }

void LoginWidget::submitBackupFolder(const QString& path) { m_folder->submit(path); }

void LoginWidget::onBakUpDir(QString path, QString tmppath) { m_folder->accepted(path, tmppath); }

void LoginWidget::onBakUpDirFirstError(int, QString) { m_folder->queryFailed(); }

void LoginWidget::onBakUpDirError(int, QString msg) { m_folder->submitFailed(msg); }
