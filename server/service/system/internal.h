// What the task list, the move and the unbind share inside the package.
#ifndef SERVER_SERVICE_SYSTEM_INTERNAL_H_
#define SERVER_SERVICE_SYSTEM_INTERNAL_H_

#include <string>

#include "server/service/event/event_msg.h"
#include "server/service/system/system.h"

namespace service::system::internal {

void PublishEvent(const service::event::EventMsg& msg);

// "<op> <path>: <strerror text>", the form of this service's file errors.
std::string ErrnoText(const std::string& op, const std::string& path, int err);

// Virtual path of a disk path for answers and log lines; the disk path itself when it has none.
std::string Virtual(const std::string& disk);

// Deletes root\backup\, root\safebox\ and root (virtual) each when it is empty; a folder that
// holds anything stays. On failure *failed is the folder that could not go.
model::Error RemoveEmptyRootDirs(FileSystem& fs, const std::string& root, std::string* failed);

}  // namespace service::system::internal

#endif  // SERVER_SERVICE_SYSTEM_INTERNAL_H_
