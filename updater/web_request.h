// One HTTP request run to completion, into memory or into a file with a byte range and progress
// reports, cancellable from another thread, with its log lines and the optional HTTP trace.
#ifndef UPDATER_WEB_REQUEST_H_
#define UPDATER_WEB_REQUEST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "updater/http_session.h"
#include "updater/toolkit.h"

namespace updater {

class CWebRequest : public CHttpClientSession {
 public:
  // Stores the address and method, then Execute.
  bool Open(const std::string& url, int method);
  // Runs the stored request and closes the session; false at once when cancelled.
  bool Execute();
  // Stops the request from any thread: a transfer in progress returns with a failure, a request
  // not yet started never connects. True when it had been cancelled before.
  bool Cancel();

  const std::string& url() const { return url_; }
  int method() const { return method_; }

 protected:
  std::string url_;
  int method_ = kHttpGet;
  std::atomic<bool> cancelled_{false};
};

class CHttpWebRequest : public CWebRequest,
                        public CEventObserver,
                        public std::enable_shared_from_this<CHttpWebRequest> {
 public:
  using ProgressCallback = std::function<void(int64_t complete, int64_t total)>;

  // Removes the request's timers from the timer service and closes its file.
  ~CHttpWebRequest() override;

  // Runs the request: true when the answer's status is 200 to 299.
  bool Send();

  // Downloads into `path` (its folder made when missing). With `resume` the file is continued
  // from its size ("Range:bytes=<size>-"); otherwise it starts empty and a failure deletes it.
  // A 200 answer to a ranged request restarts the file. A failed write fails the download and
  // the file goes, as does a file left empty; an answer announcing more than the disk has room
  // for fails before anything is written.
  bool DownloadToFile(const std::string& path, bool resume);

  // A body sent in place of the form body.
  void SetCustomBody(std::string body) { custom_body_ = std::move(body); }
  // Called on the requesting thread after each chunk written while the file is still smaller
  // than the expected total (range start plus Content-Length).
  void SetProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }
  // The most a downloaded file, or an answer read into memory, may hold (0: no bound). An answer
  // announcing more, or sending more, stops the request; a file goes even when it would be
  // resumed.
  void SetSizeLimit(int64_t bytes) { size_limit_ = bytes; }
  // The answer was stopped at the size limit.
  bool over_limit() const { return over_limit_; }

  std::string BuildBody() const override;

 protected:
  bool OnBodyChunk(const char* data, size_t size) override;

 private:
  friend CSharedPtr<CHttpWebRequest> CreateWebRequest(int method, const std::string& url);
  CHttpWebRequest() = default;

  // False (and logged) when the answer's head announces more than the bound or the free space.
  bool CheckAnnouncedSize();
  void TraceRequest() const;
  void TraceAnswer() const;

  bool file_mode_ = false;
  int64_t range_start_ = 0;
  int64_t file_size_ = 0;
  int64_t size_limit_ = 0;
  int64_t redirect_bytes_ = 0;  // bodies of redirects, dropped
  bool spoiled_ = false;        // the file can no longer become the package
  bool over_limit_ = false;
  bool first_chunk_ = true;
  int fd_ = -1;
  std::string custom_body_;
  ProgressCallback progress_;
  CSharedPtr<CHttpWebRequest> self_;  // held while the request runs
};

CSharedPtr<CHttpWebRequest> CreateWebRequest(int method, const std::string& url);

// Sends `body` (when not empty) with "Content-Type: <content_type>"; the answer's body is stored
// in `*answer` whatever the result, its status in `*status` when an answer was read.
bool HttpRequestString(int method, const std::string& url, const std::string& content_type,
                       const std::string& body, std::string* answer, int* status = nullptr);

// The body of a GET, whatever its status.
std::string HttpGetString(const std::string& url);

}  // namespace updater

#endif  // UPDATER_WEB_REQUEST_H_
