// The main window's live link to the local server: the event channel and what its events do,
// the cloud token refresh that keeps the session alive, and the network state.
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/event_channel_guard.h"
#include "desktop/shell/main_widget.h"
#include "desktop/widgets/smessage_box.h"

namespace {

constexpr int kDefaultTokenMs = 6000000;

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

QString MainWidget::eventChannelAddress(bool withSession) const {
  const VarnekPC::HttpConf& link = m_config->m_httpConf;
  QString host = link.host;
  // The server may listen elsewhere than on the default port.
  if (!link.port.isEmpty() && link.port != "80") host += ":" + link.port;
  return QStringLiteral("ws://%1/quorrelapi/v1/event/ws/sub?client=win&session=%2")
      .arg(host, withSession ? link.session : QString());
}

void MainWidget::OnWebSocketReConnect() {
  entered("MainWidget::OnWebSocketReConnect");
  m_reconnectTimer->stop();
  // This close must not schedule a reconnect of its own.
  disconnect(m_webSocket.get(), &QWebSocket::disconnected, this,
             &MainWidget::OnWebSocketDisConnected);
  m_webSocket->abort();
  m_webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
  connect(m_webSocket.get(), &QWebSocket::disconnected, this, &MainWidget::OnWebSocketDisConnected);
  connect(m_webSocket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
          &MainWidget::onWebSocketError, Qt::UniqueConnection);
  qInfo().noquote() << "websocket:" << eventChannelAddress(false);
  // Made before the first open: it sets the socket's message limits.
  if (m_channelGuard == nullptr) {
    m_channelGuard = new EventChannelGuard(m_webSocket.get(), this);
    connect(m_channelGuard, &EventChannelGuard::eventArrived, this, &MainWidget::OnWebTextReceived);
  }
  m_webSocket->open(QUrl(eventChannelAddress(true)));
  // Qt has no handshake time-out: an attempt the server never answers would wait for good.
  m_channelGuard->watchAttempt(m_seams.reconnectDelayMs);
}

void MainWidget::OnWebSocketConnected() {
  qInfo() << "websocket connected";
  if (m_channelGuard != nullptr) m_channelGuard->opened();
  m_wsConnected = true;
  m_titleWidget->refreshUserInfo(m_networkUp);
}

void MainWidget::OnWebSocketDisConnected() {
  m_wsConnected = false;
  qInfo() << "websocket disconnected";
  if (m_channelGuard != nullptr) m_channelGuard->stop();
  if (m_backupMoving) {
    m_backupMoving = false;
    emit m_maskWidget->myhide();
    const QString text = QStringLiteral("与服务器连接中断，暂停迁移。");
    if (m_eventBoxes.admit(text)) emit showmsgbox(text);
  }
  // A failed attempt is reported as a drop too, so attempts repeat while signed in.
  if (m_config->islogin) m_reconnectTimer->start(m_seams.reconnectDelayMs);
}

void MainWidget::onWebSocketError() {
  // A refused handshake (the server no longer knows the session) leaves the connection open
  // until the server drops it; end it now so the attempt counts as failed and the next one
  // follows after the usual delay.
  if (m_webSocket->state() == QAbstractSocket::ConnectingState) m_webSocket->abort();
}

void MainWidget::OnWebTextReceived(QString message) {
  // Cut, so a large event cannot fill the debug log, and masked: events may carry a session.
  qInfo().noquote() << "websocket:" << loggableAnswer(message, knownSecrets(m_config));
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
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
      m_titleWidget->updateHostName(name);
      m_setWidget->showHostName(name);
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

void MainWidget::dispatchUserEvent(const QString& action, bool forMe, const QJsonObject& content) {
  if (action == "avatar") {
    emit avatarchanged();
  } else if (action == "unbind" && forMe) {
    const int status = content.value("status").toInt();
    if (status == 3) {
      emit serverunbind();
    } else if (status == -2) {
      const QJsonObject err = content.value("error").toObject();
      qInfo().noquote() << "登出失败：" +
                               loggableAnswer(QString::number(err.value("code").toInt()) + " " +
                                                  err.value("msg").toString(),
                                              knownSecrets(m_config));
      emit m_maskWidget->myhide();
      const QString text = QStringLiteral("登出失败。");
      if (m_eventBoxes.admit(text)) emit showmsgbox(text);
    }
  } else if (action == "shake_upload_files") {
    VarnekPC::FileInfoList files;
    for (const QJsonValue& element : content.value("files").toArray())
      files.append(shakeFile(element));
    if (!files.isEmpty()) emit showshaketip(files);
  }
}

void MainWidget::dispatchBackupMove(const QJsonObject& content) {
  const int progress = content.value("progress").toInt();
  const int times = content.value("times").toInt();
  const int status = content.value("status").toInt();
  const QString folder =
      folderForm(content.value("content").toObject().value("dest_path").toString());
  // A repeat of the end already taken (no move runs, the folder is in place) would only open
  // the settings panel's box once more.
  if (status == 3 && !m_backupMoving && m_config->bakpathstatus == 3 &&
      m_config->movepath.isEmpty() && folder == m_config->backuppath) {
    m_eventBoxes.droppedRepeat(QStringLiteral("sys_backup over"));
    return;
  }
  qInfo() << "progress:" << progress;
  m_maskWidget->freshMove = times <= 1;
  if (progress == 0) {
    m_backupMoving = true;
    emit m_maskWidget->mybackmovevaluchanged(0);
    emit m_maskWidget->mybackmoveshow();
  } else if (progress <= 100) {
    m_backupMoving = true;
    emit m_maskWidget->mybackmovevaluchanged(progress);
  }
  if (status == -2) {
    m_config->bakpathstatus = -2;
    const QJsonObject err = content.value("error").toObject();
    const int code = err.value("code").toInt();
    qInfo().noquote() << "迁移失败：" + loggableAnswer(QString::number(code) + " " +
                                                           err.value("msg").toString(),
                                                       knownSecrets(m_config));
    emit m_maskWidget->myhide();
    const QString text = code == -42100 ? QStringLiteral("备份目录迁移失败，文件被占用。")
                                        : QStringLiteral("备份目录迁移失败，操作文件失败。");
    if (m_eventBoxes.admit(text)) emit showmsgbox(text);
    m_backupMoving = false;
    emit delayappupdate();
  } else if (status == 3) {
    m_eventBoxes.taken(QStringLiteral("sys_backup over"));
    m_config->bakpathstatus = 3;
    emit m_maskWidget->myhide();
    m_config->backuppath = folder;
    m_config->movepath.clear();
    emit m_setWidget->movebackpathover();
    qInfo().noquote() << "sys_backup over" << m_config->backuppath;
    m_backupMoving = false;
    emit delayappupdate();
  }
}

void MainWidget::dispatchDecrypt(const QJsonObject& content) {
  // Only the job this window waits for; an empty id matches nothing.
  const QString pid = content.value("pid").toString();
  if (m_decryptPid.isEmpty() || pid != m_decryptPid) return;
  const int state = content.value("state").toInt(-100);
  if (state == 4) {
    emit safeboxfinished(4, content.value("to_path").toString());
  } else if (state == -1) {
    emit safeboxfinished(-1, QString());
  } else if (state >= 0 && state <= 2) {
    emit safeboxvaluechange(static_cast<qint64>(content.value("length").toDouble()),
                            static_cast<qint64>(content.value("size").toDouble()));
  }
}

void MainWidget::showEventBox(const QString& text) {
  SMessageBox::showMessage(this, "提示", text, 0, QStringLiteral(":/common/Common/tip.png"));
}

void MainWidget::OnTokenTimeOut() {
  if (m_refreshingToken) return;
  m_refreshingToken = true;
  auto* thread = new RefreshTokenThread(m_config);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &RefreshTokenThread::refreshtokenfinish, this,
          &MainWidget::OnRefreshToeknFinished);
  connect(thread, &RefreshTokenThread::refreshtokenerror, this, &MainWidget::OnRefreshTokenError);
  thread->start();
}

void MainWidget::OnRefreshToeknFinished(QString refreshToken, QString accessToken, int expires) {
  m_config->m_httpConf.refreshtoken = refreshToken;
  m_config->m_httpConf.session = accessToken;
  m_config->user.refreshtoken = refreshToken;
  m_config->user.session = accessToken;
  m_config->m_httpConf.expires = expires;
  m_config->save();
  m_tokenTimer->start(expires >= 1 && expires <= 3599 ? expires * 1000 : kDefaultTokenMs);
  m_refreshingToken = false;
  onRefresh();
  if (!m_webSocket->isValid()) OnWebSocketReConnect();
}

void MainWidget::OnRefreshTokenError() {
  qInfo() << "刷新token失败";
  m_refreshingToken = false;
}

void MainWidget::OnNetWorkStatusChanged(bool status) {
  if (status == m_networkUp) return;
  m_networkUp = status;
  m_titleWidget->refreshUserInfo(status);
  if (!status) return;
  if (!m_config->ismainshown) m_loginWidget->onNetworkRestored();
  m_setWidget->refreshDeviceSettings();
  qInfo() << "NetWork Status:" << status;
  m_networkUpdateTimer->start();
}
