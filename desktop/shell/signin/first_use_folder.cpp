/*
 * Leads from the setup page into the main window. If the backup folder is already known, finish
 * goes there directly; otherwise submit checks the folder locally and starts a worker thread,
 * whose signals come back to accepted or submitFailed. The finish button is disabled while the
 * worker runs, and both answers enable it again.
 */
#include "desktop/shell/signin/first_use_folder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/shell/settings/backup_folder_rules.h"
#include "desktop/shell/signin/login_host.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/widgets/smessage_box.h"

FirstUseFolder::FirstUseFolder(LoginWidget& window, LoginHost* host, SettingsStore* config,
                               ErrorHandle* errors)
    : QObject(&window), m_window(window), m_host(host), m_config(config), m_errors(errors) {}

void FirstUseFolder::tip(const QString& text) {
  SMessageBox::showMessage(&m_window, LoginWidget::tr("提示"), text, 0,
                           QStringLiteral(":/common/Common/tip.png"));
}

void FirstUseFolder::finish() {
  if (!m_config->backuppath.isEmpty()) {
    m_host->openPcBackupRoot();
    m_host->showWidgetFromLogin();
    m_window.reject();
    return;
  }
  m_submitted = true;
  const QString path = m_window.folderField()->text();
  // Only the last level; a folder that cannot be made is refused by the existence check.
  if (!path.isEmpty() && !QFileInfo::exists(path)) QDir().mkdir(path);
  submit(path);
}

// The question about a non-empty folder comes last, so it is asked only for a folder that passed
// the other checks.
void FirstUseFolder::submit(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) {
    tip(LoginWidget::tr("选择的文件夹不存在,请修改！"));
    return;
  }
  const QString refusal = backupFolderRefusal(path, QCoreApplication::applicationDirPath());
  if (!refusal.isEmpty()) {
    tip(refusal);
    return;
  }
  // Only answer 0 goes on; any other leaves the page as it was.
  if (backupFolderHasVisibleEntries(path) &&
      SMessageBox::showMessage(&m_window, LoginWidget::tr("提示"),
                               LoginWidget::tr("选择的备份目录非空，是否要选择此目录！"), 1,
                               QStringLiteral(":/common/Common/tip.png")) != 0) {
    return;
  }
  m_window.finishButton()->setEnabled(false);
  // The thread has no parent and deletes itself once finished. Both answers use this object as
  // receiver, so they run on the window thread and stop if it is destroyed.
  auto* thread = new BakUpDirThread(path, QStringLiteral("dir"), m_config, m_errors);
  connect(thread, &BakUpDirThread::myfinished, this, &FirstUseFolder::accepted);
  connect(thread, &BakUpDirThread::myerror, this,
          [this](int, const QString& msg) { submitFailed(msg); });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

// An empty path means there is no root yet: the setup page appears with the proposed folder
// instead of the main window.
void FirstUseFolder::accepted(const QString& path, const QString& tmppath) {
  m_window.finishButton()->setEnabled(true);
  if (path.isEmpty()) {
    m_window.pages()->setCurrentIndex(1);
    m_window.folderField()->setText(QDir::toNativeSeparators(LoginWidget::defaultBackupFolder()));
    m_config->starthidden = false;
    return;
  }
  m_window.announceBackupDir(path);
  // Stored before the host calls below; from here on, finish takes its direct way.
  m_config->backuppath = path;
  m_config->movepath = tmppath;
  qInfo() << "path" << path << "tmppath" << tmppath;
  m_host->OnUpdateBakpathUi();
  // While a move is under way, tmppath is not empty and is shown in place of path.
  m_window.folderField()->setText(tmppath.isEmpty() ? path : tmppath);
  if (m_submitted) {
    trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("move_dir"), 0, 1,
                    {{QStringLiteral("3"), LoginWidget::tr("修改备份目录")}});
  }
  // showWidgetFromLogin shows the tray icon when the program was started hidden.
  m_host->openPcBackupRoot();
  m_window.reject();
  m_host->showWidgetFromLogin();
}

// A hidden start gets no message box, but the setup page is prepared all the same.
void FirstUseFolder::queryFailed() {
  if (!m_config->starthidden) tip(LoginWidget::tr("请设置备份目录。"));
  m_window.pages()->setCurrentIndex(1);
  m_window.folderField()->setText(LoginWidget::defaultBackupFolder());
}

// The page stays open with the button enabled, so another folder can be tried.
void FirstUseFolder::submitFailed(const QString& msg) {
  m_window.finishButton()->setEnabled(true);
  tip(msg);
}
