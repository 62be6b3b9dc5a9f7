/*
 * Runs the status query and the continue request on separate worker threads and takes their
 * answers back in slots. OnBakPathModifying raises queryingBackupStatus, and both status slots
 * lower it, so a failed query does not block later ones. Only a finished query can lead through
 * the question to continueMove.
 */
#include "desktop/shell/overlays/backup_move_check.h"

#include <QDebug>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/backup_move_state.h"
#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/smessage_box.h"

namespace {

const char kTip[] = ":/common/Common/tip.png";

}  // namespace

BackupMoveCheck::BackupMoveCheck(QWidget* window, SettingsStore* config, ErrorHandle* errors,
                                 QObject* parent)
    : QObject(parent), m_window(window), m_config(config), m_errors(errors) {}

void BackupMoveCheck::OnBakPathModifying() {
  if (queryingBackupStatus) return;
  queryingBackupStatus = true;
  auto* thread = new BakPathStatusThread(m_config, m_errors);
  connect(thread, &BakPathStatusThread::myfinished, this,
          &BackupMoveCheck::OnBakPathStatusFinished);
  connect(thread, &BakPathStatusThread::myerror, this, &BackupMoveCheck::OnBakPathStatusError);
  // No pointer to the worker is kept, so its own finished signal has to free it.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

void BackupMoveCheck::OnBakPathStatusError(int code, QString msg) {
  qInfo().noquote() << "bakpath status error" << code
                    << loggableAnswer(msg, knownSecrets(m_config));
  queryingBackupStatus = false;
}

void BackupMoveCheck::OnBakPathStatusFinished(int status) {
  if (BackupMoveState::statusQueried(m_config, status)) {
    const int answer =
        SMessageBox::showMessage(m_window, tr("提示"), tr("上次迁移过程被中断，是否继续迁移？"), 1,
                                 QLatin1String(kTip), QString());
    // Only 0, the confirming answer, continues; cancel (1) and a closed box (-1) both leave the
    // move as it is.
    if (answer == 0) continueMove();
  }
  // Lowered only after the box has returned, so a report arriving while the question is open
  // cannot start a second query and stack another question.
  queryingBackupStatus = false;
}

void BackupMoveCheck::continueMove() {
  auto* thread = new ReBakPathMoveThread(m_config, m_errors);
  connect(thread, &ReBakPathMoveThread::myfinished, this, &BackupMoveCheck::continueAccepted);
  // With this as context the lambda runs in the check's thread rather than the worker's, which
  // opening a message box requires.
  connect(thread, &ReBakPathMoveThread::myerror, this, [this](int, QString) {
    SMessageBox::showMessage(m_window, tr("提示"), tr("继续迁移备份目录失败。"), 0,
                             QLatin1String(kTip), QString());
    emit continueFailed();
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}
