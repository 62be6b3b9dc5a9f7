// Starting the server's background services once start-up has succeeded.
#ifndef SERVER_SERVICE_SERVICE_H_
#define SERVER_SERVICE_SERVICE_H_

#include <functional>

namespace service {

// The background services in the order they start. Each returns once its own background task is
// running; an empty slot is a service this build does not have yet.
struct Services {
  std::function<void()> SystemTaskService;  // first checks for an interrupted backup-root move
  std::function<void()> EventService;
  std::function<void()> SyncingService;  // device activation with the cloud
  std::function<void()> FileService;
  std::function<void()> CleanUploadTmpFiles;
};

// Logs "Brevane service running ...", starts the services in order and logs
// "Brevane service exit !" (the end of starting them, not of the services). A failure that
// escapes a service is logged as "Brevane service panic:" and ends the routine; it never throws.
void Run(const Services& services);

}  // namespace service

#endif  // SERVER_SERVICE_SERVICE_H_
