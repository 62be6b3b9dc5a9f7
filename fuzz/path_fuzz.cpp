// Cleaning a virtual path is idempotent (drive forms aside) and never leaves a ".." that climbs
// above a rooted path.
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
  // A drive form ("c:...") is kept as written for the access rule to refuse; only the others
  // must come out clean in one pass.
  const bool drive = once.find(':') != std::string::npos;
  if (!drive && model::CleanPath(once) != once) std::abort();
  if (once.empty() || once.find('/') != std::string::npos) std::abort();
  if (Climbs(once)) std::abort();
  const std::string cleared = model::ClearPath(path);
  if (!drive && model::ClearPath(cleared) != cleared) std::abort();
  const std::string dir = model::FormatDirPath(path);
  if (dir.empty() || dir.back() != '\\') std::abort();
  return 0;
}
