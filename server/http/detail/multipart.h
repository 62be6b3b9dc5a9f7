// A streaming multipart/form-data reader: bytes go in as they arrive, parts come out through
// callbacks, and memory stays bounded by the part header limit plus one delimiter.
#ifndef SERVER_HTTP_DETAIL_MULTIPART_H_
#define SERVER_HTTP_DETAIL_MULTIPART_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace http::detail {

enum class MultipartStatus {
  kOk = 0,
  kMalformed,        // no opening delimiter, broken header line, missing close delimiter
  kBadBoundaryLine,  // a delimiter followed by anything but padding and CRLF or "--"
  kHeaderTooLarge,   // a part's header block passed the limit
  kTooManyParts,
  kBadDisposition,  // no Content-Disposition: form-data with a name
  kBadName,         // a field or file name with NUL, "/", "\\", or "." / ".."
  kRejected,        // a callback refused (limits of the form, spill failures)
};
const char* MultipartStatusText(MultipartStatus s);

struct PartHeader {
  std::string name;      // form field name
  std::string filename;  // empty when the part is not a file
  bool has_filename = false;
  std::string content_type;
};

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  virtual bool OnPartBegin(const PartHeader& header) = 0;
  virtual bool OnPartData(const char* data, size_t n) = 0;
  virtual bool OnPartEnd() = 0;
};

class MultipartParser {
 public:
  MultipartParser(std::string_view boundary, MultipartSink* sink, size_t max_part_header,
                  size_t max_parts);

  // Feeds the next bytes of the body. Once an error is returned every later call returns it.
  MultipartStatus Feed(std::string_view data);
  // The body ended: an error unless the close delimiter was seen.
  MultipartStatus Finish();
  // The body broke off inside a part: hands the part the bytes held back, except a tail that may
  // begin a delimiter (or a whole delimiter: the part had ended). Nothing outside a part body.
  void FlushCutPart();
  bool done() const { return state_ == State::kDone; }
  // Bytes held back for the next Feed (a part header or a possible delimiter).
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  enum class State { kPreamble, kAfterDelimiter, kHeaders, kBody, kDone, kError };

  MultipartStatus Fail(MultipartStatus s);
  MultipartStatus Process();
  bool ProcessAfterDelimiter(bool* need_more);
  bool ProcessHeaders(bool* need_more);
  bool ParseHeaderBlock(std::string_view block, PartHeader* header);
  void Compact();

  std::string delimiter_;  // "\r\n--" + boundary
  MultipartSink* sink_;
  size_t max_part_header_;
  size_t max_parts_;
  size_t parts_ = 0;
  std::string buf_;
  size_t pos_ = 0;  // first unconsumed byte of buf_
  State state_ = State::kPreamble;
  MultipartStatus error_ = MultipartStatus::kOk;
};

// Splits a header value such as `form-data; name="a"; filename="b"` into its first word and
// parameters (names lower-cased); RFC 2231 "filename*=UTF-8''..." values are decoded.
// false when it is malformed.
bool ParseDisposition(std::string_view value, std::string* type, std::string* name,
                      std::string* filename, bool* has_filename);

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_MULTIPART_H_
