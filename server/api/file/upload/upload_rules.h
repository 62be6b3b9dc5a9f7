// The small rules of an upload's first request: names, sizes, offsets, the free-space rule and
// the upload id. Pure functions, safe from any thread.
#ifndef SERVER_API_FILE_UPLOAD_UPLOAD_RULES_H_
#define SERVER_API_FILE_UPLOAD_UPLOAD_RULES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/base/error.h"
#include "server/http/context.h"
#include "server/http/form.h"

namespace api::file {

// A file name a client may store: not empty, ".", or "..", no "/" or "\", no control
// character, valid UTF-8, at most 255 bytes.
bool ValidUploadName(std::string_view name);

// A decimal int64 of the whole text ("-1" parses); false for anything else.
bool ParseInt64(std::string_view text, int64_t* out);

// Free space in hundredths of a percent, rounded half up: 20.00 % is 2000.
int64_t FreePercent100(uint64_t total, uint64_t available);
// The free-space rule of a first request: more than 20.00 % free and at least `size` bytes.
// A total of 0 (nothing known) passes.
bool EnoughSpace(uint64_t total, uint64_t available, int64_t size);

// Whether `bytes` more still leave more than 20.00 % of the file system free, the reserve that
// uploads keep: false also when fewer than `bytes` are available. A total of 0 passes.
bool KeepsReserve(uint64_t total, uint64_t available, uint64_t bytes);

// Total and available bytes of the file system holding a disk path.
using DiskSpaceQuery =
    std::function<model::Error(const std::string& path, uint64_t* total, uint64_t* available)>;

// The upload id: lower-case hex MD5 of "<session>-<now>-<abs_dir>/<name>".
std::string UploadPID(std::string_view session, int64_t now, std::string_view abs_dir,
                      std::string_view name);

// What is wrong with a multipart form that could not be read, as the answer says it: too many
// parts, a part header past its limit, a broken boundary line. "" for the errors a route answers
// in its own words: a body cut off (kIo, or kMalformed when it ends without its close
// delimiter) shows as the fields and parts that came.
std::string FormErrorText(http::BodyError e, const http::MultipartLimits& limits);

// Thumbnails the client made itself get no index row.
inline bool IsThumbName(std::string_view name) { return name.starts_with(".tb_"); }

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_RULES_H_
