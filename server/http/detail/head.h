// The status line and header fields of an answer whose body is in memory, written straight into
// one text instead of through Beast's field list and serializer (the same bytes).
#ifndef SERVER_HTTP_DETAIL_HEAD_H_
#define SERVER_HTTP_DETAIL_HEAD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/context.h"

namespace http::detail {

struct HeadParams {
  unsigned version = 11;  // 10 for HTTP/1.0
  int status = 200;
  const HeaderList* headers = nullptr;  // the handler's; may be null
  bool keep_alive = true;
  std::optional<uint64_t> content_length;  // none: no Content-Length field
  std::string_view date;                   // used when the handler set no Date
};

// Appends the head, ending with the blank line, to *out. Handler fields with a name that is not
// a token, and Content-Length, Connection and Transfer-Encoding, are left out; line breaks and
// NULs in values become blanks.
void AppendHead(const HeadParams& p, std::string* out);

// Whether a handler's field name may be written.
bool IsFieldName(std::string_view name);

// A header value with line breaks and NULs made blanks: values come partly from outside.
std::string SafeFieldValue(std::string_view v);

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_HEAD_H_
