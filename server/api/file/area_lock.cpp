#include "server/api/file/area_lock.h"

#include <array>
#include <functional>
#include <utility>

#include "server/conf/conf.h"

namespace api::file {

namespace {

constexpr size_t kAreaLocks = 64;

std::array<std::mutex, kAreaLocks>& LockTable() {
  static std::array<std::mutex, kAreaLocks> locks;
  return locks;
}

size_t LockIndex(model::FileArea area, const std::string& path) {
  // "backup\<uuid>\..." and "safebox\<uuid>\..." name their device second; a shared folder's
  // path names its first folder there, which keeps each shared tree on one lock.
  const std::string key = std::to_string(area.Int()) + ":" +
                          model::FileUUID(model::RelativePath(conf::BackupRoot(), area, path));
  return std::hash<std::string>{}(key) % kAreaLocks;
}

}  // namespace

std::unique_lock<std::mutex> LockArea(model::FileArea area, const std::string& path) {
  return std::unique_lock<std::mutex>(LockTable()[LockIndex(area, path)]);
}

AreaLocks LockAreas(model::FileArea a, const std::string& a_path, model::FileArea b,
                    const std::string& b_path) {
  size_t i = LockIndex(a, a_path), j = LockIndex(b, b_path);
  if (i > j) std::swap(i, j);
  AreaLocks held;
  held.first = std::unique_lock<std::mutex>(LockTable()[i]);
  if (j != i) held.second = std::unique_lock<std::mutex>(LockTable()[j]);
  return held;
}

}  // namespace api::file
