#include "desktop/foundation/single_application.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <cerrno>
#include <csignal>
#include <limits>
#include <memory>

#include "desktop/foundation/product_folder.h"

namespace {
// A message is its length (4 bytes, big-endian) and its UTF-8 bytes; the first copy answers one
// receipt byte once it has taken the whole message, followed by its answer framed the same way.
// A longer text is cut by its writer and refused by its reader: the peer is our own program,
// one short text.
constexpr qint64 kMaxMessage = 4096;
constexpr int kHeadBytes = 4;
constexpr char kReceipt = 0x06;
// A peer that has not sent a whole message by then is dropped.
constexpr int kReadTimeoutMs = 10000;
// Between two tries of a sender, while its time limit lasts.
constexpr int kRetryGapMs = 100;

QByteArray frameOf(const QString& message) {
  const QByteArray text = message.toUtf8().left(int(kMaxMessage));
  QByteArray frame(kHeadBytes, '\0');
  qToBigEndian<quint32>(quint32(text.size()), frame.data());
  return frame + text;
}

int remainingMs(const QDeadlineTimer& deadline) {
  return int(qMin<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()));
}

bool fitsSocketAddress(const QString& path) {
  return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

// Beside the lock, unless that path is too long for a socket address: then in the session's
// private runtime folder, named after the lock's folder so that each folder keeps its own, or,
// without one, beside the lock through this process's descriptor of its folder.
QString socketPathFor(const QString& dir, const QString& id, int dirFd) {
  const QString beside = dir + "/" + id + ".sock";
  if (fitsSocketAddress(beside)) return beside;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime.startsWith('/') && stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == getuid() && (st.st_mode & 077) == 0) {
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(dir), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    const QString there = QFile::decodeName(runtime) + "/" + id + "-" + hash + ".sock";
    if (fitsSocketAddress(there)) return there;
  }
  if (dirFd >= 0) return QStringLiteral("/proc/self/fd/%1/%2.sock").arg(dirFd).arg(id);
  return beside;
}

// A lock file is our program's few lines; what it holds beyond that is read by nobody.
constexpr qint64 kMaxLockBytes = 4096;

// The pid on the first line of the open lock file, read within kMaxLockBytes; 0 when there is
// none (empty, garbage, not a regular file, larger than a lock).
qint64 lockPid(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxLockBytes) return 0;
  char text[kMaxLockBytes + 1];
  qint64 have = 0;
  for (;;) {
    const ssize_t n = pread(fd, text + have, size_t(kMaxLockBytes + 1 - have), off_t(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += n;
    if (have > kMaxLockBytes) return 0;
  }
  const QByteArray line = QByteArray(text, int(have)).split('\n').first();
  bool ok = false;
  const qint64 pid = line.toLongLong(&ok);
  return ok && pid > 0 && line.size() <= 10 && line.at(0) != '+' ? pid : 0;
}

bool alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// Readies the lock's path for QLockFile, which reads a lock file whole and keeps one whose pid it
// cannot read for good: a lock no live copy holds (its file lock free, and no running pid on its
// first line: empty, garbage, unreadable, oversized, a folder) goes. False when a live copy
// holds a file larger than a lock: then QLockFile is not to read it.
bool readyLock(const QString& path) {
  // The lock's reader would block on a FIFO planted under its name; that is no lock of ours.
  removeUnlessRegular(path);
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    // Kept aside, not removed: whatever it holds is not ours to delete.
    if (::rmdir(native.constData()) != 0)
      ::rename(native.constData(), (native + ".aside-" + QByteArray::number(getpid())).constData());
    return true;
  }
  int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && st.st_uid == getuid() && ::chmod(native.constData(), 0600) == 0)
    fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(native.constData());
    return true;
  }
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  const bool dead = !held && !alive(lockPid(fd));
  // Removed while this process holds its file lock: no copy takes it meanwhile.
  if (dead) ::unlink(native.constData());
  ::close(fd);
  return !held || st.st_size <= kMaxLockBytes;
}
}  // namespace

