#include "desktop/foundation/single_application.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "desktop/foundation/product_folder.h"

namespace {
// A message longer than this is cut: the peer is our own program, one short text.
constexpr qint64 kMaxMessage = 4096;
}  // namespace

SingleApplication::SingleApplication(const QString& id, const QString& folder, QObject* parent)
    : QObject(parent), m_id(id) {
  const QString dir = folder.isEmpty() ? productFolder() : folder;
  if (dir.isEmpty()) return;
  m_socketPath = dir + "/" + id + ".sock";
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
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
      buffer->append(socket->read(kMaxMessage - buffer->size()));
      if (buffer->size() >= kMaxMessage) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      buffer->append(socket->read(kMaxMessage - buffer->size()));
      socket->deleteLater();
      emit messageReceived(QString::fromUtf8(*buffer));
    });
  }
}

bool SingleApplication::sendMessage(const QString& message, int timeoutMs) {
  if (m_socketPath.isEmpty()) return false;
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  socket.connectToServer(m_socketPath);
  if (!socket.waitForConnected(deadline.remainingTime())) return false;
  socket.write(message.toUtf8());
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(deadline.remainingTime())) return false;
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState)
    socket.waitForDisconnected(deadline.remainingTime());
  return true;
}
