#include "desktop/shell/event_channel.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/event_channel_guard.h"
#include "desktop/shell/main_widget.h"
#include "desktop/widgets/smessage_box.h"

namespace {

VarnekPC::FileInfo shakeFile(const QJsonValue& element) {
  VarnekPC::FileInfo info;
  const QJsonObject o = element.toObject();
  info.id = VarnekPC::replyIntOnly(o.value("id"));
  info.name = o.value("name").toString();
  info.path = o.value("path").toString().replace('/', '\\');
  info.modtime = VarnekPC::replyNumber(o.value("modtime"));
  info.size = VarnekPC::replySize(o.value("size"));
  info.type = o.value("type").toString();
  info.isdir = info.type == "dir";
  info.uid = VarnekPC::replyIntOrText(o.value("uid"));
  info.gid = VarnekPC::replyIntOrText(o.value("gid"));
  info.udelete = VarnekPC::replyIntOnly(o.value("udelete"));
  return info;
}

// The server sends a folder in its wire form ("\srv\new\"); the desktop keeps folders as
// "/srv/new/", the form the backup-folder reply gives.
QString folderForm(QString path) {
  path.replace('\\', '/');
  if (!path.isEmpty() && !path.endsWith('/')) path += '/';
  return path;
}

}  // namespace

EventChannel::EventChannel(MainWidget& window, QWebSocket* socket, SettingsStore* config,
                           DecryptWait* decrypt, int reconnectDelayMs, int handshakeMs)
    // Among the window's children, with its guard, as the channel's parts always were.
    : QObject(&window),
      m_window(window),
      m_socket(socket),
      m_config(config),
      m_decrypt(decrypt),
      m_move(config),
      m_reconnectDelayMs(reconnectDelayMs),
      m_handshakeMs(handshakeMs),
      m_boxes([this](const QString& text) {
        SMessageBox::showMessage(&m_window, "提示", text, 0,
                                 QStringLiteral(":/common/Common/tip.png"));
      }) {
  m_reconnectTimer = new QTimer(this);
  m_reconnectTimer->setSingleShot(true);
  m_reconnectTimer->setInterval(20000);
  // Through the window's slot, which is what reopens the channel from everywhere.
  connect(m_reconnectTimer, &QTimer::timeout, &window, &MainWidget::OnWebSocketReConnect);
  connect(m_socket, &QWebSocket::disconnected, this, &EventChannel::onDisconnected);
  connect(m_socket, &QWebSocket::textMessageReceived, this, &EventChannel::dispatch);
  connect(m_socket, &QWebSocket::connected, this, &EventChannel::onConnected);
  connect(this, &EventChannel::avatarchanged, &window, &MainWidget::avatarchanged);
  connect(this, &EventChannel::serverunbind, &window, &MainWidget::serverunbind);
  connect(this, &EventChannel::showmsgbox, &window, &MainWidget::showmsgbox);
  connect(this, &EventChannel::showshaketip, &window, &MainWidget::showshaketip);
  connect(this, &EventChannel::delayappupdate, &window, &MainWidget::delayappupdate);
  connect(this, &EventChannel::safeboxvaluechange, &window, &MainWidget::safeboxvaluechange);
  connect(this, &EventChannel::safeboxfinished, &window, &MainWidget::safeboxfinished);
}

EventChannel::~EventChannel() = default;

QString EventChannel::address(bool withSession) const {
  const VarnekPC::HttpConf& link = m_config->m_httpConf;
  QString host = link.host;
  // The server may listen elsewhere than on the default port.
  if (!link.port.isEmpty() && link.port != "80") host += ":" + link.port;
  return QStringLiteral("ws://%1/quorrelapi/v1/event/ws/sub?client=win&session=%2")
      .arg(host, withSession ? link.session : QString());
}

void EventChannel::reconnect() {
  m_reconnectTimer->stop();
  // This close must not schedule a reconnect of its own.
  disconnect(m_socket, &QWebSocket::disconnected, this, &EventChannel::onDisconnected);
  m_socket->abort();
  m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
  connect(m_socket, &QWebSocket::disconnected, this, &EventChannel::onDisconnected);
  connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
          &EventChannel::onError, Qt::UniqueConnection);
  qInfo().noquote() << "websocket:" << address(false);
  // Made before the first open: it sets the socket's message limits.
  if (m_guard == nullptr) {
    m_guard = new EventChannelGuard(m_socket, this);
    connect(m_guard, &EventChannelGuard::eventArrived, this, &EventChannel::dispatch);
  }
  m_socket->open(QUrl(address(true)));
  // Qt has no handshake time-out: an attempt the server never answers would wait for good.
  m_guard->watchAttempt(m_handshakeMs);
}

void EventChannel::onConnected() {
  qInfo() << "websocket connected";
  if (m_guard != nullptr) m_guard->opened();
  m_connected = true;
  m_window.titleWidget()->refreshUserInfo(m_window.networkUp());
}

void EventChannel::onDisconnected() {
  m_connected = false;
  qInfo() << "websocket disconnected";
  if (m_guard != nullptr) m_guard->stop();
  if (m_move.channelDropped()) {
    m_window.maskWidget()->requestHide();
    admitBox(QStringLiteral("与服务器连接中断，暂停迁移。"));
  }
  // A failed attempt is reported as a drop too, so attempts repeat while signed in.
  if (m_config->islogin) m_reconnectTimer->start(m_reconnectDelayMs);
}

void EventChannel::stopReconnecting() { m_reconnectTimer->stop(); }

