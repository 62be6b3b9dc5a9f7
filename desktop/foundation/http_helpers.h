// The five blocking HTTP helpers every request of the desktop program goes through. Each call
// makes, uses and frees its own handle on the calling thread; any number may run at once.
//
// Shared contract: `httpcode` is set to -1 on entry and to the HTTP status after a transfer;
// `curlcode` gets the transfer's libcurl code (0 on success) and is left untouched when the
// helper returns early (empty URL, a POST with an empty body, no handle). The result is the
// body whatever the status, empty on any failure. `timeout` (seconds) covers the whole request.
// Redirects are not followed; loopback hosts never go through a proxy. The plain helpers send
// "User-Agent:quorrel3.0"; the TLS helpers verify the peer and its host name against the
// settings' "cloud"."ca_file" when set, else the system store. `replyLimit` (bytes) caps the
// body: a longer one fails the transfer with libcurl's write error (23) and gives an empty body;
// each caller sizes it to what its request can legitimately get back.
#ifndef DESKTOP_FOUNDATION_HTTP_HELPERS_H_
#define DESKTOP_FOUNDATION_HTTP_HELPERS_H_

#include <QByteArray>
#include <QString>
#include <functional>

// The cap of a caller that names none: the transfer core's own.
inline constexpr qint64 kHttpReplyLimit = qint64(64) << 20;
// Caps by what a request can legitimately get back.
inline constexpr qint64 kSmallAnswerLimit = qint64(1) << 20;  // an error object, a few fields
inline constexpr qint64 kWholeListLimit = qint64(16) << 20;   // every client or root at once
// A curl code the helpers give: the body outgrew its cap.
inline constexpr int kReplyTooLarge = 23;

QByteArray httpGet(QByteArray url, int& curlcode, int& httpcode, int timeout,
                   qint64 replyLimit = kHttpReplyLimit);
QByteArray httpPostJson(QByteArray url, QByteArray body, int& curlcode, int& httpcode, int timeout,
                        qint64 replyLimit = kHttpReplyLimit);
QByteArray httpPostForm(QByteArray url, QByteArray body, int& curlcode, int& httpcode, int timeout,
                        qint64 replyLimit = kHttpReplyLimit);
QByteArray httpsGet(QByteArray url, int& curlcode, int& httpcode, int timeout,
                    qint64 replyLimit = kHttpReplyLimit);
QByteArray httpsPostForm(QByteArray url, QByteArray body, int& curlcode, int& httpcode, int timeout,
                         qint64 replyLimit = kHttpReplyLimit);

// One helper call as a stand-in sees it.
struct HttpCall {
  QString helper;  // "httpGet", "httpPostJson", "httpPostForm", "httpsGet", "httpsPostForm"
  QByteArray url;
  QByteArray body;  // empty for the GETs
  int timeout = 0;
  qint64 replyLimit = kHttpReplyLimit;
};

// What a stand-in answers in place of a transfer.
struct HttpReply {
  QByteArray body;
  int curlcode = 0;
  int httpcode = 200;
};

// Plays the peers of the helpers' calls in place of the network. While one is in place, every
// call that passes the early checks is shown to it, from any thread. A call its answer takes
// (returns true) makes no transfer and returns the reply (a curlcode other than 0 plays a failed
// transfer: empty result, httpcode -1; a body over the call's cap plays the cap's failure).
class HttpStandIn {
 public:
  using Answer = std::function<bool(const HttpCall& call, HttpReply* reply)>;
  virtual ~HttpStandIn() = default;
  // Called under the helpers' lock, so quick; the answer it gives runs on the caller's thread
  // outside the lock and may block. Empty: the call goes to the network.
  virtual Answer see(const HttpCall& call) = 0;
};

// Puts `standIn` in place (null: the network) and gives the one it replaces, for the holder to
// put back. A stand-in must stay alive while in place.
HttpStandIn* setHttpStandIn(HttpStandIn* standIn);

#endif  // DESKTOP_FOUNDATION_HTTP_HELPERS_H_
