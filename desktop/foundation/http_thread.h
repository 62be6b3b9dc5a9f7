// One HTTP request described whole by its caller, run on a worker thread so the caller can wait
// for it in a local event loop. It parses nothing: after hfinished() the caller reads the reply
// it passed in and the public fields.
//
// The caller owns the object and the reply destination. run() writes the destination just
// before it sets the fields and emits hfinished(); the destructor waits for run() to return,
// so deleting the thread before releasing the destination is always safe.
#ifndef DESKTOP_FOUNDATION_HTTP_THREAD_H_
#define DESKTOP_FOUNDATION_HTTP_THREAD_H_

#include <QByteArray>
#include <QThread>
#include <atomic>

class HttpThread : public QThread {
  Q_OBJECT

 public:
  // A URL beginning with the bytes "https" (case-sensitive) goes through the TLS helpers; an
  // empty body makes a GET; `json` matters only for a plain-HTTP POST.
  HttpThread(QByteArray url, QByteArray body, QByteArray* reply, int timeoutSeconds, bool json);
  ~HttpThread() override;

  // -1 until run() made its request, then the helper's libcurl code.
  std::atomic<int> curlcode{-1};
  // -1 until a response status is known.
  std::atomic<int> httpcode{-1};

 signals:
  void hfinished();
  void herror(int code);  // declared for callers' connections; never emitted

 protected:
  void run() override;

 private:
  QByteArray m_url;
  QByteArray m_body;
  QByteArray* m_reply;
  int m_timeout;
  bool m_json;
  bool m_secure;
};

#endif  // DESKTOP_FOUNDATION_HTTP_THREAD_H_
