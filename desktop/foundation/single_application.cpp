#include "desktop/foundation/single_application.h"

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
// private runtime folder, named after the lock's folder so that each folder keeps its own.
QString socketPathFor(const QString& dir, const QString& id) {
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
  return beside;
}
}  // namespace

SingleApplication::SingleApplication(const QString& id, const QString& folder, QObject* parent)
    : QObject(parent), m_id(id) {
  const QString dir = folder.isEmpty() ? productFolder() : folder;
  if (dir.isEmpty()) return;
  m_socketPath = socketPathFor(dir, id);
  const QString lockPath = dir + "/" + id + ".lock";
  // The lock's reader would block on a FIFO planted under its name; that is no lock of ours.
  removeUnlessRegular(lockPath);
  m_lock = std::make_unique<QLockFile>(lockPath);
  // A lock left by a crashed copy is taken over at once (its pid is gone).
  m_lock->setStaleLockTime(0);
  if (m_lock->tryLock(0)) {
    listen();
    return;
  }
  if (m_lock->error() == QLockFile::LockFailedError) m_running = true;
}

SingleApplication::~SingleApplication() {
  if (m_server) m_server->close();
}

qint64 SingleApplication::holderPid() const {
  qint64 pid = 0;
  if (!m_lock || !m_lock->getLockInfo(&pid, nullptr, nullptr)) return 0;
  return pid;
}

void SingleApplication::stopAnswering() {
  m_refusing = true;
  if (m_server) m_server->close();
  for (QLocalSocket* socket : findChildren<QLocalSocket*>()) socket->abort();
}

bool SingleApplication::takeFreedLock() {
  if (!m_lock || !m_lock->tryLock(0)) return false;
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
