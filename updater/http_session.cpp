/*
 * Runs HTTP requests over libcurl, with redirects, a time limit and one switch between the
 * environment's proxies and a direct connection. Parameters, files and headers are collected
 * first; Request then splits the address, builds the body and header lines for the method and
 * passes them through SendWithRetry to Exchange, which makes the transfer. During it, libcurl's
 * data comes back through OnHeaderLine and Gather, and Gather hands full chunks to OnBodyChunk.
 * The outcome of an exchange decides whether Request finishes, follows a redirect, switches the
 * access or gives up. CloseSession ends a session for good, including a running transfer.
 */
#include "updater/http_session.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/curl/curl_request.h"
#include "updater/lib_settings.h"

namespace updater {

namespace {

// Starts as "preconfigured" (libcurl's environment proxies); the first session that succeeds
// only after switching makes "direct" the default for the rest of the process.
std::atomic<bool> g_default_direct{false};

// Counts requests and not redirects: the first request uses one pass, so at most four redirects
// are followed.
constexpr int kMaxPasses = 5;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedTimeSeconds = 30;

// Other 3xx answers such as 307 count as final: Request succeeds with them and leaves the status
// to its caller.
bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303; }

// Host names reach libcurl's URL and the Host header, so only plain name characters pass.
bool IsPlainHost(const std::string& host) {
  // A Location such as "/next" has no host part, so SplitUrl gives an empty host and the redirect
  // ends here.
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string HeaderName(std::string_view line) {
  // A line without a colon is taken whole as the name. Lower case makes the comparison in
  // JoinHeader ignore case.
  const size_t colon = line.find(':');
  return ToLowerAscii(TrimBlanks(line.substr(0, colon)));
}

// Joins a header line into `lines` as WinINet's add flags do.
void JoinHeader(std::string line, unsigned flags, std::vector<std::string>* lines) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return;
  const std::string name = HeaderName(line);
  auto existing = lines->end();
  // Finds only the first line of that name; later lines with the same name are left alone by a
  // replace.
  for (auto it = lines->begin(); it != lines->end(); ++it) {
    if (HeaderName(*it) == name) {
      existing = it;
      break;
    }
  }
  // Replace on its own changes an existing line and otherwise drops the new one; together with add
  // it also appends. Add-if-new keeps the existing line. With none of these two flags the line is
  // appended even if the name is already there.
  if (flags & kHeaderReplace) {
    if (existing != lines->end()) {
      *existing = std::move(line);
    } else if (flags & kHeaderAdd) {
      lines->push_back(std::move(line));
    }
  } else if (flags & kHeaderAddIfNew) {
    if (existing == lines->end()) lines->push_back(std::move(line));
  } else {
    lines->push_back(std::move(line));
  }
}

bool Unreachable(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
         code == CURLE_COULDNT_CONNECT;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  const size_t mark = url.find(":/");
  if (mark != std::string_view::npos && mark >= 1) {
    parts.scheme = std::string(url.substr(0, mark));
    // For a cut-off address such as "http:/" the start would be 7 in a text of 6 characters, where
    // substr throws, so the rest is empty instead.
    rest = mark + 3 <= url.size() ? url.substr(mark + 3) : std::string_view();
  } else {
    parts.scheme = "http";
  }
  const size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    // Text that is not a number gives 0, which Connect refuses.
    parts.port = std::atoi(std::string(host.substr(colon + 1)).c_str());
    host = host.substr(0, colon);
  } else {
    parts.port = ToLowerAscii(parts.scheme) == "https" ? 443 : 80;
  }
  parts.host = std::string(host);
  return parts;
}

// Spaces and the control characters from tab to carriage return all become %20, so the original
// cannot always be restored. Other bytes outside the kept set become a percent sign and two
// capital hex digits: "/" is 0x2F and gives "%2F".
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Without the cast, a byte above 0x7F could be negative where char is signed and would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' ||
                      c == '.' || c == '_';
    if (keep) {
      out.push_back(ch);
    } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
      out += "%20";
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// The access is chosen once, here. A later change of the process default affects new sessions
// only.
CHttpClientSession::CHttpClientSession()
    : access_(g_default_direct ? Access::kDirect : Access::kPreconfigured) {
  common::curl::GlobalInit();
  body_.reserve(102400);
}

CHttpClientSession::~CHttpClientSession() = default;

