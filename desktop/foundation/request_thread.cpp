/*
 * Carries one request from constructor to signal. The constructor stores connection data and
 * enlists the thread, setRequest() builds the body, and run() posts it and sorts the outcome by
 * checks whose order matters: curl code, empty body, a true "result", and last the error handle.
 * Derived classes change single steps through the hooks, so the order stays the same for each of
 * them. The destructor waits for the thread before withdrawing it from the registry.
 */
#include "desktop/foundation/request_thread.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/worker_registry.h"

QByteArray localUrl(const QString& host, const QString& port, const char* route) {
  return QStringLiteral("http://%1:%2/").arg(host, port).toUtf8() + route;
}

RequestThread::RequestThread(SettingsStore* config, ErrorHandle* errorHandle, const char* route,
                             RequestHeadings headings, const char* emptyText, bool translateEmpty)
    : m_config(config),
      m_errorHandle(errorHandle),
      m_host(config->m_httpConf.host),
      m_port(config->m_httpConf.port),
      m_session(config->m_httpConf.session),
      m_url(localUrl(m_host, m_port, route)),
      m_headings(headings),
      m_emptyText(emptyText),
      m_translateEmpty(translateEmpty) {
  // Enlisted from its making, so the end of the program waits for it even before its transfer.
  if (WorkerRegistry* workers = WorkerRegistry::current()) workers->enlist(this);
}

RequestThread::~RequestThread() {
  stopAndWait();
  if (WorkerRegistry* workers = WorkerRegistry::current()) workers->withdraw(this);
}

void RequestThread::setRequest(const QString& method, const QJsonObject& params) {
  const QJsonObject body{{"method", method}, {"session", m_session}, {"params", params}};
  m_body = QJsonDocument(body).toJson(QJsonDocument::Indented);
}

void RequestThread::stopAndWait() {
  // This only sets a flag, and quit() only ends an event loop, which run() here never starts;
  // wait() therefore lasts until run() returns.
  requestInterruption();
  quit();
  wait();
}

void RequestThread::debugLine(const char* heading, const QString& text) const {
  // A -40001 answer echoes the session it refused; that token may still be valid elsewhere.
  if (heading != nullptr) logAnswer(heading, text, {m_session});
}

void RequestThread::debugLine(const char* heading, const QByteArray& answer) const {
  if (heading != nullptr) logAnswer(heading, answer, {m_session});
}

QString RequestThread::translated(const char* source) const {
  return QCoreApplication::translate(metaObject()->className(), source);
}

QString RequestThread::transportText(int) const { return translated("网络连接失败"); }

void RequestThread::run() {
  prepareRequest();
  int curlcode = 0;
  int httpcode = 0;
  const QByteArray reply =
      httpPostJson(m_url, m_body, curlcode, httpcode, timeoutSeconds(), replyLimit());
  const RequestHeadings& heading = m_headings;
  debugLine(heading.answer, reply);
  // Tested before the empty body, so a failed transfer that left no bytes is not reported as an
  // empty answer.
  if (curlcode != 0) {
    debugLine(heading.transport,
              QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(curlcode))));
    emit myerror(curlcode, transportText(curlcode));
    return;
  }
  if (reply.isEmpty() && m_emptyText != nullptr) {
    debugLine(heading.empty, QString());
    emit myerror(0, m_translateEmpty ? translated(m_emptyText) : QString::fromUtf8(m_emptyText));
    return;
  }
  QJsonParseError parse;
  const QJsonDocument doc = parseJson(convertsText() ? textUpToNul(reply) : reply, &parse);
  // toBool() yields false for a missing or non-boolean "result", so {"result": 1} takes the error
  // path.
  if (parse.error == QJsonParseError::NoError && doc.isObject() &&
      doc.object().value(QLatin1String("result")).toBool()) {
    readAnswer(doc.object());
    return;
  }
  int code = 0;
  QString msg;
  m_errorHandle->handleServerError(reply, code, msg);
  debugLine(heading.serverError, msg);
  serverError(code, msg);
}
