// Test support for the live Qt Test programs that run against the stand-in cloud: its control
// port (plain JSON over HTTP, port in TESSALY_TEST_CONTROL_PORT) and its request record, the
// oracle of what the program sent. Header-only; included by the live test programs alone.
#ifndef DESKTOP_FOUNDATION_CLOUD_CONTROL_TESTING_H_
#define DESKTOP_FOUNDATION_CLOUD_CONTROL_TESTING_H_

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "desktop/foundation/http_helpers.h"

namespace cloud_control {

// GET for "/record", else a POST of `body`; a cloud that does not answer ends the program.
inline QJsonObject control(const QString& path, const QJsonObject& body = {}) {
  const QByteArray url = "http://127.0.0.1:" + qgetenv("TESSALY_TEST_CONTROL_PORT") + path.toUtf8();
  int curlcode = 0, httpcode = 0;
  const QByteArray reply =
      path == "/record" ? httpGet(url, curlcode, httpcode, 10)
                        : httpPostJson(url, QJsonDocument(body).toJson(), curlcode, httpcode, 10);
  if (curlcode != 0) qFatal("control %s failed", qPrintable(path));
  return QJsonDocument::fromJson(reply).object();
}

// The next request to `endpoint` meets `kind` (the cloud's /fault kinds).
inline void fault(const QString& endpoint, const QString& kind, const QJsonValue& value = {}) {
  control("/fault", {{"endpoint", endpoint}, {"kind", kind}, {"value", value}});
}

// The recorded requests of one endpoint (e.g. "v1/user/unbind"), oldest first.
inline QList<QJsonObject> recorded(const QString& endpoint) {
  QList<QJsonObject> out;
  for (const QJsonValue& entry : control("/record").value("requests").toArray())
    if (entry.toObject().value("endpoint").toString() == endpoint) out << entry.toObject();
  return out;
}

// The values of `key` in one part ("form", "query", ...) of a recorded request.
inline QStringList values(const QJsonObject& entry, const char* part, const char* key) {
  QStringList out;
  for (const QJsonValue& v : entry.value(part).toObject().value(key).toArray()) out << v.toString();
  return out;
}

// The first value of a form field.
inline QString formValue(const QJsonObject& entry, const char* key) {
  return values(entry, "form", key).value(0);
}

}  // namespace cloud_control

#endif  // DESKTOP_FOUNDATION_CLOUD_CONTROL_TESTING_H_
