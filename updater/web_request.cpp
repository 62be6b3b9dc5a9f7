/*
 * Each request passes through Send, which traces it, has the session run it through Execute and
 * requires a 2xx status for success. DownloadToFile wraps Send: it opens the file and sets the
 * starting offset first, then decides from the flags left behind whether the file stays. During
 * the transfer the session hands the body to OnBodyChunk, which lets it collect in memory or
 * writes it to fd_, and stops the transfer by returning false. The string helpers at the end use
 * the in-memory path only.
 */
#include "updater/web_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "common/files/files.h"
#include "updater/global_timer.h"
#include "updater/lib_settings.h"
#include "updater/log.h"

namespace updater {

namespace {

// Only "1" switches the trace on; read once for requests and once for answers.
bool TraceRequests() {
  static const bool on = ReadDebugConfig("loghttp", "") == "1";
  return on;
}

bool TraceAnswers() {
  static const bool on = ReadDebugConfig("loghttp", "") == "1";
  return on;
}

// Turns "a%20b" into "a%%20b". Only addresses go through it; headers and bodies join the trace
// entry unchanged.
std::string DoublePercent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Far above the short page a server puts in a redirect.
constexpr int64_t kMaxRedirectBody = CHttpClientSession::kReadChunk;

}  // namespace

bool CWebRequest::Open(const std::string& url, int method) {
  url_ = url;
  method_ = method;
  return Execute();
}

bool CWebRequest::Execute() {
  // Nothing here clears the flag, so a cancelled request object stays unusable for later calls.
  if (cancelled_) return false;
  return Request(url_, method_, true);
}

bool CWebRequest::Cancel() {
  // The atomic exchange lets exactly one caller see false, so CloseSession runs once even when
  // several threads cancel together.
  if (cancelled_.exchange(true)) return true;
  CloseSession();
  return false;
}

CSharedPtr<CHttpWebRequest> CreateWebRequest(int method, const std::string& url) {
  // The constructor is private, so requests start out here under shared ownership, which Send
  // needs for weak_from_this.
  CSharedPtr<CHttpWebRequest> request(new CHttpWebRequest);
  request->method_ = method;
  request->url_ = url;
  return request;
}

CHttpWebRequest::~CHttpWebRequest() {
  CGlobalTimer::GetInstance().KillTimer(this);
  if (fd_ >= 0) close(fd_);
}

std::string CHttpWebRequest::BuildBody() const {
  return custom_body_.empty() ? CHttpClientSession::BuildBody() : custom_body_;
}

void CHttpWebRequest::TraceRequest() const {
  if (!TraceRequests()) return;
  const char* verb = method_ == kHttpPost        ? " POST"
                     : method_ == kHttpPostMulti ? "PostMulti"
                                                 : " GET";
  std::string entry = DoublePercent(url_) + verb + "\r\n\r\n";
  entry += custom_body_.empty() ? BuildLogBody() : custom_body_;
  entry += "\r\n\r\n";
  AppendHttpTrace(entry);
}

void CHttpWebRequest::TraceAnswer() const {
  if (!TraceAnswers()) return;
  std::string entry = "Response:" + DoublePercent(url_) + "\r\n" + GetResponseHeaders() + "\r\n";
  if (GetResponseHeaders().find("Content-Type: image") != std::string::npos) {
    entry += "not log image type content!";
  } else {
    entry += GetResponseBody();
  }
  entry += "\r\n";
  AppendHttpTrace(entry);
}

bool CHttpWebRequest::Send() {
  if (file_mode_) {
    char range[64];
    // A fresh download sends "bytes=0-" as well, so both 200 and 206 are normal answers to it.
    std::snprintf(range, sizeof range, "Range:bytes=%" PRId64 "-", range_start_);
    AddHeader(range, kHeaderAddIfNew);
  }
  SKELDER_LOG(kLogNormal, "start HTTP request:%s", url_.c_str());
  TraceRequest();
  // Kept alive while it runs; released only when this call returns, after the last member use.
  CSharedPtr<CHttpWebRequest> keep = weak_from_this().lock();
  self_ = keep;
  bool ok = false;
  // Anything thrown while the request runs counts as a failure, so self_ is still cleared and
  // DownloadToFile still gets to close its file.
  try {
    ok = Execute();
  } catch (...) {
    ok = false;
  }
  TraceAnswer();
  const int status = status_code();
  // The object holds a reference to itself until here; left in place, that cycle would keep it
  // from ever being destroyed.
  self_.reset();
  if (ok && status >= 200 && status <= 299) {
    SKELDER_LOG(kLogNormal, "http request successed:%s", url_.c_str());
    return true;
  }
  if (ok) {
    SKELDER_LOG(kLogError, "http request failed，address:%s,code：%d, error:%d", url_.c_str(),
                status, last_error());
  } else {
    SKELDER_LOG(kLogError, "http request failled，address:%s,code：%d error:%d", url_.c_str(),
                status, last_error());
  }
  return false;
}

bool CHttpWebRequest::DownloadToFile(const std::string& path, bool resume) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  // A fresh download starts from an empty file, so no old bytes outlive a shorter package.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (resume ? 0 : O_TRUNC);
  fd_ = open(path.c_str(), flags, 0600);
  if (fd_ < 0) {
    // Copied at once, since the calls that follow may change errno.
    const int error = errno;
    SKELDER_LOG(kLogError, "文件创建失败:%s result:%d error:%d", path.c_str(), fd_, error);
    ForceDeleteFile(path);
    return false;
  }
  file_mode_ = true;
  range_start_ = 0;
  spoiled_ = false;
  if (resume) {
    // Seeking to the end gives the size of the part and also places the next write right after it.
    off_t end = lseek(fd_, 0, SEEK_END);
    // A part already past the bound is no beginning of the package.
    if (size_limit_ > 0 && end > size_limit_) {
      SKELDER_LOG(kLogError, "partial file larger than %" PRId64 " bytes, starting again: %s",
                  size_limit_, path.c_str());
      // Truncating does not move the file offset; without the seek, new data would land after a
      // gap of zeros.
      if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        close(fd_);
        fd_ = -1;
        ForceDeleteFile(path);
        return false;
      }
      end = 0;
    }
    range_start_ = end > 0 ? end : 0;
  }
  file_size_ = range_start_;
  first_chunk_ = true;
  const bool ok = Send();
  struct stat st;
  const bool empty = fstat(fd_, &st) == 0 && st.st_size == 0;
  close(fd_);
  fd_ = -1;
  // A part survives only a failed resume that left usable bytes: if 400 bytes are there when the
  // connection drops, the next resume asks for "bytes=400-".
  if (!ok && (!resume || spoiled_ || empty)) ForceDeleteFile(path);
  return ok;
}

