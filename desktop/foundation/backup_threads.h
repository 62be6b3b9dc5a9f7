// Requests about backing up: the backup root folder (read, set, record for later, move), the
// state of a move and its continuation, and the list of backup clients for the device filter.
// Frame, lifetime and threads: request_thread.h.
#ifndef DESKTOP_FOUNDATION_BACKUP_THREADS_H_
#define DESKTOP_FOUNDATION_BACKUP_THREADS_H_

#include <QVariant>

#include "desktop/foundation/request_thread.h"

// The sys method "backup" with `cmd` ("dir", "setdir", "chdir"); "path" only when not empty.
// Both answered folders come back with "/" separators and one trailing "/".
class BakUpDirThread : public RequestThread {
  Q_OBJECT

 public:
  BakUpDirThread(QString path, QString cmd, SettingsStore* config, ErrorHandle* errorHandle);
  ~BakUpDirThread() override;

 signals:
  void myfinished(QString path, QString oldpath);

 protected:
  void readAnswer(const QJsonObject& answer) override;
};

// The status of the backup root move task ("chdir_status").
class BakPathStatusThread : public RequestThread {
  Q_OBJECT

 public:
  BakPathStatusThread(SettingsStore* config, ErrorHandle* errorHandle);
  ~BakPathStatusThread() override;

 signals:
  void myfinished(int status);

 protected:
  void readAnswer(const QJsonObject& answer) override;
};

// Continues an interrupted move ("chdir_continue").
class ReBakPathMoveThread : public RequestThread {
  Q_OBJECT

 public:
  ReBakPathMoveThread(SettingsStore* config, ErrorHandle* errorHandle);
  ~ReBakPathMoveThread() override;

 signals:
  void myfinished();

 protected:
  void readAnswer(const QJsonObject&) override { emit myfinished(); }
};

// The backup clients as a VarnekPC::UuidnameInfoList: the "所有设备" entry first, then the
// server's clients in its order; a client its user removed carries " 已注销".
class BakUserListThread : public RequestThread {
  Q_OBJECT

 public:
  BakUserListThread(SettingsStore* config, ErrorHandle* errorHandle);
  ~BakUserListThread() override;

 signals:
  void myfinished(QVariant path);

 protected:
  qint64 replyLimit() const override { return kWholeListLimit; }
  void readAnswer(const QJsonObject& answer) override;
};

#endif  // DESKTOP_FOUNDATION_BACKUP_THREADS_H_
