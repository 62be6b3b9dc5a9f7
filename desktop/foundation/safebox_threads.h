// Opening a safebox file on the PC: the server decrypts a copy into the program's private
// "safebox" folder in the background (its progress arrives as file/decrypt events), and
// ClearTempThread removes those copies again.
#ifndef DESKTOP_FOUNDATION_SAFEBOX_THREADS_H_
#define DESKTOP_FOUNDATION_SAFEBOX_THREADS_H_

#include <QThread>

#include "desktop/foundation/request_thread.h"

// "<product folder>/safebox", or an empty text when the product folder was refused.
QString safeboxCopyFolder();

// Asks the server to decrypt `path` (a safebox file) into `todir`, which the caller made. The
// request is built in run() from the values copied here. A transfer failure carries libcurl's
// own description; an empty answer goes through the server-error path (code 0, "").
class OpenSafeBoxFile : public RequestThread {
  Q_OBJECT

 public:
  OpenSafeBoxFile(QString path, QString todir, SettingsStore* config, ErrorHandle* errorHandle);
  ~OpenSafeBoxFile() override;

 signals:
  void myfinished(QString pid);

 protected:
  void prepareRequest() override;
  bool convertsText() const override { return false; }
  QString transportText(int curlcode) const override;
  void readAnswer(const QJsonObject& answer) override;

 private:
  QString m_path;
  QString m_todir;
};

// Removes the safebox copy folder with everything in it. Links are removed, never followed;
// what cannot be removed (a copy still open elsewhere) stays. Reports nothing.
class ClearTempThread : public QThread {
  Q_OBJECT

 public:
  ClearTempThread() = default;
  ~ClearTempThread() override;

 protected:
  void run() override;
};

#endif  // DESKTOP_FOUNDATION_SAFEBOX_THREADS_H_
