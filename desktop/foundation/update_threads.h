// The update library's worker threads: the frame only. The shell subclasses each and fills
// work() (the library's parameters, the check, the download, the package's MD5); run() calls it.
// A subclass must call wait() in its own destructor, since the base destructor runs after the
// subclass's work() is gone.
//
// Download progress reaches the current download thread through currentDownloadThread(): the
// shell's update callback, on the thread that runs the library's download, calls its
// reportProgress.
#ifndef DESKTOP_FOUNDATION_UPDATE_THREADS_H_
#define DESKTOP_FOUNDATION_UPDATE_THREADS_H_

#include <QString>
#include <QThread>

// Keys of the update library's event texts as the desktop reads them ("verison" is the
// library's own spelling).
namespace updatekeys {
inline constexpr char kVersion[] = "verison";
inline constexpr char kDescription[] = "des";
inline constexpr char kUpdateStatus[] = "updateStatus";
inline constexpr char kForce[] = "force";
inline constexpr char kFilePath[] = "filepath";
inline constexpr char kStatus[] = "status";
inline constexpr char kComplete[] = "complete";
inline constexpr char kTotal[] = "total";
}  // namespace updatekeys

class AppUpdateThread : public QThread {
  Q_OBJECT

 public:
  AppUpdateThread();
  ~AppUpdateThread() override;

  // Emit myforce and myfinished; called by work() on the worker thread, so the window's
  // receivers get them queued.
  void announceForce(const QString& ver, const QString& path) { emit myforce(ver, path); }
  void announceFinished(const QString& ver, const QString& path) { emit myfinished(ver, path); }

 signals:
  void myfinished(QString ver, QString path);
  void myerror(QString msg);
  void myvalue(int value);
  void myforce(QString ver, QString path);

 protected:
  void run() override;
  virtual void work() {}
};

// Checks again without initialising the library anew; the same four signals.
class AppUpdateThread2 : public QThread {
  Q_OBJECT

 public:
  AppUpdateThread2();
  ~AppUpdateThread2() override;

  // As AppUpdateThread's.
  void announceForce(const QString& ver, const QString& path) { emit myforce(ver, path); }
  void announceFinished(const QString& ver, const QString& path) { emit myfinished(ver, path); }

 signals:
  void myfinished(QString ver, QString path);
  void myerror(QString msg);
  void myvalue(int value);
  void myforce(QString ver, QString path);

 protected:
  void run() override;
  virtual void work() {}
};

// The constructor makes the new object the current download thread (the latest wins). The slot
// is cleared when its run() ends, or when it is destroyed unrun, but only while it still names
// this object, so a newer download thread keeps it.
class AppDownloadThread : public QThread {
  Q_OBJECT

 public:
  AppDownloadThread();
  ~AppDownloadThread() override;

  // Emits myvalue; called by the update callback on the library's download thread, so the
  // window's receivers get it queued.
  void reportProgress(int percent) { emit myvalue(percent); }

 signals:
  void myfinished();
  void myerror();
  void myfileerror();
  void myvalue(int value);

 protected:
  void run() override;
  virtual void work() {}

 private:
  void leaveSlot();
};

// The current download thread, or null; safe from any thread.
AppDownloadThread* currentDownloadThread();

#endif  // DESKTOP_FOUNDATION_UPDATE_THREADS_H_
