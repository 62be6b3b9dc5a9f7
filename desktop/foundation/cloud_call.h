// What the cloud and account request threads share: encoding values, choosing the helper by
// the URL's scheme, and sorting a reply into the outcomes their error tables tell apart.
#ifndef DESKTOP_FOUNDATION_CLOUD_CALL_H_
#define DESKTOP_FOUNDATION_CLOUD_CALL_H_

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "desktop/foundation/error_handle.h"

// A query or form value: its UTF-8 percent-encoded, so "&", "=", "+" and "%" in a value cannot
// add or change fields. Letters, digits and "-._~" keep their bytes, so tokens, serial numbers,
// salts and hex keys go out as they are.
QByteArray formValue(const QString& value);

// GET or form POST with the TLS helper when the URL begins with "https", else the plain one.
// A transport failure's description goes to the debug log after `label`. The cloud's and the
// account methods' answers are a few fields: a body over kSmallAnswerLimit fails (code 23).
QByteArray cloudGet(const QByteArray& url, int& curlcode, int timeout, const char* label);
QByteArray cloudPostForm(const QByteArray& url, const QByteArray& form, int& curlcode, int timeout,
                         const char* label);
QByteArray localPostJson(const QByteArray& url, const QByteArray& json, int& curlcode, int timeout,
                         const char* label);

// The body as text up to its first zero byte, encoded as UTF-8 again.
QByteArray textUpToNul(const QByteArray& body);

// `QJsonDocument::fromJson`, except that a string keeps a U+FEFF it starts with: Qt's parser
// drops it, and a file name may start with one, which would then name another file.
QJsonDocument parseJson(const QByteArray& text, QJsonParseError* error = nullptr);

struct CloudReply {
  enum Outcome { kTransport, kEmpty, kNotJson, kSuccess, kRefused };
  Outcome outcome = kEmpty;
  QJsonObject object;  // the document when it is an object
};

// kTransport for a non-zero curl code, kEmpty for an empty body, kNotJson when it does not
// parse, kSuccess for an object whose "result" is true, kRefused otherwise (false or missing
// "result", or a document that is not an object).
CloudReply sortReply(const QByteArray& body, int curlcode);

// What a thread says for each failure it tells apart.
struct FailureTexts {
  QString network;  // with the transport's code
  QString empty;    // with 0
  QString notJson;  // with notJsonCode
  int notJsonCode = -1;
};

struct Failure {
  int code = 0;
  QString msg;
};

// The code and text for a reply that is not a success; a refusal is read by the interpreter
// (code 0 when the reply carries none).
Failure failureOf(const CloudReply& reply, const QByteArray& body, int curlcode,
                  ErrorHandle* errorHandle, const FailureTexts& texts);

#endif  // DESKTOP_FOUNDATION_CLOUD_CALL_H_
