/*
 * Runs three account requests, each on its own thread: renewing the tokens, reading a user's name
 * and finding the user's avatar. The constructors copy what they need from the settings, so run()
 * works on those copies while the settings may change. Every path through a run() ends in one
 * signal, either a result or an error. The signals are emitted on the worker thread, so receivers
 * living on another thread get them queued under Qt's default connection type.
 */
#include "desktop/foundation/account_threads.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <climits>
#include <cmath>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/cloud_call.h"

namespace {

constexpr int kCloudTimeout = 30;
constexpr int kAvatarTimeout = 10;

// The run() methods here start no event loop, so quit() does not cut them short; wait() blocks the
// caller until run() has returned. It returns at once for a thread that was never started. Called
// from the derived destructors, while the members that run() reads still exist.
void endThread(QThread* thread) {
  thread->requestInterruption();
  thread->quit();
  thread->wait();
}

QByteArray userUrl(const QString& host, const QString& port) {
  return QStringLiteral("http://%1:%2/quorrelapi/v1/user").arg(host, port).toUtf8();
}

// "at_expires_in": a whole JSON number, or a decimal text; a fraction or anything else is 0.
int expiresOf(const QJsonValue& value) {
  if (value.isDouble()) {
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double outside int's range is
    // undefined. 7200.0 gives 7200, while 7200.5 and 3e9 give 0.
    const bool whole = std::trunc(number) == number && number >= INT_MIN && number <= INT_MAX;
    return whole ? static_cast<int>(number) : 0;
  }
  // A value that is not text becomes an empty string here, and toInt() turns that into 0, as it
  // does "7200.5".
  return value.toString().toInt();
}

}  // namespace

RefreshTokenThread::RefreshTokenThread(SettingsStore* config)
    : m_config(config),
      m_ipapi(config->m_httpConf.serverinfo.ipapi),
      m_host(config->m_httpConf.host),
      m_port(config->m_httpConf.port),
      m_refreshToken(config->m_httpConf.refreshtoken) {}

RefreshTokenThread::~RefreshTokenThread() { endThread(this); }

void RefreshTokenThread::run() {
  // Neither the bodies nor the replies are logged: all of them carry tokens.
  const QByteArray url = QStringLiteral("%1v1/user/refresh/token").arg(m_ipapi).toUtf8();
  int curlcode = 0;
  // curlcode is not examined afterwards: an empty or cut-off reply already fails to parse below
  // and ends in refreshtokenerror.
  const QByteArray reply = cloudPostForm(url, "token=" + formValue(m_refreshToken), curlcode,
                                         kCloudTimeout, "refresh token:");
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
  if (error.error != QJsonParseError::NoError) {
    emit refreshtokenerror();
    return;
  }
  QString rt, at;
  int expires = 0;
  if (doc.isObject()) {
    const QJsonObject object = doc.object();
    // A missing "result", or one that is not a JSON boolean, reads as false and counts as a
    // refusal.
    if (!object.value("result").toBool()) {
      emit refreshtokenerror();
      return;
    }
    const QJsonObject data = object.value("data").toObject();
    rt = data.value("refresh_token").toString();
    at = data.value("access_token").toString();
    expires = expiresOf(data.value("at_expires_in"));
  }
  // The local server is given the new access token before refreshtokenfinish announces it.
  const QJsonObject access{{"method", "access"}, {"params", QJsonObject{{"token", at}}}};
  curlcode = 0;
  const QByteArray local = localPostJson(userUrl(m_host, m_port), QJsonDocument(access).toJson(),
                                         curlcode, kCloudTimeout, "local access:");
  // A server that does not answer does not stop the refresh; one that refuses does.
  const QJsonDocument localDoc = QJsonDocument::fromJson(local, &error);
  if (error.error == QJsonParseError::NoError && localDoc.isObject() &&
      !localDoc.object().value("result").toBool()) {
    emit refreshtokenerror();
    return;
  }
  // Catches replies that parsed but held no tokens, such as {"result": true} without "data", or a
  // JSON array. A lifetime of 0 is not an error and is passed on.
  if (rt.isEmpty() || at.isEmpty()) {
    emit refreshtokenerror();
    return;
  }
  emit refreshtokenfinish(rt, at, expires);
}