// Judges the whole file, not just this answer: with 400 bytes present and a Content-Length of 600,
// announced is 1000. A larger total in Content-Range wins. Without either header only the part
// counts, and OnBodyChunk enforces the bound as data arrives.
bool CHttpWebRequest::CheckAnnouncedSize() {
  const CHttpResponseHeaders& answer = response();
  int64_t announced = range_start_ + answer.content_length.value_or(0);
  if (answer.content_range_total && *answer.content_range_total > announced) {
    announced = *answer.content_range_total;
  }
  if (size_limit_ > 0 && announced > size_limit_) {
    SKELDER_LOG(kLogError, "download of %" PRId64 " bytes refused, more than %" PRId64 ": %s",
                announced, size_limit_, url_.c_str());
    spoiled_ = true;
    over_limit_ = true;
    return false;
  }
  struct statvfs disk;
  // Only the bytes still to come need room. spoiled_ stays false here, so a resumed part is kept
  // for a later try.
  if (answer.content_length && fstatvfs(fd_, &disk) == 0 &&
      static_cast<uint64_t>(*answer.content_length) >
          static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize) {
    SKELDER_LOG(kLogError, "no room for %" PRId64 " bytes: %s", *answer.content_length,
                url_.c_str());
    return false;
  }
  return true;
}

bool CHttpWebRequest::OnBodyChunk(const char* data, size_t size) {
  if (!file_mode_) {
    // Checked before storing, and reaching the bound exactly is allowed: with a limit of 100 and
    // 90 bytes held, a chunk of 10 passes and one of 11 stops.
    if (size_limit_ > 0 && static_cast<int64_t>(GetResponseBody().size() + size) > size_limit_) {
      SKELDER_LOG(kLogError, "answer stopped past %" PRId64 " bytes: %s", size_limit_,
                  url_.c_str());
      over_limit_ = true;
      return false;
    }
    return CHttpClientSession::OnBodyChunk(data, size);
  }
  const int status = status_code();
  if (status == 301 || status == 302 || status == 303) {
    // The next pass follows it; only its Location counts, and a body that did not end would
    // hold the download for ever without writing a byte.
    redirect_bytes_ += static_cast<int64_t>(size);
    return redirect_bytes_ <= kMaxRedirectBody;
  }
  // Keeps an error page out of the file, so a part from an earlier run stays intact.
  if (status < 200 || status > 299) return false;
  if (first_chunk_) {
    first_chunk_ = false;
    // A server that ignored the range sends the whole file: start it again rather than append
    // a second copy after the part we had.
    if (status == 200 && range_start_ > 0) {
      if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return false;
      // Must be cleared before CheckAnnouncedSize, or a full answer of 1000 bytes after a 400-byte
      // part would count as 1400.
      range_start_ = 0;
      file_size_ = 0;
    }
    if (!CheckAnnouncedSize()) return false;
  }
  if (size_limit_ > 0 && file_size_ + static_cast<int64_t>(size) > size_limit_) {
    SKELDER_LOG(kLogError, "download stopped past %" PRId64 " bytes: %s", size_limit_,
                url_.c_str());
    spoiled_ = true;
    over_limit_ = true;
    return false;
  }
  // A disk that filled up holds a part that cannot be finished there: it goes.
  if (!common::files::WriteAll(fd_, data, size)) {
    SKELDER_LOG(kLogError, "write failed with error %d: %s", errno, url_.c_str());
    spoiled_ = true;
    return false;
  }
  file_size_ += static_cast<int64_t>(size);
  if (progress_) {
    // With a start of 400 and a length of 600, reaching 700 reports (700, 1000); the chunk that
    // completes the file is not reported. Without a Content-Length the total is just the start, so
    // no report is made.
    const int64_t total = range_start_ + response().content_length.value_or(0);
    if (file_size_ < total) progress_(file_size_, total);
  }
  return true;
}

bool HttpRequestString(int method, const std::string& url, const std::string& content_type,
                       const std::string& body, std::string* answer, int* status) {
  CSharedPtr<CHttpWebRequest> request = CreateWebRequest(method, url);
  request->SetExtraHeaders("Content-Type: " + content_type + "\r\n");
  if (!body.empty()) request->SetCustomBody(body);
  const bool ok = request->Send();
  *answer = request->GetResponseBody();
  // Without a parsed answer *status keeps the caller's value, so callers should set it beforehand.
  if (status != nullptr && request->response().parsed) *status = request->status_code();
  return ok;
}

// A failed request may also give an empty string, and an error page comes back like any other
// body; callers that must tell these apart need HttpRequestString.
std::string HttpGetString(const std::string& url) {
  std::string answer;
  HttpRequestString(kHttpGet, url, "application/oct-stream", "", &answer);
  return answer;
}

}  // namespace updater
