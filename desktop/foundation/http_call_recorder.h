// For tests of code that calls the HTTP helpers: while one lives, every helper call that passes
// the early checks is recorded, from any thread. With a responder set, a call it answers
// (returns true) makes no transfer and returns the canned reply (see `HttpStandIn`). The
// responder runs on the caller's thread, outside the helpers' locks, so it may block. Recorders
// nest; the latest wins.
#ifndef DESKTOP_FOUNDATION_HTTP_CALL_RECORDER_H_
#define DESKTOP_FOUNDATION_HTTP_CALL_RECORDER_H_

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <utility>

#include "desktop/foundation/http_helpers.h"

class HttpCallRecorder : public HttpStandIn {
 public:
  using Responder = Answer;

  explicit HttpCallRecorder(Responder responder = nullptr)
      : m_responder(std::move(responder)), m_previous(setHttpStandIn(this)) {}
  ~HttpCallRecorder() override { setHttpStandIn(m_previous); }
  HttpCallRecorder(const HttpCallRecorder&) = delete;
  HttpCallRecorder& operator=(const HttpCallRecorder&) = delete;

  QList<HttpCall> calls() const {
    QMutexLocker lock(&m_mutex);
    return m_calls;
  }

  Answer see(const HttpCall& call) override {
    QMutexLocker lock(&m_mutex);
    m_calls.append(call);
    return m_responder;
  }

 private:
  mutable QMutex m_mutex;
  QList<HttpCall> m_calls;  // guarded by m_mutex
  Responder m_responder;
  HttpStandIn* m_previous;
};

#endif  // DESKTOP_FOUNDATION_HTTP_CALL_RECORDER_H_
