#include "server/api/file/area_lock.h"

#include <array>
#include <functional>

#include "server/conf/conf.h"

namespace api::file {

namespace {

constexpr size_t kAreaLocks = 64;

std::array<std::mutex, kAreaLocks>& AreaLocks() {
  static std::array<std::mutex, kAreaLocks> locks;
  return locks;
}

}  // namespace

std::unique_lock<std::mutex> LockArea(model::FileArea area, const std::string& path) {
  // "backup\<uuid>\..." and "safebox\<uuid>\..." name their device second; a shared folder's
  // path names its first folder there, which keeps each shared tree on one lock.
  const std::string key = std::to_string(area.Int()) + ":" +
                          model::FileUUID(model::RelativePath(conf::BackupRoot(), area, path));
  return std::unique_lock<std::mutex>(AreaLocks()[std::hash<std::string>{}(key) % kAreaLocks]);
}

}  // namespace api::file
