/*
 * Picks a helper from the URL's scheme, the body and the JSON flag, calls it on the worker thread,
 * then publishes the reply and codes before signalling.
 */
#include "desktop/foundation/http_thread.h"

#include "desktop/foundation/http_helpers.h"

HttpThread::HttpThread(QByteArray url, QByteArray body, QByteArray* reply, int timeoutSeconds,
                       bool json)
    : m_url(url),
      m_body(body),
      m_reply(reply),
      m_timeout(timeoutSeconds),
      m_json(json),
      m_secure(url.startsWith("https")) {}

HttpThread::~HttpThread() {
  // run() has no event loop to quit; wait() is what keeps the members alive until it returns.
  requestInterruption();
  quit();
  wait();
}

void HttpThread::run() {
  // The helpers leave the code untouched when they return early (an empty URL): it stays -1.
  int transfer = -1;
  int status = -1;
  QByteArray answer;
  if (m_body.isEmpty()) {
    answer = m_secure ? httpsGet(m_url, transfer, status, m_timeout)
                      : httpGet(m_url, transfer, status, m_timeout);
  } else if (m_secure) {
    answer = httpsPostForm(m_url, m_body, transfer, status, m_timeout);
  } else {
    answer = m_json ? httpPostJson(m_url, m_body, transfer, status, m_timeout)
                    : httpPostForm(m_url, m_body, transfer, status, m_timeout);
  }
  // An empty answer keeps the destination's old content; the codes tell a failure from an empty
  // body.
  if (m_reply != nullptr && !answer.isEmpty()) *m_reply = answer;
  curlcode = transfer;
  httpcode = status;
  emit hfinished();
}
