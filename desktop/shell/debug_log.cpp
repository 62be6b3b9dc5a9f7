#include "desktop/shell/debug_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Process-wide: Qt's message handler is a C callback without a context pointer, called from
// every thread.
QMutex& logMutex() {
  static QMutex mutex;
  return mutex;
}

QString& folderPath() {  // guarded by logMutex()
  static QString folder;
  return folder;
}

// The handler the log replaced, put back when it goes. Set and read on the window thread.
QtMessageHandler& replacedHandler() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

// Where the console's warnings go: the handler before the quiet one (Qt's own, to stderr).
QtMessageHandler& consoleHandler() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void quietConsoleHandler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (QtMessageHandler next = consoleHandler()) next(type, context, message);
}

QString recordText(QtMsgType type, const QString& message) {
  switch (type) {
    case QtDebugMsg:
      return QStringLiteral("Debug: %1").arg(message);
    case QtWarningMsg:
      return QStringLiteral("Warning: %1").arg(message);
    case QtCriticalMsg:
      return QStringLiteral("Critical: %1").arg(message);
    default:
      return message;
  }
}

// The folder must be a real folder: a symlink planted in its place is not followed.
bool ensureFolder(const QByteArray& folder) {
  struct stat st;
  if (lstat(folder.constData(), &st) == 0) return S_ISDIR(st.st_mode);
  return mkdir(folder.constData(), 0700) == 0;
}

int openLog(const QByteArray& path) {
  return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Deletes the first entry by name when the folder holds too many. Only a file or a link is
// unlinked: a folder stays, and a link's target is never touched.
void trimFolder(const QString& folder) {
  const QStringList entries =
      QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable |
                                 QDir::Writable | QDir::Hidden | QDir::System,
                             QDir::Name);
  if (entries.size() > kDebugLogEntries)
    ::unlink(QFile::encodeName(folder + "/" + entries.first()).constData());
}

// Renames a full "debug.log" aside. An existing target is never replaced: the log then goes on
// in "debug.log" and the next message tries again.
void rotate(const QString& folder, const QByteArray& logPath) {
  const QString name =
      "log" + QDateTime::currentDateTime().toString("yyyy-MM-dd hh-mm-ss") + ".log";
  const QByteArray target = QFile::encodeName(folder + "/" + name);
  if (renameat2(AT_FDCWD, logPath.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
    trimFolder(folder);
}

void writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;
    data += n;
    left -= n;
  }
}

}  // namespace

void debugLogHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  QMutexLocker lock(&logMutex());
  if (type == QtFatalMsg) abort();
  const QString record = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz") + " " +
                         recordText(type, message) + "\r\n";
  const QString folder = folderPath();
  if (folder.isEmpty()) return;
  const QByteArray folderBytes = QFile::encodeName(folder);
  if (!ensureFolder(folderBytes)) return;
  const QByteArray logPath = QFile::encodeName(folder + "/debug.log");
  int fd = openLog(logPath);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size >= kDebugLogLimit) {
    ::close(fd);
    rotate(folder, logPath);
    fd = openLog(logPath);
    if (fd < 0) return;
  }
  // The stream's own line end follows the record's "\r\n".
  writeAll(fd, record.toLocal8Bit() + "\n");
  ::close(fd);
}

void installDebugLog(const QString& productFolder) {
  {
    QMutexLocker lock(&logMutex());
    folderPath() = productFolder.isEmpty() ? QString() : productFolder + "/debugs";
    if (!folderPath().isEmpty()) ensureFolder(QFile::encodeName(folderPath()));
  }
  const QtMessageHandler previous = qInstallMessageHandler(debugLogHandler);
  if (previous != debugLogHandler) replacedHandler() = previous;
}

void uninstallDebugLog() {
  qInstallMessageHandler(replacedHandler());
  replacedHandler() = nullptr;
}

void quietConsoleDebug() {
  const QtMessageHandler previous = qInstallMessageHandler(quietConsoleHandler);
  if (previous != quietConsoleHandler) consoleHandler() = previous;
}
