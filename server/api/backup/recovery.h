// The safebox recovery after a device registers: when the cloud keeps a safebox password for the
// device and this server has no safebox record of it, the record, key and folders are rebuilt.
#ifndef SERVER_API_BACKUP_RECOVERY_H_
#define SERVER_API_BACKUP_RECOVERY_H_

#include <string>

namespace api::backup {

// Holds one device's safebox password decision (a "new" that hands a password to the cloud, a
// recovery that rebuilds the record from the cloud's copy) against every other one of that
// device, so the cloud and this server never end up keeping different passwords. Construction
// waits while another holds the same uuid; other devices are never held up.
class SafeboxClaim {
 public:
  explicit SafeboxClaim(std::string uuid);
  ~SafeboxClaim();
  SafeboxClaim(const SafeboxClaim&) = delete;
  SafeboxClaim& operator=(const SafeboxClaim&) = delete;

 private:
  std::string uuid_;
};

// One run, to its end, on the caller's thread, under the device's SafeboxClaim; the result is
// only logged. The password never reaches a log line.
void syncSafeboxFromServer(const std::string& uuid);

// Runs syncSafeboxFromServer on a thread of its own and returns at once.
void StartSafeboxRecovery(const std::string& uuid);

}  // namespace api::backup

#endif  // SERVER_API_BACKUP_RECOVERY_H_