SingleApplication::SingleApplication(const QString& id, const QString& folder, QObject* parent)
    : QObject(parent), m_id(id) {
  const QString dir = folder.isEmpty() ? productFolder() : folder;
  if (dir.isEmpty()) return;
  m_folderFd = ::open(QFile::encodeName(dir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  m_socketPath = socketPathFor(dir, id, m_folderFd);
  m_lockPath = dir + "/" + id + ".lock";
  m_lock = std::make_unique<QLockFile>(m_lockPath);
  // A lock left by a crashed copy is taken over at once (its pid is gone).
  m_lock->setStaleLockTime(0);
  if (!readyLock(m_lockPath)) {
    m_running = true;
    return;
  }
  if (m_lock->tryLock(0)) {
    listen();
    return;
  }
  if (m_lock->error() == QLockFile::LockFailedError) m_running = true;
}

SingleApplication::~SingleApplication() {
  if (m_server) m_server->close();
  if (m_folderFd >= 0) ::close(m_folderFd);
}

qint64 SingleApplication::holderPid() const {
  if (!m_lock) return 0;
  const int fd = ::open(QFile::encodeName(m_lockPath).constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  const qint64 pid = lockPid(fd);
  ::close(fd);
  return pid;
}

void SingleApplication::stopAnswering() {
  m_refusing = true;
  if (m_server) m_server->close();
  for (QLocalSocket* socket : findChildren<QLocalSocket*>()) socket->abort();
}

bool SingleApplication::takeFreedLock() {
  if (!m_lock || !readyLock(m_lockPath) || !m_lock->tryLock(0)) return false;
  m_running = false;
  if (QThread::currentThread() == thread())
    listen();
  else
    QMetaObject::invokeMethod(this, &SingleApplication::listen, Qt::QueuedConnection);
  return true;
}

void SingleApplication::listen() {
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock, so a socket file left here belongs to a dead copy.
  QLocalServer::removeServer(m_socketPath);
  if (!m_server->listen(m_socketPath)) {
    qWarning() << "single instance listen failed" << m_server->errorString();
    return;
  }
  connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::readConnection);
}

void SingleApplication::readConnection() {
  struct Incoming {
    QByteArray bytes;
    bool answered = false;
  };
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    socket->setParent(this);
    if (m_refusing) {
      socket->abort();
      continue;
    }
    auto in = std::make_shared<Incoming>();
    QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto take = [this, socket, in] {
      if (in->answered) return;
      in->bytes.append(socket->read(kHeadBytes + kMaxMessage - in->bytes.size()));
      if (in->bytes.size() < kHeadBytes) return;
      const quint32 length = qFromBigEndian<quint32>(in->bytes.constData());
      if (length > kMaxMessage) {
        socket->abort();
        return;
      }
      if (in->bytes.size() < kHeadBytes + qint64(length)) return;
      in->answered = true;
      emit messageReceived(QString::fromUtf8(in->bytes.mid(kHeadBytes, int(length))));
      // Out at once, not at the next turn of the event loop.
      socket->write(QByteArray(1, kReceipt) + frameOf(m_answer));
      socket->flush();
      socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, take);
    if (socket->bytesAvailable() > 0) take();
  }
}

bool SingleApplication::deliverOnce(const QByteArray& frame, const QDeadlineTimer& deadline,
                                    QString* answer, QString* error) const {
  QLocalSocket socket;
  socket.connectToServer(m_socketPath);
  if (!socket.waitForConnected(remainingMs(deadline))) {
    *error = socket.errorString();
    return false;
  }
  socket.write(frame);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(remainingMs(deadline))) {
      *error = socket.errorString();
      return false;
    }
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(remainingMs(deadline))) {
      *error = QStringLiteral("no receipt: ") + socket.errorString();
      return false;
    }
  }
  char receipt = 0;
  if (!socket.getChar(&receipt) || receipt != kReceipt) {
    *error = QStringLiteral("a wrong receipt");
    return false;
  }
  // The answer follows the receipt; the message was taken even when the answer is cut short.
  QByteArray text;
  quint32 length = 0;
  while (deadline.remainingTime() != 0) {
    text.append(socket.read(kHeadBytes + kMaxMessage - text.size()));
    if (text.size() >= kHeadBytes) {
      length = qMin<quint32>(qFromBigEndian<quint32>(text.constData()), kMaxMessage);
      if (text.size() >= kHeadBytes + qint64(length)) break;
    }
    if (!socket.waitForReadyRead(remainingMs(deadline))) break;
  }
  *answer = QString::fromUtf8(text.mid(kHeadBytes, int(length)));
  socket.disconnectFromServer();
  return true;
}

bool SingleApplication::sendMessage(const QString& message, int timeoutMs) {
  QString answer;
  return send(message, timeoutMs, false, &answer) == Handoff::kTaken;
}

SingleApplication::Handoff SingleApplication::handOff(const QString& message, int timeoutMs,
                                                      QString* answer) {
  return send(message, timeoutMs, true, answer);
}

SingleApplication::Handoff SingleApplication::send(const QString& message, int timeoutMs,
                                                   bool takeLock, QString* answer) {
  QElapsedTimer clock;
  clock.start();
  if (m_socketPath.isEmpty()) {
    qWarning() << "single instance: no folder for the running copy's socket; message not sent";
    return Handoff::kNotTaken;
  }
  const QByteArray frame = frameOf(message);
  const QDeadlineTimer deadline(timeoutMs);
  QString error;
  int tries = 0;
  for (;;) {
    ++tries;
    if (deliverOnce(frame, deadline, answer, &error)) return Handoff::kTaken;
    // A copy that was closing refused us; once it is gone its lock is free.
    if (takeLock && takeFreedLock()) return Handoff::kFirst;
    if (deadline.hasExpired()) break;
    QThread::msleep(ulong(qMin(kRetryGapMs, remainingMs(deadline))));
    if (deadline.hasExpired()) break;
  }
  qWarning().noquote() << QStringLiteral(
                              "single instance: the running copy did not take the message "
                              "(%1 tries in %2 ms): %3")
                              .arg(tries)
                              .arg(clock.elapsed())
                              .arg(error);
  return Handoff::kNotTaken;
}
