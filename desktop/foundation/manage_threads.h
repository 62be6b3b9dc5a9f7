// Requests that change or inspect entries: sharing folders and files of the PC, the attributes
// of a file or folder, renaming, and removing backed-up files with their index rows.
// Frame, lifetime and threads: request_thread.h.
#ifndef DESKTOP_FOUNDATION_MANAGE_THREADS_H_
#define DESKTOP_FOUNDATION_MANAGE_THREADS_H_

#include <QStringList>

#include "desktop/foundation/request_thread.h"

// The sys method "share" with "add" or "del" over `paths`; "name" only with "add". A path the
// server already shares (-40005) counts as done.
class OperateShareListThread : public RequestThread {
  Q_OBJECT

 public:
  OperateShareListThread(QString cmd, QStringList paths, QString name, SettingsStore* config,
                         ErrorHandle* errorHandle);
  ~OperateShareListThread() override;

 signals:
  void myfinished(bool bo);

 protected:
  void readAnswer(const QJsonObject&) override { emit myfinished(true); }
  void serverError(int code, const QString& msg) override;
};

// Shared by the two attribute requests: "manage" "attributes" of `path`, 60 s, the answer parsed
// as it came.
class AttributesRequest : public RequestThread {
  Q_OBJECT

 protected:
  AttributesRequest(const QString& path, SettingsStore* config, ErrorHandle* errorHandle,
                    RequestHeadings headings, const char* emptyText, bool translateEmpty = true);
  int timeoutSeconds() const override { return 60; }
  bool convertsText() const override { return false; }
};

// The entry's path and name as the server reports them.
class FileAttributesThread : public AttributesRequest {
  Q_OBJECT

 public:
  FileAttributesThread(QString path, SettingsStore* config, ErrorHandle* errorHandle);
  ~FileAttributesThread() override;

 signals:
  void myfinished(QString path, QString name);

 protected:
  void readAnswer(const QJsonObject& answer) override;
};

// A folder's total size in bytes and the numbers of folders and files beneath it.
class GetDirAttributes : public AttributesRequest {
  Q_OBJECT

 public:
  GetDirAttributes(QString path, SettingsStore* config, ErrorHandle* errorHandle);
  ~GetDirAttributes() override;

 signals:
  void myfinished(double size, int dirs, int files);

 protected:
  void readAnswer(const QJsonObject& answer) override;
};

// Renames one entry; an empty `newname` lets the server pick a free name.
class RenameThread : public RequestThread {
  Q_OBJECT

 public:
  RenameThread(QString path, QString newname, SettingsStore* config, ErrorHandle* errorHandle);
  ~RenameThread() override;

 signals:
  void myfinished();

 protected:
  int timeoutSeconds() const override { return 60; }
  bool convertsText() const override { return false; }
  void readAnswer(const QJsonObject&) override { emit myfinished(); }
};

// Removes backed-up files with their index rows ("manage" "delete" over `paths`).
class DelBackupFile : public RequestThread {
  Q_OBJECT

 public:
  DelBackupFile(QStringList paths, SettingsStore* config, ErrorHandle* errorHandle);
  ~DelBackupFile() override;

 signals:
  void myfinished();

 protected:
  void readAnswer(const QJsonObject&) override { emit myfinished(); }
};

#endif  // DESKTOP_FOUNDATION_MANAGE_THREADS_H_
