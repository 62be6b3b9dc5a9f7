// The main window's event channel to the local server: opens the window's WebSocket with the
// current session, reopens it some time after every drop while signed in (a handshake the server
// refuses, as after its restart, first signs in again through the window's token refresh, at most
// once per reconnect delay), and turns the server's events into the window's signals
// (avatarchanged, serverunbind, showmsgbox, showshaketip, delayappupdate, safeboxvaluechange,
// safeboxfinished) and into calls of the overlay, the title bar and the settings panel. It keeps
// the link flag (the window's wsConnected reads it) and the backup-folder move's state, and passes
// decrypt events through the safebox opening's wait. Boxes that events open go through one
// EventBoxes, so repeats never pile up. Owned by the main window (held, and a QObject child),
// which outlives it. Window thread only.
#ifndef DESKTOP_SHELL_EVENT_CHANNEL_H_
#define DESKTOP_SHELL_EVENT_CHANNEL_H_

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "desktop/foundation/backup_move_state.h"
#include "desktop/foundation/decrypt_wait.h"
#include "desktop/foundation/records.h"
#include "desktop/shell/event_boxes.h"

class EventChannelGuard;
class MainWidget;
class QJsonObject;
class QTimer;
class QWebSocket;
class SettingsStore;

class EventChannel : public QObject {
  Q_OBJECT

 public:
  // `socket` is the window's; `decrypt` the safebox opening's wait, which decrypt events go
  // through; `reconnectDelayMs` is the wait after a drop or a failed attempt, `handshakeMs` the
  // longest an attempt may take to open.
  EventChannel(MainWidget& window, QWebSocket* socket, SettingsStore* config, DecryptWait* decrypt,
               int reconnectDelayMs, int handshakeMs);
  ~EventChannel() override;

  const QTimer* reconnectTimer() const { return m_reconnectTimer; }
  // The channel is open (from its handshake to its drop).
  bool connected() const { return m_connected; }
  // A backup-folder move runs (see BackupMoveState::moving).
  bool backupMoving() const { return m_move.moving(); }
  // The channel address with the session left out, as it is logged.
  QString address(bool withSession) const;

  // (Re)opens the channel; the close of the old connection schedules no reconnect.
  void reconnect();
  void onConnected();
  void onDisconnected();
  // One event text from the server.
  void dispatch(const QString& message);
  // Shows an event's message box, one at a time (see EventBoxes::request).
  void showBox(const QString& text) { m_boxes.request(text); }
  // Signed out: a drop must not bring the channel back.
  void stopReconnecting();
  // The program ends: the socket closes without a reconnect.
  void close();

 signals:
  // Relayed as the window's signals of the same names.
  void avatarchanged();
  void serverunbind();
  void showmsgbox(QString text);
  void showshaketip(VarnekPC::FileInfoList fileinfolist);
  void delayappupdate();
  void safeboxvaluechange(qlonglong done, qlonglong total);
  void safeboxfinished(int state, QString path);

 private:
  void onError();
  void dispatchUserEvent(const QString& action, bool forMe, const QJsonObject& content);
  void dispatchBackupMove(const QJsonObject& content);
  void dispatchDecrypt(const QJsonObject& content);
  // The window's showmsgbox, unless a box with `text` is already asked for or open.
  void admitBox(const QString& text);

  MainWidget& m_window;
  QWebSocket* m_socket;
  SettingsStore* m_config;
  DecryptWait* m_decrypt;
  BackupMoveState m_move;
  int m_reconnectDelayMs;
  int m_handshakeMs;
  QTimer* m_reconnectTimer = nullptr;
  bool m_connected = false;
  EventChannelGuard* m_guard = nullptr;
  EventBoxes m_boxes;
  // Since a refused handshake last started a sign-in.
  QElapsedTimer m_signedInAgain;
};

#endif  // DESKTOP_SHELL_EVENT_CHANNEL_H_
