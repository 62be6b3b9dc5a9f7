// The one interpreter of answers whose "result" is false, shared by every thread.
#ifndef DESKTOP_FOUNDATION_ERROR_HANDLE_H_
#define DESKTOP_FOUNDATION_ERROR_HANDLE_H_

#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

// Made by the program's entry on the window thread and passed down. Calls run one at a time;
// the signals are emitted under the lock, so receivers on the window thread get them queued
// from a worker thread and directly from the window thread. The lock is recursive, so a direct
// slot that calls handleServerError again does not deadlock.
class ErrorHandle : public QObject {
  Q_OBJECT

 public:
  explicit ErrorHandle(QObject* parent = nullptr);

  // Reads "error"."code" and "error"."msg" of `reply` (text up to its first zero byte, JSON).
  // `code` keeps the caller's value unless the answer carries a number or a text (a text
  // without a number gives 0; a number outside 32 bits keeps the caller's value). `msg` is the
  // server's message, or "磁盘空间不足" for -42025.
  void handleServerError(QByteArray reply, int& code, QString& msg);

 signals:
  void tokentimeout();      // code -40001: the session is no longer valid
  void bakpathmodifying();  // code -40120: the backup root folder is being moved

 private:
  QRecursiveMutex m_mutex;
};

#endif  // DESKTOP_FOUNDATION_ERROR_HANDLE_H_
