// Byte ranges of a "Range" header and the file responder's parts that others reuse.
#ifndef SERVER_HTTP_RANGE_H_
#define SERVER_HTTP_RANGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeError {
  kNone = 0,
  kInvalid,    // "invalid range": syntax, unit other than bytes, numbers that do not fit
  kNoOverlap,  // "invalid range: failed to overlap": every range starts at or past the end
};
const char* RangeErrorText(RangeError e);

// Parses a Range header against a body of size bytes. An empty header gives no ranges. Items
// starting at or past the end are skipped; when nothing else is left that is kNoOverlap. A suffix
// of zero bytes ("bytes=-0") selects nothing and counts as not overlapping.
[[nodiscard]] RangeError ParseRange(std::string_view header, int64_t size,
                                    std::vector<ByteRange>* ranges);

// "bytes first-last/size".
std::string ContentRange(const ByteRange& r, int64_t size);

// The type registered for a file name's extension in /etc/mime.types (tried as given, then in
// lower case); text types get "; charset=utf-8". "" when the extension is unknown.
std::string TypeByExtension(std::string_view name_or_ext);

// HTTP dates (IMF-fixdate; RFC 850 and asctime forms are also read).
std::string FormatHttpDate(int64_t unix_seconds);
bool ParseHttpDate(std::string_view text, int64_t* unix_seconds);

}  // namespace http

#endif  // SERVER_HTTP_RANGE_H_
