// The check for an interrupted backup-folder move: asks the server for the move's status and,
// when the last move was cut off or failed, offers to continue it. The main window owns one,
// calls `OnBakPathModifying` 2000 ms after it showed itself from the sign-in (not when started
// hidden) and connects the error interpreter's bakpathmodifying() to it. The resumed move then
// reports through the event channel. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_BACKUP_MOVE_CHECK_H_
#define DESKTOP_SHELL_OVERLAYS_BACKUP_MOVE_CHECK_H_

#include <QObject>
#include <QString>

class ErrorHandle;
class QWidget;
class SettingsStore;

class BackupMoveCheck : public QObject {
  Q_OBJECT

 public:
  // `window` is the parent of the question and the failure notice; all must outlive the check.
  BackupMoveCheck(QWidget* window, SettingsStore* config, ErrorHandle* errors,
                  QObject* parent = nullptr);

  // One status query at a time.
  bool queryingBackupStatus = false;

 signals:
  // The continue request was sent and accepted / refused (after its notice).
  void continueAccepted();
  void continueFailed();

 public slots:
  void OnBakPathModifying();
  void OnBakPathStatusFinished(int status);
  void OnBakPathStatusError(int code, QString msg);

 private:
  void continueMove();

  QWidget* m_window;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
};

#endif  // DESKTOP_SHELL_OVERLAYS_BACKUP_MOVE_CHECK_H_
