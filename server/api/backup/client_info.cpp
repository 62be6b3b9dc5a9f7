/*
 * Builds the SQL marks and the matching bound values for a list, which must have the same length.
 */
#include "server/api/backup/client_info.h"

namespace api::backup {

std::string Placeholders(size_t n) {
  if (n == 0) return "(NULL)";
  std::string out = "(?";
  for (size_t i = 1; i < n; ++i) out += ",?";
  return out + ")";
}

std::vector<db::Value> Values(const std::vector<std::string>& uuids) {
  return std::vector<db::Value>(uuids.begin(), uuids.end());
}

}  // namespace api::backup
