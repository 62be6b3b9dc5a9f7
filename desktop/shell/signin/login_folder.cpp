// The backup folder of the setup page: the proposal, the owner's choice, the local checks, the
// "dir" submission and the way into the main window once the server has a root.
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_rules.h"
#include "desktop/shell/signin/login_host.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/page_helpers.h"
#include "desktop/widgets/smessage_box.h"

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

void LoginWidget::onOverClicked() {
  if (!m_config->backuppath.isEmpty()) {
    m_host->openPcBackupRoot();
    m_host->showWidgetFromLogin();
    reject();
    return;
  }
  m_folderSubmitted = true;
  const QString path = m_folderEdit->text();
  // Only the last level; a folder that cannot be made is refused by the existence check.
  if (!path.isEmpty() && !QFileInfo::exists(path)) QDir().mkdir(path);
  submitBackupFolder(path);
}

void LoginWidget::submitBackupFolder(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) {
    tip(tr("选择的文件夹不存在,请修改！"));
    return;
  }
  const QString refusal = backupFolderRefusal(path, QCoreApplication::applicationDirPath());
  if (!refusal.isEmpty()) {
    tip(refusal);
    return;
  }
  if (backupFolderHasVisibleEntries(path) &&
      SMessageBox::showMessage(this, tr("提示"), tr("选择的备份目录非空，是否要选择此目录！"), 1,
                               QStringLiteral(":/common/Common/tip.png")) != 0) {
    return;
  }
  m_finishButton->setEnabled(false);
  auto* thread = new BakUpDirThread(path, QStringLiteral("dir"), m_config, m_services.errorHandle);
  connect(thread, &BakUpDirThread::myfinished, this, &LoginWidget::onBakUpDir);
  connect(thread, &BakUpDirThread::myerror, this, &LoginWidget::onBakUpDirError);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void LoginWidget::onBakUpDir(QString path, QString tmppath) {
  m_finishButton->setEnabled(true);
  if (path.isEmpty()) {
    m_stack->setCurrentIndex(1);
    m_folderEdit->setText(QDir::toNativeSeparators(defaultBackupFolder()));
    m_config->starthidden = false;
    return;
  }
  emit OnChangeBackupDir(path);
  m_config->backuppath = path;
  m_config->movepath = tmppath;
  qInfo() << "path" << path << "tmppath" << tmppath;
  m_host->OnUpdateBakpathUi();
  m_folderEdit->setText(tmppath.isEmpty() ? path : tmppath);
  if (m_folderSubmitted) {
    trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("move_dir"), 0, 1,
                    {{QStringLiteral("3"), tr("修改备份目录")}});
  }
  // showWidgetFromLogin shows the tray icon when the program was started hidden.
  m_host->openPcBackupRoot();
  reject();
  m_host->showWidgetFromLogin();
}

void LoginWidget::onBakUpDirFirstError(int, QString) {
  if (!m_config->starthidden) tip(tr("请设置备份目录。"));
  m_stack->setCurrentIndex(1);
  m_folderEdit->setText(defaultBackupFolder());
}

void LoginWidget::onBakUpDirError(int, QString msg) {
  m_finishButton->setEnabled(true);
  tip(msg);
}