ServerGetUserInfo::ServerGetUserInfo(QString uid, SettingsStore* config, ErrorHandle* errorHandle)
    : m_config(config), m_errorHandle(errorHandle), m_session(config->m_httpConf.session) {
  m_url =
      QStringLiteral("%1v1/user/info?token=").arg(config->m_httpConf.serverinfo.ipapi).toUtf8() +
      formValue(config->m_httpConf.session);
  if (!uid.isEmpty()) m_url += "&uid=" + formValue(uid);
}

ServerGetUserInfo::~ServerGetUserInfo() { endThread(this); }

void ServerGetUserInfo::run() {
  int curlcode = 0;
  const QByteArray body = cloudGet(m_url, curlcode, kCloudTimeout, "user info:");
  logAnswer("user info:", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  // The first argument of myerror depends on the branch: a curl code when the transport failed, 0
  // for an empty reply, otherwise the code from handleServerError().
  switch (reply.outcome) {
    case CloudReply::kTransport:
      emit myerror(curlcode, tr("网络连接失败"));
      return;
    case CloudReply::kEmpty:
      logAnswer("invalid response:", body);
      emit myerror(0, tr("invalid response"));
      return;
    case CloudReply::kSuccess: {
      // A missing level yields an empty object, so myfinished can carry an empty name.
      const QJsonObject oauth = reply.object.value("data").toObject().value("oauth").toObject();
      emit myfinished(oauth.value("plat_username").toString());
      return;
    }
    default:
      break;
  }
  int code = 0;
  QString msg;
  // Runs on this worker thread, so the handler must outlive it.
  m_errorHandle->handleServerError(body, code, msg);
  logAnswer("user info error:", QString::number(code) + ' ' + msg, {m_session});
  emit myerror(code, msg);
}

getUserAvatat::getUserAvatat(SettingsStore* config, ErrorHandle* errorHandle)
    : m_config(config),
      m_errorHandle(errorHandle),
      m_url(userUrl(config->m_httpConf.host, config->m_httpConf.port)),
      m_uid(config->user.uid),
      m_session(config->m_httpConf.session) {
  const QJsonObject body{{"method", "info"},
                         {"session", config->m_httpConf.session},
                         {"params", QJsonObject{{"user", "mine"}}}};
  m_body = QJsonDocument(body).toJson();
}

getUserAvatat::~getUserAvatat() { endThread(this); }

void getUserAvatat::run() {
  int curlcode = 0;
  const QByteArray body = localPostJson(m_url, m_body, curlcode, kAvatarTimeout, "avatar:");
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome == CloudReply::kTransport) {
    emit myerror(curlcode, tr("网络连接失败"));
    return;
  }
  if (reply.outcome == CloudReply::kEmpty) {
    logAnswer("invalid response:", body);
    emit myerror(0, tr("invalid response"));
    return;
  }
  if (reply.outcome == CloudReply::kSuccess) {
    for (const QJsonValue& entry : reply.object.value("data").toArray()) {
      const QJsonObject user = entry.toObject();
      // Only a text uid can match: with m_uid "7", an entry holding the number 7 reads as an empty
      // string and is passed over. The first match ends the search.
      if (user.value("uid").toString() == m_uid) {
        emit loadover(user.value("avatar").toString());
        return;
      }
    }
    // No entry matched, or "data" was not an array. The empty message tells this case from the
    // invalid response above, which also has code 0.
    emit myerror(0, QString());
    return;
  }
  int code = 0;
  QString msg;
  m_errorHandle->handleServerError(body, code, msg);
  logAnswer("avatar error:", QString::number(code) + ' ' + msg, {m_session});
  emit myerror(code, msg);
}
