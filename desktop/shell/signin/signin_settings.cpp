#include "desktop/shell/signin/signin_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "platform/settings/settings.h"

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QJsonValue masked(const QJsonValue& value) {
  if (value.isArray()) {
    QJsonArray out;
    for (const QJsonValue& item : value.toArray()) out.append(masked(item));
    return out;
  }
  if (!value.isObject()) return value;
  QJsonObject out = value.toObject();
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (it.key() == QLatin1String("session") || it.key() == QLatin1String("token")) {
      it.value() = QStringLiteral("***");
    } else {
      it.value() = masked(it.value());
    }
  }
  return out;
}

}  // namespace

SigninSettings signinSettingsFromFile() {
  SigninSettings out;
  platform::settings::Settings s;
  std::string error;
  if (!platform::settings::Load("", &s, &error)) {
    qWarning("sign-in: settings not loaded: %s", error.c_str());
    return out;
  }
  const QString listen = q(s.listen);
  const int colon = listen.lastIndexOf(':');
  if (colon > 0) {
    out.listenHost = listen.left(colon);
    out.listenPort = listen.mid(colon + 1);
  }
  out.realm = q(s.realm);
  out.webHost = q(s.web_host);
  out.privacyHost = q(s.privacy_host);
  out.productId = q(s.product_id);
  out.signFormat = q(s.cloud.sign_format);
  out.releaseAppid = q(s.cloud.release.appid);
  out.releaseAppkey = q(s.cloud.release.appkey);
  out.stagingAppid = q(s.cloud.staging.appid);
  out.stagingAppkey = q(s.cloud.staging.appkey);
  return out;
}

QString fillSignFormat(const QString& format, const QString& nonce, const QString& appid,
                       const QString& appkey) {
  const QString values[] = {nonce, appid, appkey};
  QString text;
  int filled = 0;
  for (int i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      text += format[i];
      continue;
    }
    if (i + 1 >= format.size() || format[i + 1] != 's' || filled == 3) return QString();
    text += values[filled++];
    ++i;
  }
  return filled == 3 ? text : QString();
}

QByteArray maskedReply(const QByteArray& reply) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
  if (error.error != QJsonParseError::NoError) {
    // Not JSON: its bytes could still echo a token, so only its size is logged.
    return "(" + QByteArray::number(reply.size()) + " bytes, not JSON)";
  }
  const QJsonValue out = masked(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
  return out.isArray() ? QJsonDocument(out.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(out.toObject()).toJson(QJsonDocument::Compact);
}
