/*
 * Serves one file over HTTP, as a download or for viewing in the browser. RouterDownloadFileAPI
 * checks the session, the path and the access rules, then hands an ordinary file to the context by
 * its disk path and a safebox file to ServeSafebox. There a SafeboxDownloadReader wraps the
 * decrypting reader: the plain size is detected first, the Range header is resolved against it,
 * Prepared fixes the span to send, and the reader becomes the source of the response body. Its
 * count of bytes read decides where the body ends and how far it can be rewound.
 */
#include "server/api/file/safebox/download.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/range.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/http_request.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

// Bytes handed to the connection per write of a safebox answer.
constexpr size_t kMaxWrite = 1 << 20;

constexpr char kInvalidRange[] = "Invalid header 'Range'";

void Fail(http::Context& c, int status, int32_t code, std::string msg) {
  model::ReplyError(c, model::Error(code, std::move(msg)), status);
}

// A Range header that parses to nothing usable: 400, and "bytes */size" only when no range
// overlapped the file.
void FailRange(http::Context& c, http::RangeError e, int64_t size) {
  // The header has to be set before Fail, which gives the reply. `size` is in the bytes the client
  // sees: the plain size for a safebox file.
  if (e == http::RangeError::kNoOverlap)
    c.SetHeader("Content-Range", "bytes */" + std::to_string(size));
  Fail(c, 400, model::kCodeFailed, kInvalidRange);
}

// Cuts after the last separator of either kind; a path without one is returned whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Request headers as JSON for the log, without the cookie (it carries the session).
std::string HeadersJSON(const http::Context& c) {
  try {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [name, value] : c.Headers()) {
      // Lowered for the comparison only, as header names ignore case; the log keeps the name as
      // sent.
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (lower == "cookie") continue;
      // Values gather in an array, so a header sent twice shows both.
      j[name].push_back(value);
    }
    // Header bytes need not be valid UTF-8, and a strict dump would throw on them.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "{}";
  }
}

// Accepts a whole decimal number only: "12a", an empty text and an overflow all give 0, which the
// caller takes as no block size, like a negative value.
int64_t ParseInt64(const std::string& text) {
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && p == text.data() + text.size() ? v : 0;
}

