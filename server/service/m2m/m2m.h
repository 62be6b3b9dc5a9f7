// The remote-connectivity binding as the rest of the server calls it. No library is loaded yet
// on this platform: Running only logs, and Loaded stays false.
#ifndef SERVER_SERVICE_M2M_M2M_H_
#define SERVER_SERVICE_M2M_M2M_H_

#include <string>

#include "server/lib/logger/logger.h"

namespace m2m {

// True while a library instance is loaded.
inline bool Loaded() { return false; }

// Starts the library with the cloud's session id and domain (both needed); the session id is
// never logged.
inline void Running(const std::string& sid, const std::string& domain) {
  if (sid.empty() || domain.empty()) {
    logger::Warn("M2M sid or domain info is empty");
    return;
  }
  logger::Info("M2M library not available, remote access not started");
}

}  // namespace m2m

#endif  // SERVER_SERVICE_M2M_M2M_H_
