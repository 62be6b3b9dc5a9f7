#include "desktop/foundation/http_helpers.h"

#include <QMutex>
#include <string>

#include "common/curl/curl_request.h"
#include "desktop/foundation/worker_registry.h"
#include "platform/settings/settings.h"

namespace {

constexpr char kUserAgent[] = "User-Agent:quorrel3.0";
constexpr char kJsonType[] = "Content-Type: application/json";
constexpr char kFormType[] = "Content-Type: application/x-www-form-urlencoded";

// Process-wide: the helpers are reached from threads built with fixed arguments, without a
// collaborator to carry a stand-in; a test's stand-in replaces the network for all of them.
QMutex standInMutex;
HttpStandIn* currentStandIn = nullptr;  // guarded by standInMutex

enum class Transport { kPlain, kTls };

// The CA the TLS helpers trust instead of the system store. The settings file is read once per
// process, so one look (and at most one warning) serves every call.
std::string loadCloudCaFile() {
  platform::settings::Settings settings;
  std::string error;
  if (!platform::settings::Load("", &settings, &error)) {
    qWarning("HTTP helpers: settings not loaded, TLS trusts the system store: %s", error.c_str());
    return std::string();
  }
  return settings.cloud.ca_file;
}

const std::string& cloudCaFile() {
  static const std::string caFile = loadCloudCaFile();
  return caFile;
}

bool askStandIn(const HttpCall& call, HttpReply* reply) {
  HttpStandIn::Answer answer;
  {
    QMutexLocker lock(&standInMutex);
    if (currentStandIn == nullptr) return false;
    answer = currentStandIn->see(call);
  }
  // Outside the lock: an answer may block to play a slow server.
  return answer && answer(call, reply);
}

QByteArray request(const char* helper, Transport transport, bool post, QByteArray url,
                   QByteArray body, const char* contentType, int& curlcode, int& httpcode,
                   int timeout, qint64 replyLimit) {
  httpcode = -1;
  if (url.isEmpty() || (post && body.isEmpty())) return QByteArray();
  HttpReply canned;
  if (askStandIn(HttpCall{QString::fromLatin1(helper), url, body, timeout, replyLimit}, &canned)) {
    if (canned.curlcode == 0 && replyLimit > 0 && canned.body.size() > replyLimit)
      canned.curlcode = kReplyTooLarge;
    curlcode = canned.curlcode;
    if (canned.curlcode != 0) return QByteArray();
    httpcode = canned.httpcode;
    return canned.body;
  }
  common::curl::Request r;
  r.url = url.toStdString();
  r.post = post;
  // The body is sent as a zero-terminated text: anything after a zero byte is not sent.
  if (post) r.body = std::string(body.constData(), qstrnlen(body.constData(), body.size()));
  if (transport == Transport::kPlain) r.headers.push_back(kUserAgent);
  if (contentType != nullptr) r.headers.push_back(contentType);
  r.timeout_seconds = timeout > 0 ? timeout : 0;
  if (transport == Transport::kTls) r.ca_file = cloudCaFile();
  if (replyLimit > 0) r.reply_limit = std::size_t(replyLimit);
  // The program's end cancels the transfer instead of waiting for its time-out.
  WorkerTransfer transfer;
  r.cancel = transfer.cancel();
  common::curl::Response response;
  if (!common::curl::Perform(r, &response)) return QByteArray();
  curlcode = response.curl_code;
  if (response.status >= 0) httpcode = static_cast<int>(response.status);
  return QByteArray::fromStdString(response.body);
}

}  // namespace

QByteArray httpGet(QByteArray url, int& curlcode, int& httpcode, int timeout, qint64 replyLimit) {
  return request("httpGet", Transport::kPlain, false, url, QByteArray(), nullptr, curlcode,
                 httpcode, timeout, replyLimit);
}

QByteArray httpPostJson(QByteArray url, QByteArray body, int& curlcode, int& httpcode, int timeout,
                        qint64 replyLimit) {
  return request("httpPostJson", Transport::kPlain, true, url, body, kJsonType, curlcode, httpcode,
                 timeout, replyLimit);
}

QByteArray httpPostForm(QByteArray url, QByteArray body, int& curlcode, int& httpcode, int timeout,
                        qint64 replyLimit) {
  return request("httpPostForm", Transport::kPlain, true, url, body, kFormType, curlcode, httpcode,
                 timeout, replyLimit);
}

QByteArray httpsGet(QByteArray url, int& curlcode, int& httpcode, int timeout, qint64 replyLimit) {
  return request("httpsGet", Transport::kTls, false, url, QByteArray(), kFormType, curlcode,
                 httpcode, timeout, replyLimit);
}

QByteArray httpsPostForm(QByteArray url, QByteArray body, int& curlcode, int& httpcode, int timeout,
                         qint64 replyLimit) {
  return request("httpsPostForm", Transport::kTls, true, url, body, kFormType, curlcode, httpcode,
                 timeout, replyLimit);
}

HttpStandIn* setHttpStandIn(HttpStandIn* standIn) {
  QMutexLocker lock(&standInMutex);
  HttpStandIn* previous = currentStandIn;
  currentStandIn = standIn;
  return previous;
}