// "open" with a block size: the Range header is cut to at most block bytes, so that a player
// fetches a large file in bounded pieces. False when the answer was given (a bad Range).
bool LimitPlayRange(http::Context& c, int64_t block, int64_t size) {
  logger::Debug(">>> Play blocked original header:", HeadersJSON(c));
  const std::string header = c.GetHeader("Range");
  // Without a Range header nothing is cut and the whole file is sent.
  if (!header.empty()) {
    std::vector<http::ByteRange> ranges;
    if (const http::RangeError e = http::ParseRange(header, size, &ranges);
        e != http::RangeError::kNone) {
      FailRange(c, e, size);
      return false;
    }
    const int64_t start = ranges.empty() ? 0 : ranges.front().start;
    // With block 1000 and size 2500, "bytes=0-" becomes 0-999 and "bytes=2000-" becomes 2000-2499,
    // as only 500 bytes are left. Further ranges in the header are dropped.
    int64_t length = ranges.empty() ? block : std::min(block, ranges.front().length);
    if (length > size - start) length = size - start;
    const int64_t end = start + length - 1;
    // The end is inclusive, hence the 1 taken off above. The request itself is changed, so the
    // later File call works from the shortened range.
    c.SetRequestHeader("Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end));
    logger::Debug(">>> Start:", start, "; End:", end);
  }
  logger::Debug(">>> Play blocked video fixed header:", HeadersJSON(c));
  return true;
}

// An opened file is shown on the API's own origin while the session rides in the URL: the
// browser must neither run its script with that origin nor guess a more active type.
const http::HeaderList& InlineGuards() {
  static const http::HeaderList guards = {{"Content-Security-Policy", "sandbox"},
                                          {"X-Content-Type-Options", "nosniff"}};
  return guards;
}

// Sends one safebox file decrypted. Opening, size detection, the range check and the seek all come
// before the headers in `extra` are set, so an error reply does not carry the file's headers.
void ServeSafebox(http::Context& c, const std::string& action, const std::string& uuid,
                  const std::string& disk_path, const std::string& name, int64_t stored_size) {
  http::HeaderList extra;
  extra.emplace_back(
      "Content-Disposition",
      ContentDisposition(action == "open" ? "inline;filename=" : "attachment;filename=", name));
  if (action == "open") extra.insert(extra.end(), InlineGuards().begin(), InlineGuards().end());
  std::unique_ptr<SafeboxDownloadReader> reader;
  if (model::Error err = NewSafeboxDownloadReader(uuid, disk_path, stored_size, &reader); !err.ok())
    return Fail(c, 400, model::kCodeFailed, err.msg());

  // Lengths and ranges below count plain bytes, so the stored size cannot stand in for this one.
  int64_t plain_size = 0;
  if (model::Error err = reader->DetectFileSize(&plain_size); !err.ok()) {
    logger::Error("Detect decrypted file size error:", err.msg());
    return Fail(c, 400, model::kCodeFailed, "Detect decrypted file size failed");
  }
  if (plain_size < stored_size)
    logger::Debug("File size:", stored_size, ", detect size:", plain_size,
                  ", correct:", stored_size - plain_size);

  std::vector<http::ByteRange> ranges;
  if (const http::RangeError e = http::ParseRange(c.GetHeader("Range"), plain_size, &ranges);
      e != http::RangeError::kNone)
    return FailRange(c, e, plain_size);

  int64_t start = 0, length = plain_size;
  int status = 200;
  // For "bytes=100-199" of 1000 plain bytes, start is 100, length 100 and the status 206; without
  // a range the whole file goes out with 200.
  if (!ranges.empty()) {  // only the first range counts
    start = ranges.front().start;
    length = ranges.front().length;
    extra.emplace_back("Accept-Ranges", "bytes");
    extra.emplace_back("Content-Range", http::ContentRange(ranges.front(), plain_size));
    status = 206;
  }
  logger::Debug("Http %s safebox file: %s", action, disk_path);
  logger::Debug("Response Content-Length:", length, ", Start:", start);
  nlohmann::ordered_json extra_json = nlohmann::ordered_json::object();
  for (const auto& [k, v] : extra) extra_json[k] = v;
  logger::Debug("Extra response header:",
                extra_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  // The reader ends its body after this length, so it must be the same one given to Stream below.
  if (model::Error err = reader->Prepared(start, length); !err.ok()) {
    logger::Error("Prepare download file reader error:", err.msg());
    return Fail(c, 400, model::kCodeFailed, "Prepare download file reader failed");
  }
  for (const auto& [k, v] : extra) c.SetHeader(k, v);
  const std::string type = http::TypeByExtension(name);
  c.SetHeader("Content-Type", type.empty() ? "application/octet-stream" : type);
  // The reader now belongs to the response and must not be used here any more.
  c.Stream(status, length, std::move(reader));
}

}  // namespace

// ---- SafeboxDownloadReader ----

model::Error NewSafeboxDownloadReader(const std::string& uuid, const std::string& path,
                                      int64_t enc_size,
                                      std::unique_ptr<SafeboxDownloadReader>* out) {
  // `out` is set only on success; on an error the caller's pointer stays as it was.
  std::unique_ptr<SafeboxFileReader> reader;
  if (model::Error err = NewSafeboxFileReader(uuid, path, enc_size, &reader); !err.ok()) return err;
  out->reset(new SafeboxDownloadReader(uuid, enc_size, std::move(reader)));
  return {};
}

SafeboxDownloadReader::SafeboxDownloadReader(const std::string& uuid, int64_t enc_size,
                                             std::unique_ptr<SafeboxFileReader> reader)
    : tag_("[" + uuid + "]"), enc_file_size_(enc_size), file_reader_(std::move(reader)) {}

SafeboxDownloadReader::~SafeboxDownloadReader() { Close(); }

model::Error SafeboxDownloadReader::DetectFileSize(int64_t* plain_size) {
  return file_reader_->DetectSize(plain_size);
}

// Takes plain positions. Call it before the first read: read_length_ is not reset here, only
// Rewind sets it back.
model::Error SafeboxDownloadReader::Prepared(int64_t start, int64_t length) {
  download_start_ = start;
  download_length_ = length;
  return file_reader_->Seek(start);
}

model::Error SafeboxDownloadReader::ReadSome(std::span<uint8_t> buf, int* count) {
  *count = 0;
  // The end is judged by the count, not by the file, so a range that stops mid-file ends here and
  // a length of 0 ends at once.
  if (read_length_ >= download_length_) {
    logger::Debug("%s Download reader complete: %s", tag_, String());
    return EndOfFile();
  }
  const int64_t left = download_length_ - read_length_;
  // Keeps a read inside the range: with length 100 and 60 already read, a buffer of 64 is cut to
  // 40.
  if (static_cast<int64_t>(buf.size()) > left) buf = buf.first(static_cast<size_t>(left));
  model::Error err = file_reader_->Read(buf, count);
  // Counted before the error is looked at, so bytes that arrive together with an error are not
  // lost.
  read_length_ += *count;
  if (!err.ok()) {
    if (err.Is(EndOfFile()))
      logger::Debug("%s Read file size: %d, total: %d, correction: %d", tag_, read_length_,
                    enc_file_size_, enc_file_size_ - read_length_);
    logger::Error("%s Download file reader error: %s", tag_, err.msg());
  }
  return err;
}

// True with *n at 0 is the normal end. For a length of 100, the call after the last byte gets
// EndOfFile with read_length_ at 100 and returns true; if the file had ended at 80, it would
// return false.
bool SafeboxDownloadReader::Read(char* buf, size_t cap, size_t* n) {
  *n = 0;
  int count = 0;
  const model::Error err =
      ReadSome({reinterpret_cast<uint8_t*>(buf), std::min(cap, kMaxWrite)}, &count);
  *n = static_cast<size_t>(count);
  if (err.ok()) return true;
  // The range's end is the body's end; any other error breaks the promised length.
  return err.Is(EndOfFile()) && read_length_ >= download_length_;
}

// Goes back to a position already sent, counted from the range's start and not the file's. With
// download_start_ 1000 and 300 bytes read, Rewind(200) seeks to 1200 and reading goes on with 100
// of those bytes again; an offset of 301 is refused.
bool SafeboxDownloadReader::Rewind(int64_t offset) {
  if (!file_reader_ || offset < 0 || offset > read_length_) return false;
  if (model::Error err = file_reader_->Seek(download_start_ + offset); !err.ok()) {
    logger::Error("%s Download reader rewind error: %s", tag_, err.msg());
    return false;
  }
  // Changed only after the seek worked, so a failed one leaves the count alone.
  read_length_ = offset;
  return true;
}

int64_t SafeboxDownloadReader::ReadAheadBytes() const {
  return 2 * static_cast<int64_t>(crypto::BlockBuffers::kRoom);
}

void SafeboxDownloadReader::ReadAhead() {
  // The argument is the range's end as a position in the file, not a length: start 1000 and length
  // 500 give 1500.
  if (file_reader_) file_reader_->ReadAhead(download_start_ + download_length_);
}

void SafeboxDownloadReader::Close() {
  if (!file_reader_) {
    logger::Debug("Download reader closed:", String());
    return;
  }
  (void)file_reader_->Close();
}

std::string SafeboxDownloadReader::String() const {
  // Used for log lines, so a failure, such as inner text that is not JSON, gives "{}" instead of
  // an exception.
  try {
    nlohmann::ordered_json j;
    j["TAG"] = tag_;
    j["EncFileSize"] = enc_file_size_;
    j["DownloadStart"] = download_start_;
    j["DownloadLength"] = download_length_;
    j["ReadLength"] = read_length_;
    j["FileReader"] = file_reader_ ? nlohmann::ordered_json::parse(file_reader_->String())
                                   : nlohmann::ordered_json(nullptr);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "{}";
  }
}

// ---- Headers and the route ----

std::string ContentDisposition(std::string_view prefix, std::string_view name) {
  // The prefix is taken as it is; only the name is treated. A name a"b.txt comes out between the
  // quotes as a\"b.txt.
  std::string out(prefix);
  out += '"';
  for (const char ch : name) {
    // Where char is signed, the bytes of a UTF-8 name are negative and would be dropped as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(ch);
    // A line break in a file name would otherwise end the header early.
    if (u < 0x20 || u == 0x7f) continue;
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

void RouterDownloadFileAPI(http::Context& c, const DownloadRecorder& record) {
  std::string token = c.Query("session");
  // The cookie is asked only when the query has no session, so the query wins.
  if (token.empty()) c.Cookie("session", &token);
  const auto user = api::ParseSession(token, &c);
  if (!user) return;

  std::string action_sent;
  // Kept apart from the default, because a download is recorded only when the client named an
  // action.
  const bool has_action = c.GetQuery("action", &action_sent);
  const std::string action = has_action ? action_sent : "download";

  const std::string path = c.Query("path");
  if (path.empty()) return Fail(c, 400, model::kCodeParam, "Invalid param 'path'");
  // The area test, the access check and the record all use this cleaned form, so they judge the
  // same path.
  const std::string cleaned = model::CleanPath(path);
  const model::DataPaths paths = conf::CurrentPaths();
  // On the I/O thread only a backup file without a record is served: the access rules of the
  // other areas read databases, a safebox file is decrypted and a record is written.
  if (model::ExpandPath(paths.backup_root, cleaned).area != model::kAreaBackup ||
      (has_action && record)) {
    // Stands before the access check and the record, so neither has begun when the request changes
    // threads.
    if (c.MoveToWorker()) return;
  }
  const std::string uuid = model::FileUUID(cleaned);
  const model::PathAccess access = model::CheckPathAccess(paths, *user, cleaned);
  if (!access.ok) return Fail(c, 400, model::kCodePermission, "Permission denied");

  // Only regular files are served: a folder, a link or anything else is "not found".
  model::FileStat info;
  std::string disk;
  if (!model::IsExist(access.path, &info) || !info.is_regular ||
      !utils::to_disk(access.path, &disk).ok()) {
    logger::Debug("Download file not found:", access.path);
    return c.String(404, "file not found");
  }
  const std::string name = BaseName(disk);

  if (access.area == model::kAreaSafebox)
    return ServeSafebox(c, action, uuid, disk, name, info.size);

  logger::Debug("Http %s file: %s", action, disk);
  // Recorded before anything is sent, so a request whose Range is then refused still counts.
  if (access.area == model::kAreaBackup && has_action) {
    if (record) record(*user, cleaned, action_sent, c.Query("client"));
  }
  if (action == "open") {
    // The stored size serves here because an ordinary file is sent as it lies on disk. The block
    // size plays no part in other actions.
    const int64_t block = ParseInt64(c.Query("block_size"));
    if (block > 0 && !LimitPlayRange(c, block, info.size)) return;
    const std::string type = http::TypeByExtension(name);
    if (!type.empty()) c.SetHeader("Content-Type", type);
    c.SetHeader("Content-Disposition", ContentDisposition("inline; filename=", name));
    for (const auto& [k, v] : InlineGuards()) c.SetHeader(k, v);
  } else {
    c.SetHeader("Content-Disposition", ContentDisposition("attachment; filename=", name));
  }
  c.File(disk);
}

}  // namespace api::file
