#include "desktop/shell/event_channel_guard.h"

#include <QDebug>
#include <QTcpSocket>
#include <QWebSocket>

EventChannelGuard::EventChannelGuard(QWebSocket* socket, QObject* window)
    : QObject(window), m_socket(socket) {
  m_socket->setMaxAllowedIncomingMessageSize(kMaxEventBytes);
  m_socket->setMaxAllowedIncomingFrameSize(kMaxEventBytes);
  m_handshake.setSingleShot(true);
  connect(&m_handshake, &QTimer::timeout, this, &EventChannelGuard::onHandshakeTimeout);
  disconnect(m_socket, &QWebSocket::textMessageReceived, window, nullptr);
  connect(m_socket, &QWebSocket::textMessageReceived, this, &EventChannelGuard::take);
  m_handOn.setSingleShot(true);
  connect(&m_handOn, &QTimer::timeout, this, &EventChannelGuard::handOn);
}

void EventChannelGuard::watchAttempt(int handshakeMs) {
  stop();
  m_handshake.start(handshakeMs);
  // Qt answers every ping itself and queues the pong without bound; its transport socket is the
  // newest child the open() made. Queued, this check runs after Qt's own (queued) reading.
  const QList<QTcpSocket*> transports =
      m_socket->findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
  if (transports.isEmpty()) {
    qWarning() << "websocket: no transport to watch for unread pongs";
    return;
  }
  m_transport = transports.last();
  connect(m_transport, &QIODevice::readyRead, this, &EventChannelGuard::checkUnsent,
          Qt::QueuedConnection);
}

void EventChannelGuard::stop() {
  m_handshake.stop();
  if (m_transport) disconnect(m_transport, nullptr, this, nullptr);
  m_transport = nullptr;
}

bool EventChannelGuard::transportConnected() const {
  return m_transport && m_transport->state() == QAbstractSocket::ConnectedState;
}

void EventChannelGuard::onHandshakeTimeout() {
  if (m_socket->state() == QAbstractSocket::ConnectedState) return;
  qInfo().noquote() << "websocket: no handshake answer within" << m_handshake.interval()
                    << "ms, attempt aborted";
  // The socket reports the abort as a drop, which schedules the next attempt.
  m_socket->abort();
}

void EventChannelGuard::checkUnsent() {
  const qint64 unsent = m_socket->bytesToWrite();
  if (unsent <= kMaxUnsentBytes) return;
  qInfo().noquote() << "websocket: the server reads nothing back," << unsent
                    << "bytes of pongs unsent; connection dropped";
  stop();
  m_socket->abort();
}

void EventChannelGuard::take(const QString& text) {
  const qint64 bytes = text.size() * qint64{sizeof(QChar)};
  if (m_waitingBytes + bytes > kMostWaitingBytes) {
    if (!m_overflowLogged) qInfo() << "websocket: events arrive faster than handled, dropped";
    m_overflowLogged = true;
    return;
  }
  m_events.enqueue(text);
  m_waitingBytes += bytes;
  if (!m_handOn.isActive()) m_handOn.start(0);
}

void EventChannelGuard::handOn() {
  // A handler that runs a box's event loop gets here again: events stay one after another,
  // the rest waits for it.
  if (m_handing) return;
  m_handing = true;
  for (int n = 0; n < kEventsPerTurn && !m_events.isEmpty(); ++n) {
    const QString text = m_events.dequeue();
    m_waitingBytes -= text.size() * qint64{sizeof(QChar)};
    emit eventArrived(text);
  }
  m_handing = false;
  if (m_events.isEmpty()) {
    m_overflowLogged = false;
  } else if (!m_handOn.isActive()) {
    m_handOn.start(0);
  }
}
