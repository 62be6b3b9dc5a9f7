/*
 * Checks names and numbers, words form errors, judges disk room and derives upload ids, with no
 * state kept between calls. Both space rules go through FreePercent100, so they share its
 * rounding; KeepsReserve counts the new bytes as already used, while EnoughSpace measures the
 * share free now.
 */
#include "server/api/file/upload/upload_rules.h"

#include <charconv>

#include "server/base/codes.h"
#include "server/utils/utils.h"

namespace api::file {

bool ValidUploadName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fail as control characters.
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\') return false;
  return utils::ValidUtf8(name);
}

std::string FormErrorText(http::BodyError e, const http::MultipartLimits& limits) {
  switch (e) {
    case http::BodyError::kTooManyParts:
      return model::TooManyFormPartsText(limits.max_parts);
    case http::BodyError::kPartHeaderTooLarge:
      return model::PartHeaderTooLargeText(limits.max_part_header);
    case http::BodyError::kBadBoundaryLine:
      return model::kMsgBadBoundaryLine;
    default:
      return "";
  }
}

bool ParseInt64(std::string_view text, int64_t* out) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Overflow sets ec, and the end test refuses trailing text such as "12x"; *out is then left
  // untouched.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  *out = v;
  return true;
}

int64_t FreePercent100(uint64_t total, uint64_t available) {
  if (total == 0) return 0;
  // available x 10000 / total, rounded half up, in 128 bits so that no size overflows.
  using u128 = unsigned __int128;
  // Adding total, half the doubled divisor, rounds: 2 free of 3 gives 40003 / 6 = 6667.
  const u128 n = static_cast<u128>(available) * 20000 + total;
  return static_cast<int64_t>(n / (static_cast<u128>(total) * 2));
}

bool EnoughSpace(uint64_t total, uint64_t available, int64_t size) {
  if (total == 0) return true;
  return FreePercent100(total, available) > 2000 && available >= static_cast<uint64_t>(size);
}

bool KeepsReserve(uint64_t total, uint64_t available, uint64_t bytes) {
  if (total == 0) return true;
  // The first test must stay first: it keeps the unsigned subtraction from wrapping round to a
  // huge free size.
  return available >= bytes && FreePercent100(total, available - bytes) > 2000;
}

std::string UploadPID(std::string_view session, int64_t now, std::string_view abs_dir,
                      std::string_view name) {
  std::string text;
  text.reserve(session.size() + abs_dir.size() + name.size() + 24);
  text.append(session).append("-").append(std::to_string(now)).append("-");
  text.append(abs_dir).append("/").append(name);
  return utils::MD5(text);
}

}  // namespace api::file