void EventChannel::close() {
  disconnect(m_socket, &QWebSocket::disconnected, this, &EventChannel::onDisconnected);
  m_socket->abort();
  m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void EventChannel::onError() {
  if (m_socket->state() != QAbstractSocket::ConnectingState) return;
  // The server answered the handshake with a refusal: it no longer knows the session (it was
  // started again, sessions live in its memory). Retrying with the same session would be
  // refused for good, so sign in again as a request's session error does; the refresh reopens
  // the channel.
  const bool refused = m_guard != nullptr && m_guard->transportConnected();
  // A refused handshake leaves the connection open until the server drops it; end it now so
  // the attempt counts as failed and the next one follows after the usual delay.
  m_socket->abort();
  // At most once per reconnect period: a server that refuses new sessions too must not turn
  // this into a loop of sign-ins.
  const bool due = !m_signedInAgain.isValid() || m_signedInAgain.elapsed() >= m_reconnectDelayMs;
  if (refused && due && m_config->islogin) {
    qInfo() << "websocket: handshake refused, signing in again";
    m_signedInAgain.start();
    m_window.OnTokenTimeOut();
  }
}

void EventChannel::admitBox(const QString& text) {
  if (m_boxes.admit(text)) emit showmsgbox(text);
}

void EventChannel::dispatch(const QString& message) {
  // Cut, so a large event cannot fill the debug log, and masked: events may carry a session.
  qInfo().noquote() << "websocket:" << loggableAnswer(message, knownSecrets(m_config));
  QJsonParseError error{};
  const QJsonDocument doc = parseJson(message.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
  const QJsonObject event = doc.object();
  const QString channel = event.value("channel").toString();
  const QString uid = event.value("uid").toString();
  const QString action = event.value("action").toString();
  const QJsonObject content = event.value("content").toObject();
  const bool forMe = uid == m_config->user.uid || uid == "ALL";

  if (channel == "user") {
    dispatchUserEvent(action, forMe, content);
  } else if (channel == "sys") {
    if (action == "chdevname") {
      const QString name = content.value("devicename").toString();
      m_window.titleWidget()->updateHostName(name);
      m_window.setWidget()->showHostName(name);
    }
    const QString state = content.value("state").toString();
    if (state == "wakeup") qInfo() << "sys wakeup";
    if (state == "normal") qInfo() << "sys normal";
  } else if (channel == "sys_backup" && action == "chdir" && forMe) {
    dispatchBackupMove(content);
  } else if (channel == "file" && action == "decrypt") {
    dispatchDecrypt(content);
  }
}

void EventChannel::dispatchUserEvent(const QString& action, bool forMe,
                                     const QJsonObject& content) {
  if (action == "avatar") {
    emit avatarchanged();
  } else if (action == "unbind" && forMe) {
    const int status = content.value("status").toInt();
    if (status == code(SystemTaskStatus::kDone)) {
      emit serverunbind();
    } else if (status == code(SystemTaskStatus::kFailed)) {
      const QJsonObject err = content.value("error").toObject();
      qInfo().noquote() << "登出失败：" +
                               loggableAnswer(QString::number(err.value("code").toInt()) + " " +
                                                  err.value("msg").toString(),
                                              knownSecrets(m_config));
      m_window.maskWidget()->requestHide();
      admitBox(QStringLiteral("登出失败。"));
    }
  } else if (action == "shake_upload_files") {
    VarnekPC::FileInfoList files;
    for (const QJsonValue& element : content.value("files").toArray())
      files.append(shakeFile(element));
    if (!files.isEmpty()) emit showshaketip(files);
  }
}

void EventChannel::dispatchBackupMove(const QJsonObject& content) {
  BackupMoveEvent event;
  event.progress = content.value("progress").toInt();
  event.times = content.value("times").toInt();
  event.status = content.value("status").toInt();
  event.folder = folderForm(content.value("content").toObject().value("dest_path").toString());
  MaskWidget* overlay = m_window.maskWidget();
  const BackupMoveStep step = m_move.apply(event);
  if (step.repeat) {
    m_boxes.droppedRepeat(QStringLiteral("sys_backup over"));
    return;
  }
  qInfo() << "progress:" << event.progress;
  overlay->freshMove = step.freshMove;
  if (step.value) overlay->requestMoveValue(*step.value);
  if (step.showOverlay) overlay->requestMoveShow();
  if (step.end == BackupMoveStep::End::kFailed) {
    const QJsonObject err = content.value("error").toObject();
    const int code = err.value("code").toInt();
    qInfo().noquote() << "迁移失败：" + loggableAnswer(QString::number(code) + " " +
                                                           err.value("msg").toString(),
                                                       knownSecrets(m_config));
    overlay->requestHide();
    admitBox(code == -42100 ? QStringLiteral("备份目录迁移失败，文件被占用。")
                            : QStringLiteral("备份目录迁移失败，操作文件失败。"));
    emit delayappupdate();
  } else if (step.end == BackupMoveStep::End::kDone) {
    m_boxes.taken(QStringLiteral("sys_backup over"));
    overlay->requestHide();
    m_window.setWidget()->announceMoveOver();
    qInfo().noquote() << "sys_backup over" << m_config->backuppath;
    emit delayappupdate();
  }
}

void EventChannel::dispatchDecrypt(const QJsonObject& content) {
  const QString reported = content.value("to_path").toString();
  const int state = content.value("state").toInt(int(DecryptState::kMissing));
  switch (m_decrypt->take(content.value("pid").toString(), state, reported)) {
    case DecryptWait::Step::kFinished:
      if (state == int(DecryptState::kDone))
        emit safeboxfinished(state, reported);
      else
        emit safeboxfinished(state, QString());
      break;
    case DecryptWait::Step::kProgress:
      emit safeboxvaluechange(static_cast<qint64>(content.value("length").toDouble()),
                              static_cast<qint64>(content.value("size").toDouble()));
      break;
    case DecryptWait::Step::kIgnored:
    case DecryptWait::Step::kKept:
      break;
  }
}