void CHttpClientSession::AddParam(const std::string& name, const std::string& text) {
  // The value is encoded on entry, so the body builders must not encode it again. The name goes in
  // as given.
  params_.push_back({name, UrlEncode(text), 1});
}

void CHttpClientSession::AddNumberParam(const std::string& name, uint32_t value) {
  params_.push_back({name, std::to_string(value), 1});
}

// Kind 2 marks raw bytes: JoinForm copies them without name or separator, and the multipart body
// leaves them out.
void CHttpClientSession::AddRawData(const std::string& bytes) { params_.push_back({"", bytes, 2}); }

void CHttpClientSession::AddFile(const std::string& field, const std::string& file_name,
                                 const std::string& content_type, const std::string& data) {
  files_.push_back({field, file_name, content_type, data});
}

void CHttpClientSession::AddHeader(std::string header, unsigned flags) {
  if (!header.ends_with("\r\n")) header += "\r\n";
  headers_.push_back({std::move(header), flags});
}

// Builds both the body that is sent and the one for the log, so they differ only in the masked
// values. The mask is six stars whatever the length of the secret, so the log text must not be
// used to work out a Content-Length.
std::string CHttpClientSession::JoinForm(bool mask_secrets) const {
  std::string body;
  for (size_t i = 0; i < params_.size(); ++i) {
    const Param& p = params_[i];
    if (p.kind == 2) {
      body += p.value;
      continue;
    }
    const bool secret =
        mask_secrets && (p.name == "password" || p.name == "newPassword" || p.name == "loginPWD");
    body += p.name + "=" + (secret ? std::string("******") : p.value);
    if (i + 1 < params_.size()) body += "&";
  }
  return body;
}

std::string CHttpClientSession::BuildBody() const { return JoinForm(false); }

std::string CHttpClientSession::BuildLogBody() const { return JoinForm(true); }

