/*
 * Sends the cloud and account requests and sorts what comes back. The send functions pick a
 * helper, log a transport failure and return the body, with the curl code in the caller's
 * variable. The caller gives both to sortReply() and, for a reply that is not a success, to
 * failureOf() for the code and text to report. The HTTP status is not passed on, so curl code and
 * body alone decide the outcome.
 */
#include "desktop/foundation/cloud_call.h"

#include <curl/curl.h>

#include <QDebug>
#include <QJsonDocument>
#include <QUrl>
#include <cstring>

#include "desktop/foundation/http_helpers.h"

namespace {

bool isHttps(const QByteArray& url) { return url.startsWith("https"); }

void logTransport(int curlcode, const char* label) {
  if (curlcode != 0)
    qDebug().noquote() << label << curl_easy_strerror(static_cast<CURLcode>(curlcode));
}

}  // namespace

QByteArray formValue(const QString& value) { return QUrl::toPercentEncoding(value); }

QByteArray cloudGet(const QByteArray& url, int& curlcode, int timeout, const char* label) {
  int httpcode = 0;
  QByteArray body = isHttps(url) ? httpsGet(url, curlcode, httpcode, timeout, kSmallAnswerLimit)
                                 : httpGet(url, curlcode, httpcode, timeout, kSmallAnswerLimit);
  logTransport(curlcode, label);
  return body;
}

QByteArray cloudPostForm(const QByteArray& url, const QByteArray& form, int& curlcode, int timeout,
                         const char* label) {
  int httpcode = 0;
  QByteArray body = isHttps(url)
                        ? httpsPostForm(url, form, curlcode, httpcode, timeout, kSmallAnswerLimit)
                        : httpPostForm(url, form, curlcode, httpcode, timeout, kSmallAnswerLimit);
  logTransport(curlcode, label);
  return body;
}

QByteArray localPostJson(const QByteArray& url, const QByteArray& json, int& curlcode, int timeout,
                         const char* label) {
  int httpcode = 0;
  QByteArray body = httpPostJson(url, json, curlcode, httpcode, timeout, kSmallAnswerLimit);
  logTransport(curlcode, label);
  return body;
}

// Decoding and encoding again replaces invalid bytes with U+FFFD, so the JSON parser, which
// rejects malformed UTF-8, gets well-formed text.
QByteArray textUpToNul(const QByteArray& body) {
  const qsizetype end = qstrnlen(body.constData(), body.size());
  return QString::fromUtf8(body.constData(), end).toUtf8();
}

QJsonDocument parseJson(const QByteArray& text, QJsonParseError* error) {
  static const QByteArray mark("\xEF\xBB\xBF");
  if (!text.contains(mark)) return QJsonDocument::fromJson(text, error);
  // Outside a string the mark may only open the document; inside one an escape keeps it.
  QByteArray escaped = text.startsWith(mark) ? text.mid(mark.size()) : text;
  escaped.replace(mark, QByteArrayLiteral("\\uFEFF"));
  return QJsonDocument::fromJson(escaped, error);
}

CloudReply sortReply(const QByteArray& body, int curlcode) {
  CloudReply reply;
  // Checked before the body, so whatever arrived before a transport failure is not parsed.
  if (curlcode != 0) {
    reply.outcome = CloudReply::kTransport;
    return reply;
  }
  if (body.isEmpty()) return reply;
  QJsonParseError error;
  const QJsonDocument doc = parseJson(textUpToNul(body), &error);
  if (error.error != QJsonParseError::NoError) {
    reply.outcome = CloudReply::kNotJson;
    return reply;
  }
  reply.object = doc.object();
  // toBool() is false for anything but a JSON true, so {"result":1} counts as refused, as does
  // "[]", whose object is empty.
  reply.outcome = doc.isObject() && reply.object.value("result").toBool() ? CloudReply::kSuccess
                                                                          : CloudReply::kRefused;
  return reply;
}

Failure failureOf(const CloudReply& reply, const QByteArray& body, int curlcode,
                  ErrorHandle* errorHandle, const FailureTexts& texts) {
  switch (reply.outcome) {
    case CloudReply::kTransport:
      return {curlcode, texts.network};
    case CloudReply::kEmpty:
      return {0, texts.empty};
    case CloudReply::kNotJson:
      return {texts.notJsonCode, texts.notJson};
    default:
      break;
  }
  // Only a refusal should get here. A success would too, so callers sort that out first.
  Failure failure;
  errorHandle->handleServerError(body, failure.code, failure.msg);
  return failure;
}
