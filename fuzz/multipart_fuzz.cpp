// The multipart reader must give the same parts and the same verdict however the body is split
// into reads, and never hand out more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/detail/multipart.h"

namespace {

using http::detail::MultipartParser;
using http::detail::MultipartStatus;
using http::detail::PartHeader;

struct Recorder : http::detail::MultipartSink {
  std::string log;  // every callback in order, data included
  bool open = false;
  bool OnPartBegin(const PartHeader& h) override {
    if (open) std::abort();
    open = true;
    log += "B" + h.name + "\n" + h.filename + "\n" + h.content_type + "\n";
    return true;
  }
  bool OnPartData(const char* d, size_t n) override {
    if (!open || n == 0) std::abort();
    log.append(d, n);
    return true;
  }
  bool OnPartEnd() override {
    if (!open) std::abort();
    open = false;
    log += "E";
    return true;
  }
};

std::string Run(std::string_view body, const std::vector<size_t>& cuts, MultipartStatus* status) {
  Recorder rec;
  MultipartParser parser("XyZ", &rec, 1024, 64);
  MultipartStatus s = MultipartStatus::kOk;
  size_t at = 0;
  for (size_t cut : cuts) {
    if (cut <= at || cut >= body.size()) continue;
    s = parser.Feed(body.substr(at, cut - at));
    at = cut;
    if (s != MultipartStatus::kOk) break;
  }
  if (s == MultipartStatus::kOk) s = parser.Feed(body.substr(at));
  if (s == MultipartStatus::kOk) s = parser.Finish();
  *status = s;
  // Data handed out can never exceed what came in.
  if (rec.log.size() > body.size() * 2 + 64 * 1100) std::abort();
  return s == MultipartStatus::kOk ? rec.log : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose where the body is cut into reads.
  const size_t step = 1 + data[0] % 64, first = data[1];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<size_t> cuts;
  for (size_t at = first; at < body.size(); at += step) cuts.push_back(at);

  MultipartStatus whole_status, split_status;
  const std::string whole = Run(body, {}, &whole_status);
  const std::string split = Run(body, cuts, &split_status);
  // The error kind may differ (a body ending inside an oversized header block is "too large" or
  // "malformed" depending on where the reads stop); the verdict and the parts may not.
  const bool whole_ok = whole_status == MultipartStatus::kOk;
  if (whole_ok != (split_status == MultipartStatus::kOk) || whole != split) std::abort();
  return 0;
}
