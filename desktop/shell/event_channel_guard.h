// The event channel's limits against a peer that misbehaves: a handshake that never completes,
// a message larger than any event the server sends, and pings from a peer that never reads the
// pongs. Each ends the connection; the socket then reports a drop and the window's usual
// reconnect follows. It also paces a flood: Qt hands over every event that has arrived in one
// go, so the guard queues them (bounded) and passes a few per turn of the event loop, and the
// window keeps answering. Window thread only.
#ifndef DESKTOP_SHELL_EVENT_CHANNEL_GUARD_H_
#define DESKTOP_SHELL_EVENT_CHANNEL_GUARD_H_

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>

class QTcpSocket;
class QWebSocket;

class EventChannelGuard : public QObject {
  Q_OBJECT

 public:
  // The server's largest events are a backup-move or decrypt record (a few paths) and the list
  // of removed clients an administrator names; 1 MiB holds any of them many times over.
  static constexpr quint64 kMaxEventBytes = quint64{1} << 20;
  // Pongs Qt has queued for a peer that does not read them; past this the connection ends.
  static constexpr qint64 kMaxUnsentBytes = qint64{64} << 10;

  // Events handed on per turn of the event loop.
  static constexpr int kEventsPerTurn = 50;
  // Text of the events waiting to be handed on; past it new ones are dropped (logged once).
  static constexpr qint64 kMostWaitingBytes = qint64{32} << 20;

  // Sets the socket's message and frame limits (a larger message makes Qt close the channel)
  // and takes over the socket's text messages from `window`, which gets them as `eventArrived`.
  EventChannelGuard(QWebSocket* socket, QObject* window);

  int waitingEvents() const { return m_events.size(); }

  // Call right after each open(): the attempt is aborted unless it is open within
  // `handshakeMs`.
  void watchAttempt(int handshakeMs);
  // The channel opened: the handshake wait ends.
  void opened() { m_handshake.stop(); }
  // The channel is closed on purpose or dropped: nothing is watched until the next attempt.
  void stop();
  // The attempt's connection to the server is up (so a failing handshake was answered).
  bool transportConnected() const;

 signals:
  // One event text, in the order the server sent them.
  void eventArrived(QString text);

 private:
  void onHandshakeTimeout();
  void checkUnsent();
  void take(const QString& text);
  void handOn();

  QWebSocket* m_socket;
  QTimer m_handshake;
  QPointer<QTcpSocket> m_transport;
  QQueue<QString> m_events;
  qint64 m_waitingBytes = 0;
  bool m_overflowLogged = false;
  bool m_handing = false;
  QTimer m_handOn;
};

#endif  // DESKTOP_SHELL_EVENT_CHANNEL_GUARD_H_
