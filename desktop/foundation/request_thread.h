// The frame every local-server request thread follows: one JSON POST made in run(), the answer
// sorted into transport failure, empty body, success or server error, and one signal emitted per
// run(): the class's own result signal (myfinished) or the myerror every class shares.
//
// A window makes a thread without a parent on the window thread (the constructor copies host,
// port and session there; run() never touches the settings store), connects finished() to
// deleteLater(), starts it once and forgets it. Signals are emitted on the worker thread, so
// receivers on the window thread get them queued. Each concrete class calls stopAndWait() in
// its own destructor, so an object is never freed under a running run().
#ifndef DESKTOP_FOUNDATION_REQUEST_THREAD_H_
#define DESKTOP_FOUNDATION_REQUEST_THREAD_H_

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QThread>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"

// Debug-log headings of one class; a null heading writes no line for that case.
struct RequestHeadings {
  const char* answer = nullptr;       // the answer body, whatever it is
  const char* transport = nullptr;    // libcurl's description of a transfer failure
  const char* empty = nullptr;        // an empty answer body
  const char* serverError = nullptr;  // the message of a server error
};

class RequestThread : public QThread {
  Q_OBJECT

 public:
  ~RequestThread() override;

  // The request as built (for tests and tools of this program).
  QByteArray url() const { return m_url; }

 signals:
  // A transfer failure (libcurl's code), an empty answer (0) or a server error (its code).
  void myerror(int code, QString msg);

 protected:
  // The file route the listing and managing requests share.
  static constexpr char kFileRoute[] = "quorrelapi/v1/file";

  // `route` is the path behind "http://host:port/", e.g. "quorrelapi/v1/file". `emptyText` is
  // the error text for an empty answer body (translated unless `translateEmpty` is false); null
  // sends an empty body down the server-error path.
  RequestThread(SettingsStore* config, ErrorHandle* errorHandle, const char* route,
                RequestHeadings headings, const char* emptyText, bool translateEmpty = true);

  // The indented JSON body {"method", "session", "params"} with this thread's session.
  void setRequest(const QString& method, const QJsonObject& params);
  // Ends the thread's event loop and waits for run() without a limit. Every concrete class
  // calls it first in its destructor, before its own members go.
  void stopAndWait();
  // Writes `heading` and `text` to the debug log through logAnswer, this thread's session
  // masked among the rest.
  void debugLine(const char* heading, const QString& text) const;
  void debugLine(const char* heading, const QByteArray& answer) const;
  // `source` through the translation call with the concrete class's name as context.
  QString translated(const char* source) const;

  void run() override;

  // Hooks, called on the worker thread from run().
  virtual void prepareRequest() {}
  virtual int timeoutSeconds() const { return 30; }
  // The longest answer taken; a longer one fails as a transfer (code 23). Most methods answer
  // an error object or a few fields.
  virtual qint64 replyLimit() const { return kSmallAnswerLimit; }
  // Text up to the first zero byte, re-encoded, before parsing (else the body as it is).
  virtual bool convertsText() const { return true; }
  virtual QString transportText(int curlcode) const;
  // An answer that parsed and whose "result" is true.
  virtual void readAnswer(const QJsonObject& answer) = 0;
  virtual void serverError(int code, const QString& msg) { emit myerror(code, msg); }

  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QString m_host;
  QString m_port;
  QString m_session;  // kept to mask it in debug lines
  QByteArray m_url;
  QByteArray m_body;

 private:
  RequestHeadings m_headings;
  const char* m_emptyText;
  bool m_translateEmpty;
};

// The local-server URL "http://host:port/<route>".
QByteArray localUrl(const QString& host, const QString& port, const char* route);

#endif  // DESKTOP_FOUNDATION_REQUEST_THREAD_H_
