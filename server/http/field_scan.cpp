#include "server/http/detail/field_scan.h"

#include "server/http/form.h"

namespace http::detail {

namespace {
const MultipartLimits kLimits;
}  // namespace

bool FieldScan::Sink::OnPartBegin(const PartHeader& header) {
  // Refusing the part stops the parser: nothing after this header matters here.
  file_began = header.has_filename;
  return !file_began;
}

FieldScan::FieldScan(std::string_view boundary)
    : parser_(boundary, &sink_, kLimits.max_part_header, kLimits.max_parts) {}

bool FieldScan::Feed(std::string_view data) {
  if (!done_) done_ = parser_.Feed(data) != MultipartStatus::kOk || parser_.done();
  return done_;
}

}  // namespace http::detail
