// One HTTP(S) client session over libcurl: URL splitting, request headers, form and multipart
// bodies, the request loop with its own redirects (301/302/303, at most five passes) and the
// proxy/direct fallback, and the answer's body and headers.
#ifndef UPDATER_HTTP_SESSION_H_
#define UPDATER_HTTP_SESSION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/curl/curl_request.h"
#include "updater/http_headers.h"
#include "updater/utils.h"

namespace updater {

enum HttpMethod : int { kHttpGet = 1, kHttpPost = 2, kHttpPostMulti = 3 };

// How a header joins the request's headers.
inline constexpr unsigned kHeaderAdd = 0x20000000;       // always appended
inline constexpr unsigned kHeaderAddIfNew = 0x10000000;  // only when the name is not there yet
inline constexpr unsigned kHeaderReplace = 0x80000000;   // replaces one of the same name

// Last error when the host cannot be reached (or the address names none).
inline constexpr int kErrorConnect = -4;

struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 80;
  std::string path;
};

// "scheme://host:port/path"; without ":/" the scheme is "http". The port defaults to 443 for
// "https" and 80 otherwise (scheme compared without case).
UrlParts SplitUrl(std::string_view url);

// UTF-8 bytes with letters, digits and ! ' ( ) * - . _ kept, white space as "%20" and every
// other byte as "%XX" (upper-case hex).
std::string UrlEncode(std::string_view text);

class CHttpClientSession {
 public:
  static constexpr char kUserAgent[] = "PC-WIN7";
  static constexpr char kBoundary[] = "-----xz4BBcV-5C1C9B2B-95AC-4752-AF91-10B280A68D3B---";
  static constexpr char kAcceptType[] = "Accept: */*\r\n";
  static constexpr size_t kReadChunk = 131072;

  CHttpClientSession();
  virtual ~CHttpClientSession();
  CHttpClientSession(const CHttpClientSession&) = delete;
  CHttpClientSession& operator=(const CHttpClientSession&) = delete;

  void ClearParams() { params_.clear(); }
  // name=UrlEncode(text) in the form body.
  void AddParam(const std::string& name, const std::string& text);
  void AddNumberParam(const std::string& name, uint32_t value);
  // A fragment of the form body taken as it is.
  void AddRawData(const std::string& bytes);
  void AddFile(const std::string& field, const std::string& file_name,
               const std::string& content_type, const std::string& data);
  // Appends a header ("\r\n" added when missing), joined by `flags` when the request is sent.
  void AddHeader(std::string header, unsigned flags);
  void ClearHeaders() { headers_.clear(); }
  // Header lines sent with every request, "Content-Type: application/oct-stream\r\n" at first.
  void SetExtraHeaders(std::string headers) { extra_headers_ = std::move(headers); }
  // The longest a whole Request may take, redirects and retries included (0: no bound).
  void SetTimeLimit(long seconds) { time_limit_seconds_ = seconds; }

  // Runs one request to its end: true when an answer came (any status but a followed
  // redirect). With `close_after` the session is closed for good afterwards.
  bool Request(const std::string& url, int method, bool close_after);

  const std::string& GetResponseBody() const { return body_; }
  const std::string& GetResponseHeaders() const { return answer_.raw; }
  std::u16string GetResponseText() const { return Utf8ToUtf16(body_); }
  const CHttpResponseHeaders& response() const { return answer_; }
  int status_code() const { return answer_.status; }
  // -4 when the host could not be reached, else libcurl's code of the failed transfer.
  int last_error() const { return last_error_; }
  bool closed() const { return closed_.load(); }

  virtual std::string BuildBody() const;
  // BuildBody with the values of "password", "newPassword" and "loginPWD" written as "******".
  std::string BuildLogBody() const;
  std::string BuildMultipartBody(const std::string& boundary) const;

 protected:
  // Closes the session for good; a transfer running on another thread returns at once.
  void CloseSession();

  // Each fragment of the answer's body, gathered into chunks of kReadChunk bytes (the last one may
  // be shorter). False stops the transfer as a failed read.
  virtual bool OnBodyChunk(const char* data, size_t size);

 private:
  enum class Outcome { kDone, kSendFailed, kReadFailed, kClosed };
  enum class Access { kPreconfigured, kDirect };
  struct Param {
    std::string name;
    std::string value;
    int kind;  // 1 name=value, 2 raw fragment
  };
  struct FilePart {
    std::string field, file_name, content_type, data;
  };
  struct Header {
    std::string text;
    unsigned flags;
  };

  std::string JoinForm(bool mask_secrets) const;
  bool Connect(const UrlParts& url);
  Outcome RequestGet(const UrlParts& url);
  Outcome RequestPost(const UrlParts& url);
  Outcome RequestMultipart(const UrlParts& url);
  // One exchange, repeated once after 100 ms when a secure send failed.
  Outcome SendWithRetry(const UrlParts& url, const char* verb, const std::string& body,
                        const std::vector<std::string>& lines);
  Outcome Exchange(const UrlParts& url, const char* verb, const std::string& body,
                   const std::vector<std::string>& lines);
  std::vector<std::string> HeaderLines(const std::vector<Header>& first, bool with_extra) const;

  void OnHeaderLine(std::string_view line);
  bool Gather(const char* data, size_t size);

  int last_error_ = 0;
  long time_limit_seconds_ = 0;
  std::chrono::steady_clock::time_point deadline_;  // of the running Request, with a time limit
  std::string referrer_;
  std::string extra_headers_ = "Content-Type: application/oct-stream\r\n";
  std::string body_;
  std::vector<Param> params_;
  std::vector<FilePart> files_;
  std::vector<Header> headers_;
  bool secure_ = false;
  Access access_;
  CHttpResponseHeaders answer_;
  CAutoBuffer read_buffer_;
  size_t read_fill_ = 0;
  bool got_status_line_ = false;
  bool chunk_failed_ = false;
  std::string request_url_;
  bool send_body_ = true;

  std::atomic<bool> closed_{false};
  common::curl::Cancel cancel_;  // fired by CloseSession from any thread
};

}  // namespace updater

#endif  // UPDATER_HTTP_SESSION_H_
