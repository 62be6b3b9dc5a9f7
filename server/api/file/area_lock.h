// The lock of one user area: a device's backup or safebox folder, a shared folder. Management
// commands hold it across a change on disk and the index upkeep that follows it, so that two
// commands on one area (a rename and a delete in one folder) never interleave between disk and
// index. Areas share a fixed set of locks, so an unrelated area may wait briefly, never long.
#ifndef SERVER_API_FILE_AREA_LOCK_H_
#define SERVER_API_FILE_AREA_LOCK_H_

#include <mutex>
#include <string>

#include "server/model/file_area.h"

namespace api::file {

// Locks the area that holds `path` (an absolute path as ExpandPath gives it) of `area`. Hold one
// area lock at a time (a second one may be the same lock), or two through LockAreas.
[[nodiscard]] std::unique_lock<std::mutex> LockArea(model::FileArea area, const std::string& path);

// The locks of two areas held together, for a change that spans both (a moved file's source and
// target). They are taken in one fixed order, so two holders of two never wait on each other;
// areas that share a lock take it once.
struct AreaLocks {
  std::unique_lock<std::mutex> first, second;
};
[[nodiscard]] AreaLocks LockAreas(model::FileArea a, const std::string& a_path, model::FileArea b,
                                  const std::string& b_path);

}  // namespace api::file

#endif  // SERVER_API_FILE_AREA_LOCK_H_
