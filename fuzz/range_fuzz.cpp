// Every range the Range parser accepts lies inside the body (after an error callers read none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "server/http/range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t body_size;
  std::memcpy(&body_size, data, sizeof body_size);
  // Maps a negative value to a non-negative one without overflow: -1 becomes 0 and INT64_MIN
  // becomes INT64_MAX, whereas plainly negating INT64_MIN is undefined.
  if (body_size < 0) body_size = -(body_size + 1);
  const std::string_view header(reinterpret_cast<const char*>(data) + 8, size - 8);
  for (const int64_t n : {body_size, body_size % 4096, int64_t{0}}) {
    std::vector<http::ByteRange> ranges;
    const http::RangeError err = http::ParseRange(header, n, &ranges);
    if (err != http::RangeError::kNone) continue;
    for (const http::ByteRange& r : ranges) {
      // Compares with n - r.start because r.start + r.length could overflow. With n at 0, any
      // accepted range aborts.
      if (r.start < 0 || r.length <= 0 || r.start >= n || r.length > n - r.start) std::abort();
      if (http::ContentRange(r, n).empty()) std::abort();
    }
  }
  return 0;
}