// Named parameters come first, then the files, and the closing line ends in two extra dashes. The
// boundary must not occur in the data, or the receiver would split a part there.
std::string CHttpClientSession::BuildMultipartBody(const std::string& boundary) const {
  std::string body;
  for (const Param& p : params_) {
    if (p.kind != 1) continue;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"\r\n\r\n";
    body += p.value + "\r\n";
  }
  for (const FilePart& f : files_) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + f.field + "\";filename=\"" + f.file_name +
            "\"\r\n";
    body += "Content-Type: " + f.content_type + "\r\n\r\n";
    body += f.data + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

// True means that a whole answer came that was not a followed redirect; its status may still be an
// error such as 404. A session that is already closed returns false without sending.
bool CHttpClientSession::Request(const std::string& url, int method, bool close_after) {
  request_url_ = url;
  // One deadline covers all redirects, retries and the proxy switch, so they cannot add up to more
  // time.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds_);
  std::string address = url;
  int attempt = 1;
  bool fallback_used = false;
  bool ok = false;
  while (!closed_ && attempt <= kMaxPasses) {
    // Cleared on each pass so that the body and headers of a redirect do not end up in the final
    // answer.
    body_.clear();
    answer_ = CHttpResponseHeaders();
    const UrlParts parts = SplitUrl(address);
    const std::string scheme = ToLowerAscii(parts.scheme);
    if (scheme == "https") secure_ = true;
    if (scheme != "http" && scheme != "https") break;
    // Each pass adds another Host entry to headers_. They are applied in order and replace one
    // another, so the host of the current address wins.
    AddHeader("Host: " + parts.host, kHeaderAdd | kHeaderReplace);
    if (!Connect(parts)) {
      last_error_ = kErrorConnect;
      break;
    }
    Outcome outcome = method == kHttpPost        ? RequestPost(parts)
                      : method == kHttpPostMulti ? RequestMultipart(parts)
                                                 : RequestGet(parts);
    // After a read failure part of the answer may already have been passed on, so the request is
    // not repeated over another access.
    if (outcome == Outcome::kClosed || outcome == Outcome::kReadFailed) break;
    if (outcome == Outcome::kDone) {
      if (!IsRedirect(answer_.status)) {
        ok = true;
        break;
      }
      address = answer_.location;
      ++attempt;
      send_body_ = false;
      continue;
    }
    // The switch happens once per call and does not use up a pass, so the same address is tried
    // again in full.
    if (fallback_used) break;
    fallback_used = true;
    access_ = access_ == Access::kPreconfigured ? Access::kDirect : Access::kPreconfigured;
  }
  if (close_after) closed_ = true;
  const Access default_access = g_default_direct ? Access::kDirect : Access::kPreconfigured;
  // Only a success after the switch changes the process default, and only towards direct; a
  // session that switched the other way leaves it as it is.
  if (ok && access_ != default_access) g_default_direct = true;
  return ok;
}

// Opens nothing. It only checks that the host and port can be used; libcurl connects later, in
// Exchange.
bool CHttpClientSession::Connect(const UrlParts& url) {
  return !closed_ && IsPlainHost(url.host) && url.port >= 1 && url.port <= 65535;
}

void CHttpClientSession::CloseSession() {
  // Set before the cancel fires, so that the interrupted transfer finds it set and ends as closed.
  // Otherwise it could look like a failed send and start a retry.
  closed_ = true;
  cancel_.Fire();
}

// Later sources win over earlier ones: the fixed lines, then those of the method, then the
// caller's headers, then the extra block. The order of these steps is therefore part of the
// result.
std::vector<std::string> CHttpClientSession::HeaderLines(const std::vector<Header>& first,
                                                         bool with_extra) const {
  std::vector<std::string> lines;
  lines.push_back(std::string("User-Agent: ") + kUserAgent);
  if (!referrer_.empty()) lines.push_back("Referer: " + referrer_);
  lines.push_back("Accept: */*");
  for (const Header& h : first) JoinHeader(h.text, h.flags, &lines);
  JoinHeader(kAcceptType, kHeaderReplace, &lines);
  for (const Header& h : headers_) JoinHeader(h.text, h.flags, &lines);
  if (with_extra) {
    size_t start = 0;
    while (start < extra_headers_.size()) {
      size_t end = extra_headers_.find("\r\n", start);
      // The last line may lack its line end; it then runs to the end of the text, and the next
      // start lies past the size and ends the loop.
      if (end == std::string::npos) end = extra_headers_.size();
      JoinHeader(extra_headers_.substr(start, end - start), kHeaderAdd | kHeaderReplace, &lines);
      start = end + 2;
    }
  }
  return lines;
}

CHttpClientSession::Outcome CHttpClientSession::RequestGet(const UrlParts& url) {
  // After a redirect send_body_ is false, so the next GET goes out without the body.
  const std::string body = send_body_ ? BuildBody() : std::string();
  return SendWithRetry(url, "GET", body, HeaderLines({}, true));
}

CHttpClientSession::Outcome CHttpClientSession::RequestPost(const UrlParts& url) {
  const std::string body = BuildBody();
  const std::vector<Header> first = {
      {"Content-Length: " + std::to_string(body.size()), kHeaderAddIfNew}};
  return SendWithRetry(url, "POST", body, HeaderLines(first, true));
}

CHttpClientSession::Outcome CHttpClientSession::RequestMultipart(const UrlParts& url) {
  const std::string body = BuildMultipartBody(kBoundary);
  const std::vector<Header> first = {
      {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary, kHeaderAddIfNew},
      {"Content-Length: " + std::to_string(body.size()), kHeaderAddIfNew}};
  // The extra headers are left out here. A Content-Type among them would replace the line that
  // carries the boundary, and the body could not be parsed.
  return SendWithRetry(url, "POST", body, HeaderLines(first, false));
}

// Repeats a failed send once, and only when the session has met an https address. The wait of 100
// ms is cut into ten steps so that a close is noticed after about 10 ms.
CHttpClientSession::Outcome CHttpClientSession::SendWithRetry(
    const UrlParts& url, const char* verb, const std::string& body,
    const std::vector<std::string>& lines) {
  Outcome outcome = Exchange(url, verb, body, lines);
  if (outcome != Outcome::kSendFailed || !secure_) return outcome;
  for (int i = 0; i < 10 && !closed_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (closed_) return Outcome::kClosed;
  return Exchange(url, verb, body, lines);
}

CHttpClientSession::Outcome CHttpClientSession::Exchange(const UrlParts& url, const char* verb,
                                                         const std::string& body,
                                                         const std::vector<std::string>& lines) {
  // The buffer is allocated on first use and kept for later exchanges.
  if (read_buffer_.size() != kReadChunk && !read_buffer_.Allocate(kReadChunk)) {
    return Outcome::kSendFailed;
  }
  common::curl::Request request;
  request.url = ToLowerAscii(url.scheme) + "://" + url.host + ":" + std::to_string(url.port) +
                (url.path.empty() ? "/" : url.path);
  request.headers = lines;
  // A GET without a body leaves verb and body unset and relies on the defaults of the request.
  if (std::string_view(verb) == "POST" || !body.empty()) {
    request.verb = verb;
    request.body = body;
  }
  request.http_1_1 = true;
  request.connect_timeout_seconds = kConnectTimeoutSeconds;
  request.low_speed_seconds = kLowSpeedTimeSeconds;
  if (time_limit_seconds_ > 0) {
    // A host that sends a byte now and then passes the low-speed check for ever.
    const auto left = deadline_ - std::chrono::steady_clock::now();
    // Reported as a read failure and not as a failed send, so neither the retry nor the access
    // switch starts with no time left.
    if (left <= std::chrono::seconds(0)) {
      last_error_ = CURLE_OPERATION_TIMEDOUT;
      return Outcome::kReadFailed;
    }
    // Rounded up because 200 ms would otherwise become 0, which libcurl takes as no limit at all.
    request.timeout_seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  }
  request.proxy =
      access_ == Access::kDirect ? common::curl::Proxy::kNone : common::curl::Proxy::kEnvironment;
  request.ca_file = LibSettings().ca_file;
  request.ca_trust = common::curl::CaTrust::kBeside;
  request.on_header = [this](std::string_view line) { OnHeaderLine(line); };
  request.on_body = [this](const char* data, size_t size) { return Gather(data, size); };
  request.cancel = &cancel_;
  // These members outlive one exchange, so a retry would otherwise see the status line or the
  // leftover bytes of the attempt before.
  got_status_line_ = false;
  chunk_failed_ = false;
  read_fill_ = 0;
  common::curl::Response response;
  if (!common::curl::Perform(request, &response)) return Outcome::kSendFailed;

  // What came last is kept even when the answer broke off: a resumed download continues it.
  if (read_fill_ > 0 && !chunk_failed_) {
    if (!OnBodyChunk(reinterpret_cast<const char*>(read_buffer_.data()), read_fill_)) {
      chunk_failed_ = true;
    }
    read_fill_ = 0;
  }
  // Comes before the error codes, so a closed session does not store the broken transfer as its
  // last error.
  if (closed_) return Outcome::kClosed;
  const auto code = static_cast<CURLcode>(response.curl_code);
  if (code == CURLE_OK && !chunk_failed_) return Outcome::kDone;
  last_error_ = Unreachable(code) ? kErrorConnect : static_cast<int>(code);
  // Failing before a status line is a failed send, which the proxy fallback may cure.
  if (chunk_failed_ || got_status_line_) return Outcome::kReadFailed;
  return Outcome::kSendFailed;
}

void CHttpClientSession::OnHeaderLine(std::string_view line) {
  // A new status line (after an interim answer) starts the headers again.
  if (line.starts_with("HTTP/")) {
    answer_.raw.clear();
    got_status_line_ = true;
  }
  answer_.raw.append(line);
  if (line == "\r\n" || line == "\n") {
    // The text is moved out first because the next line replaces answer_. Parsing into a new
    // object leaves no fields from an interim answer.
    std::string raw = std::move(answer_.raw);
    answer_ = CHttpResponseHeaders();
    answer_.Parse(raw);
  }
}

// Regroups libcurl's pieces into chunks of kReadChunk bytes. With 131072-byte chunks, 100000 bytes
// waiting and 40000 arriving, 31072 complete the chunk and 8928 stay for the next. Returning false
// stops the transfer.
bool CHttpClientSession::Gather(const char* data, size_t size) {
  if (closed_ || chunk_failed_) return false;
  while (size > 0) {
    const size_t room = kReadChunk - read_fill_;
    const size_t take = size < room ? size : room;
    std::copy(data, data + take, read_buffer_.data() + read_fill_);
    read_fill_ += take;
    data += take;
    size -= take;
    if (read_fill_ == kReadChunk) {
      // Reset before the chunk is handed on, so Exchange does not deliver the same bytes again as
      // a leftover.
      read_fill_ = 0;
      if (!OnBodyChunk(reinterpret_cast<const char*>(read_buffer_.data()), kReadChunk)) {
        chunk_failed_ = true;
        return false;
      }
    }
  }
  return true;
}

// Keeps the answer in memory. The data points into read_buffer_, which the next chunk overwrites,
// so it has to be copied before returning. A false result would end the exchange as a read
// failure.
bool CHttpClientSession::OnBodyChunk(const char* data, size_t size) {
  body_.append(data, size);
  return true;
}

}  // namespace updater
