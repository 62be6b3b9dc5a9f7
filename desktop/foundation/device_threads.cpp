/*
 * Each thread object makes one blocking cloud request in run() and turns the answer into one of
 * its signals. The constructors copy the cloud base, session and sn, and run() picks the operation
 * from the name or the mode. The four operations share one path: build the address or form with
 * encoded values, call the cloud, log the body, let sortReply judge it, then emit either the
 * result or the code and text from failureOf. The signals are emitted on the worker thread, so
 * receivers living on the window thread get them queued under the default connection type.
 */
#include "desktop/foundation/device_threads.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/pin_key.h"
#include "desktop/foundation/utilities.h"

namespace {

constexpr int kTimeout = 30;

}  // namespace

// The settings are read here, on the creating thread; run() works from the copies and does not go
// back to m_config, so a later change of session or user does not reach a thread already made.
HostInfoThread::HostInfoThread(QString name, SettingsStore* config, ErrorHandle* errorHandle)
    : m_config(config),
      m_errorHandle(errorHandle),
      m_name(std::move(name)),
      m_ipapi(config->m_httpConf.serverinfo.ipapi),
      m_session(config->m_httpConf.session),
      m_sn(config->user.sn) {}

void HostInfoThread::run() {
  if (m_name.isEmpty())
    readName();
  else
    rename();
}

void HostInfoThread::readName() {
  const QByteArray url =
      m_ipapi.toUtf8() + "v1/device?token=" + formValue(m_session) + "&sn=" + formValue(m_sn);
  int curlcode = 0;
  const QByteArray body = cloudGet(url, curlcode, kTimeout, "device list:");
  logAnswer("device list:", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome != CloudReply::kSuccess) {
    const QString text = tr("获取设备信息失败");
    const Failure f =
        failureOf(reply, body, curlcode, m_errorHandle, {tr("网络连接失败"), text, text});
    logAnswer("error msg:", f.msg, {m_session});
    emit myQueryError(f.code, f.msg);
    return;
  }
  const QJsonValue data = reply.object.value("data");
  if (!data.isArray()) return;  // no signal: the cloud sent something else than a list
  // The list covers the account's devices, so the entry is found by sn and the first match ends
  // the search. A matching device without a "name" gives an empty name, not an error.
  for (const QJsonValue& entry : data.toArray()) {
    const QJsonObject device = entry.toObject();
    if (device.value("sn").toString() == m_sn) {
      emit myQueryFinished(device.value("name").toString());
      return;
    }
  }
  // Reached when the list is empty or holds no entry with this sn. The request itself succeeded,
  // so the code is a fixed -1 and failureOf is not asked.
  emit myQueryError(-1, tr("无此设备信息"));
}

void HostInfoThread::rename() {
  const QByteArray url = m_ipapi.toUtf8() + "v1/device/info";
  // The name is the owner's own text: encoded, it cannot add a field to the form.
  const QByteArray form =
      "token=" + formValue(m_session) + "&sn=" + formValue(m_sn) + "&name=" + formValue(m_name);
  int curlcode = 0;
  const QByteArray body = cloudPostForm(url, form, curlcode, kTimeout, "device rename:");
  logAnswer("device rename:", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome == CloudReply::kSuccess) {
    emit mySetFinished();
    return;
  }
  const QString text = tr("修改设备名称失败");
  const Failure f =
      failureOf(reply, body, curlcode, m_errorHandle, {tr("网络连接失败"), text, text});
  logAnswer("error msg:", f.msg, {m_session});
  emit mySetError(f.code, f.msg);
}

PinInfoThread::PinInfoThread(int mode, QString pin, SettingsStore* config, ErrorHandle* errorHandle)
    : m_config(config),
      m_errorHandle(errorHandle),
      m_mode(mode),
      m_pin(std::move(pin)),
      m_ipapi(config->m_httpConf.serverinfo.ipapi),
      m_session(config->m_httpConf.session),
      m_sn(config->user.sn) {}

// Mode 1 is the only one that reads; every other value goes to setPin, where 3 alone clears and
// the rest set a PIN.
void PinInfoThread::run() {
  if (m_mode == 1)
    readSalt();
  else
    setPin();
}

void PinInfoThread::readSalt() {
  const QByteArray url =
      m_ipapi.toUtf8() + "v2/device/pin?token=" + formValue(m_session) + "&sn=" + formValue(m_sn);
  int curlcode = 0;
  const QByteArray body = cloudGet(url, curlcode, kTimeout, "device pin:");
  logAnswer("device pin:", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome == CloudReply::kSuccess) {
    // An answer without "data" or "salt" still counts as finished and gives an empty salt, because
    // the JSON lookups fall back to empty values.
    emit myQueryFinished(reply.object.value("data").toObject().value("salt").toString());
    return;
  }
  const Failure f =
      failureOf(reply, body, curlcode, m_errorHandle,
                {tr("网络连接失败"), QStringLiteral("获取PIN码信息失败"), tr("获取PIN码信息失败")});
  emit myQueryError(f.code, f.msg);
}

void PinInfoThread::setPin() {
  const bool close = m_mode == 3;
  QString salt, key;
  // When clearing, salt and key stay empty and m_pin is not used, but both fields still go into
  // the form. When setting, the key must come from the very salt that is sent: readSalt later
  // returns that salt, and a key derived from another one would not match.
  if (!close) {
    salt = randomString(randomNumber(8, 16));
    key = derivePinKey(m_pin, salt);
  }
  const QByteArray url = m_ipapi.toUtf8() + "v2/device/pin/modify";
  const QByteArray form = "token=" + formValue(m_session) + "&sn=" + formValue(m_sn) +
                          "&salt=" + formValue(salt) + "&key=" + formValue(key);
  int curlcode = 0;
  const QByteArray body = cloudPostForm(url, form, curlcode, kTimeout, "device pin modify:");
  logAnswer("device pin modify:", body, {m_session});
  const CloudReply reply = sortReply(body, curlcode);
  if (reply.outcome == CloudReply::kSuccess) {
    // `close` goes back with the result, here and in the error signal, so one receiver can tell a
    // cleared PIN from a newly set one.
    emit mySetFinished(close);
    return;
  }
  const QString text = tr("设置PIN码信息失败");
  const Failure f =
      failureOf(reply, body, curlcode, m_errorHandle, {tr("网络连接失败"), text, text});
  emit mySetError(f.code, f.msg, close);
}
