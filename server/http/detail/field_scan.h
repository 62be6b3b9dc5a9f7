// Looks through the start of a multipart body for the beginning of its first file part, so that
// the fields a client sends ahead of the file (the session among them) are read on the I/O
// thread before a worker takes the body.
#ifndef SERVER_HTTP_DETAIL_FIELD_SCAN_H_
#define SERVER_HTTP_DETAIL_FIELD_SCAN_H_

#include <string_view>

#include "server/http/detail/multipart.h"

namespace http::detail {

class FieldScan {
 public:
  explicit FieldScan(std::string_view boundary);
  FieldScan(const FieldScan&) = delete;
  FieldScan& operator=(const FieldScan&) = delete;

  // Feeds the next bytes of the body. True once the header of the first file part has come, the
  // form ended, or the body cannot be read as a form (the handlers answer that); every later
  // call is then true as well. Memory stays within the parser's part header limit.
  bool Feed(std::string_view data);

 private:
  class Sink : public MultipartSink {
   public:
    bool OnPartBegin(const PartHeader& header) override;
    bool OnPartData(const char*, size_t) override { return true; }
    bool OnPartEnd() override { return true; }
    bool file_began = false;
  };

  Sink sink_;
  MultipartParser parser_;
  bool done_ = false;
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_FIELD_SCAN_H_
