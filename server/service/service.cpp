/*
 * Calls the service starters that are set, one after another on the caller's thread, between a
 * running line and an exit line in the log.
 */
#include "server/service/service.h"

#include <exception>

#include "server/lib/logger/logger.h"

namespace service {

void Run(const Services& services) {
  logger::Info("Brevane service running ...");
  try {
    // The order of this list, not of the struct's members, decides the start order.
    for (const auto* start :
         {&services.SystemTaskService, &services.EventService, &services.SyncingService,
          &services.FileService, &services.CleanUploadTmpFiles}) {
      if (*start) (*start)();
    }
  } catch (const std::exception& e) {
    logger::Error("Brevane service panic:", e.what());
    return;
  } catch (...) {
    logger::Error("Brevane service panic:", "unknown failure");
    return;
  }
  logger::Info("Brevane service exit !");
}

}  // namespace service
