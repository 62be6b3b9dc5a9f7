// GET /file/download: one file of any area by its virtual path, as an attachment or ("open")
// for viewing in place, with byte ranges. Plain files go through the HTTP file responder;
// safebox files are decrypted block by block while they are sent.
#ifndef SERVER_API_FILE_SAFEBOX_DOWNLOAD_H_
#define SERVER_API_FILE_SAFEBOX_DOWNLOAD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "server/api/file/safebox/safebox_stream.h"
#include "server/base/error.h"
#include "server/http/context.h"
#include "server/model/user.h"

namespace api::file {

// Hands out one range of the plain content of a stored safebox file as an answer body. Owns its
// block reader; the stored file closes with it, however the answer ends.
class SafeboxDownloadReader : public http::BodySource {
 public:
  ~SafeboxDownloadReader() override;

  // The plain size (the block reader's DetectSize).
  [[nodiscard]] model::Error DetectFileSize(int64_t* plain_size);
  // Sets the range and moves the block reader to its start.
  [[nodiscard]] model::Error Prepared(int64_t start, int64_t length);
  // Up to buf.size() bytes of the range; EndOfFile() once the range was handed out. Any error of
  // the block reader (its end included, which comes early only for a damaged file) is logged.
  [[nodiscard]] model::Error ReadSome(std::span<uint8_t> buf, int* count);
  // As ReadSome for the HTTP server: false on an error, which ends the answer early.
  bool Read(char* buf, size_t cap, size_t* n) override;
  // Moves back to `offset` bytes into the range, freeing the read-ahead and the block held.
  bool Rewind(int64_t offset) override;
  // The block reader's two blocks read ahead, taken only once asked for.
  int64_t ReadAheadBytes() const override;
  void ReadAhead() override;
  void Close();
  std::string String() const;

  int64_t ReadLength() const { return read_length_; }

 private:
  friend model::Error NewSafeboxDownloadReader(const std::string&, const std::string&, int64_t,
                                               std::unique_ptr<SafeboxDownloadReader>*);
  SafeboxDownloadReader(const std::string& uuid, int64_t enc_size,
                        std::unique_ptr<SafeboxFileReader> reader);

  std::string tag_;
  int64_t enc_file_size_ = 0;
  int64_t download_start_ = 0;
  int64_t download_length_ = 0;
  int64_t read_length_ = 0;
  std::unique_ptr<SafeboxFileReader> file_reader_;
};

// The block reader's error is returned unchanged.
model::Error NewSafeboxDownloadReader(const std::string& uuid, const std::string& path,
                                      int64_t enc_size,
                                      std::unique_ptr<SafeboxDownloadReader>* out);

// A Content-Disposition value: prefix (such as "attachment; filename=") and the quoted name.
// Quotes and backslashes in the name are escaped and control characters dropped, so that a file
// name can never end the header or add another.
std::string ContentDisposition(std::string_view prefix, std::string_view name);

// Records a download of a backup-area file in the operation history: the session user, the
// cleaned virtual path, and the query values "action" and "client" as sent ("" when absent).
// Called only when the request sent "action", on the request's thread.
using DownloadRecorder =
    std::function<void(const model::User& user, const std::string& virtual_path,
                       const std::string& action, const std::string& client)>;

// The route handler; writes the whole answer. record may be empty: nothing is recorded.
void RouterDownloadFileAPI(http::Context& c, const DownloadRecorder& record = {});

}  // namespace api::file

#endif  // SERVER_API_FILE_SAFEBOX_DOWNLOAD_H_
