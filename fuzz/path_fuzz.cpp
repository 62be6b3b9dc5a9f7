// Cleaning a virtual path is idempotent and never leaves a ".." that climbs above a rooted path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/model/file_area.h"

namespace {

bool Climbs(const std::string& cleaned) {
  if (cleaned.empty() || cleaned[0] != '\\') return false;  // relative paths may keep leading ".."
  return cleaned == "\\.." || cleaned.find("\\..\\") != std::string::npos ||
         (cleaned.size() >= 3 && cleaned.compare(cleaned.size() - 3, 3, "\\..") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string once = model::CleanPath(path);
  if (model::CleanPath(once) != once) std::abort();
  if (once.empty() || once.find('/') != std::string::npos) std::abort();
  if (Climbs(once)) std::abort();
  const std::string cleared = model::ClearPath(path);
  if (model::ClearPath(cleared) != cleared) std::abort();
  const std::string dir = model::FormatDirPath(path);
  if (dir.empty() || dir.back() != '\\') std::abort();
  return 0;
}
