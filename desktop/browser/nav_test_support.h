// Test support for the navigation chrome's Qt Test programs: a scripted local server behind the
// HTTP helpers' seam and the client rows of a backup-root listing. Header-only; tests alone.
#ifndef DESKTOP_BROWSER_NAV_TEST_SUPPORT_H_
#define DESKTOP_BROWSER_NAV_TEST_SUPPORT_H_

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"

namespace nav_testing {

// Answers every request with `answer`(request body); a null answer plays a refused connection.
// The answer is copied into the seam's responder, so a request thread that outlives the server
// (a click's listing still running when a test ends) never reaches freed memory.
class ScriptedServer {
 public:
  using Answer = std::function<QByteArray(const QJsonObject& request)>;
  explicit ScriptedServer(Answer answer) : m_recorder(responder(std::move(answer))) {}
  // The request bodies so far, in order.
  QList<QJsonObject> requests() const {
    QList<QJsonObject> out;
    for (const HttpCall& call : m_recorder.calls()) {
      out << QJsonDocument::fromJson(call.body).object();
    }
    return out;
  }

 private:
  static HttpCallRecorder::Responder responder(Answer answer) {
    return [answer](const HttpCall& call, HttpReply* reply) {
      const QByteArray body = answer(QJsonDocument::fromJson(call.body).object());
      if (body.isNull()) {
        reply->curlcode = 7;
        reply->httpcode = 0;
      } else {
        reply->body = body;
      }
      return true;
    };
  }

  HttpCallRecorder m_recorder;
};

inline void pointAtLoopback(SettingsStore& config) {
  config.m_httpConf.host = QStringLiteral("127.0.0.1");
  config.m_httpConf.port = QStringLiteral("9");
  config.m_httpConf.session = QStringLiteral("test-session");
}

inline QByteArray okAnswer(const QJsonObject& data) {
  return QJsonDocument(QJsonObject{{"result", true}, {"data", data}}).toJson();
}

// A backup-root row of a PC client as the server lists it.
inline QJsonObject clientRow(const QString& uuid, const QString& name, int udelete = 0) {
  return QJsonObject{{"name", name},
                     {"path", "backup\\" + uuid},
                     {"type", "dir"},
                     {"udelete", udelete},
                     {"modtime", 1.6e9}};
}

inline QByteArray clientListAnswer(const QJsonArray& rows) {
  return okAnswer(QJsonObject{{"files", rows}, {"pages", 1}});
}

}  // namespace nav_testing

#endif  // DESKTOP_BROWSER_NAV_TEST_SUPPORT_H_
