// The bodies of the update threads: the start-up check (initialise, check, silent download),
// the later checks, and the dialog's download. Each object runs once and holds the library
// until it is deleted; its signals reach the window thread queued.
#ifndef DESKTOP_SHELL_UPDATE_UPDATE_CHECK_THREADS_H_
#define DESKTOP_SHELL_UPDATE_UPDATE_CHECK_THREADS_H_

#include <memory>

#include "desktop/foundation/update_threads.h"

class UpdateLibrary;

// Makes the package folder, initialises the library with `params` (logged, result not
// examined), then runs the check steps. Empty `params` (a refused host): no initialise and no
// check.
class UpdateCheckThread : public AppUpdateThread {
  Q_OBJECT
 public:
  UpdateCheckThread(std::shared_ptr<UpdateLibrary> library, QByteArray params);
  ~UpdateCheckThread() override;

 signals:
  // The library's answer to the check, as the about page reads it (emitted on the worker).
  void answered(int result, bool hasText, QString text);

 protected:
  void work() override;

 private:
  std::shared_ptr<UpdateLibrary> m_library;
  QByteArray m_params;
};

// The check steps alone, on the parameters of an earlier initialise.
class UpdateRecheckThread : public AppUpdateThread2 {
  Q_OBJECT
 public:
  explicit UpdateRecheckThread(std::shared_ptr<UpdateLibrary> library);
  ~UpdateRecheckThread() override;

 signals:
  void answered(int result, bool hasText, QString text);

 protected:
  void work() override;

 private:
  std::shared_ptr<UpdateLibrary> m_library;
};

// The about page's check: the library's answer as it is, for the window thread to read. Enlisted
// with the program's workers from its making, so the program's end waits for it no longer than
// for any worker (the library's wait for a silent host cannot be cut short).
class UpdateCheckNowThread : public QThread {
  Q_OBJECT
 public:
  explicit UpdateCheckNowThread(std::shared_ptr<UpdateLibrary> library);
  ~UpdateCheckNowThread() override;

 signals:
  // Emitted on the worker as the check ends: the window's receivers get it queued.
  void checked(int result, bool hasText, QString text);

 protected:
  void run() override;

 private:
  std::shared_ptr<UpdateLibrary> m_library;
};

// Downloads what the last check selected and verifies `packagePath` (the check's own file,
// never another file of the folder): myfinished when it passes, myfileerror when it fails or is
// missing, myerror when the download failed.
class PackageDownloadThread : public AppDownloadThread {
  Q_OBJECT
 public:
  PackageDownloadThread(std::shared_ptr<UpdateLibrary> library, QString packagePath);
  ~PackageDownloadThread() override;

 protected:
  void work() override;

 private:
  std::shared_ptr<UpdateLibrary> m_library;
  QString m_packagePath;
};

#endif  // DESKTOP_SHELL_UPDATE_UPDATE_CHECK_THREADS_H_
