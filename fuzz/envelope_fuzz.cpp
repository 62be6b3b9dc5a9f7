// The request envelope reader takes any body without crashing, and what it accepts has a method
// and holds no NUL byte (JSON has none; the parser alone would end its input at one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "server/model/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  model::HttpRequest req;
  const model::Error err = model::ParseBody("application/json", body, &req);
  if (!err && (req.Method.empty() || std::memchr(data, 0, size) != nullptr)) std::abort();
  return 0;
}
