/*
 * Sets a safebox PIN at the cloud, fetches its salt or checks a typed one, with one blocking
 * request per thread. The constructor copies what the request needs, and run() picks the operation
 * by m_op. Each operation logs the body, lets sortReply() class it, and then emits its success
 * signal or has failureOf() supply the code and text for myerror. A check derives its key from the
 * salt passed in, so a "get" must come first.
 */
#include "desktop/foundation/safebox_pin_thread.h"

#include <QDebug>
#include <QJsonObject>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/pin_key.h"
#include "desktop/foundation/utilities.h"

namespace {

constexpr int kPinTimeout = 30;
constexpr int kNoSafebox = -40004;
constexpr int kWrongPin = -45301;

}  // namespace

// config is read here and must not be null; the requests later use only these copies, so a
// settings change after construction does not affect them.
SafeBoxPinInfoThread::SafeBoxPinInfoThread(QString label, QString op, QString password,
                                           QString salt, QString uuid, SettingsStore* config,
                                           ErrorHandle* errorHandle)
    : m_config(config),
      m_errorHandle(errorHandle),
      m_label(std::move(label)),
      m_op(std::move(op)),
      m_password(std::move(password)),
      m_salt(std::move(salt)),
      m_uuid(std::move(uuid)),
      m_ipapi(config->m_httpConf.serverinfo.ipapi),
      m_session(config->m_httpConf.session),
      m_sn(config->m_httpConf.sn) {}

// run() has no event loop for quit() to end, so wait() is what keeps the members alive until the
// request returns.
SafeBoxPinInfoThread::~SafeBoxPinInfoThread() {
  qDebug() << "SafeBoxPinInfoThread del";
  requestInterruption();
  quit();
  wait();
}

void SafeBoxPinInfoThread::run() {
  if (m_op == QLatin1String("set"))
    setPassword();
  else if (m_op == QLatin1String("get"))
    getSalt();
  else if (m_op == QLatin1String("check"))
    checkPassword();
}

void SafeBoxPinInfoThread::setPassword() {
  // Each "set" makes a new salt, so the same password gives a different key next time. The salt is
  // sent along because a later check has to derive the same key.
  const QString salt = randomString(randomNumber(8, 16));
  const QString key = derivePinKey(m_password, salt);
  const QByteArray url = m_ipapi.toUtf8() + "v2/user/safebox/pin/modify";
  const QByteArray form =
      "token=" + formValue(m_session) + "&salt=" + formValue(salt) + "&key=" + formValue(key);
  int curlcode = 0;
  const QByteArray body = cloudPostForm(url, form, curlcode, kPinTimeout, "SetPin");
  logAnswer("SetPin", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome == CloudReply::kSuccess) {
    emit myfinished();
    return;
  }
  const QString text = tr("设置保险箱PIN码信息失败");
  const Failure f =
      failureOf(reply, body, curlcode, m_errorHandle, {tr("网络连接失败"), text, text});
  emit myerror(f.code, f.msg);
}

void SafeBoxPinInfoThread::getSalt() {
  const QByteArray url = m_ipapi.toUtf8() + "v2/client/safebox/pin?token=" + formValue(m_session) +
                         "&sn=" + formValue(m_sn) + "&uuid=" + formValue(m_uuid);
  int curlcode = 0;
  const QByteArray body = cloudGet(url, curlcode, kPinTimeout, "GetPin: ");
  logAnswer("GetPin:", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome == CloudReply::kSuccess) {
    // An answer without data or salt still counts as success and emits an empty text.
    emit mygetfinished(reply.object.value("data").toObject().value("salt").toString());
    return;
  }
  Failure f = failureOf(reply, body, curlcode, m_errorHandle,
                        {tr("网络连接失败"), QStringLiteral("获取保险箱PIN码信息失败"),
                         tr("获取保险箱PIN码信息失败")});
  // The outcome is tested as well as the code, so the special text appears only when the server
  // itself refused the request.
  if (reply.outcome == CloudReply::kRefused && f.code == kNoSafebox)
    f.msg = QStringLiteral("保险箱未创建!");
  emit myerror(f.code, f.msg);
}

void SafeBoxPinInfoThread::checkPassword() {
  // The key matches only if m_salt is the one the password was set with.
  const QString key = derivePinKey(m_password, m_salt);
  const QByteArray url = m_ipapi.toUtf8() + "v2/client/safebox/pin/verify";
  const QByteArray form = "token=" + formValue(m_session) + "&sn=" + formValue(m_sn) +
                          "&uuid=" + formValue(m_uuid) + "&key=" + formValue(key);
  int curlcode = 0;
  const QByteArray body = cloudPostForm(url, form, curlcode, kPinTimeout, "CheckPin: ");
  logAnswer("CheckPin:", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome == CloudReply::kSuccess) {
    emit myfinished();
    return;
  }
  const QString text = tr("验证保险箱PIN码信息失败");
  Failure f = failureOf(reply, body, curlcode, m_errorHandle,
                        {tr("验证保险箱PIN码连接失败"), text, text, 0});
  if (reply.outcome == CloudReply::kRefused) {
    // The server's own message is logged first because the next line overwrites it. Code -45301
    // becomes the wrong-PIN text and other refusals the general one; f.code goes out unchanged.
    logAnswer("验证PIN码失败：", f.msg, {m_session});
    f.msg = f.code == kWrongPin ? tr("保险箱PIN码错误") : text;
  }
  emit myerror(f.code, f.msg);
}
