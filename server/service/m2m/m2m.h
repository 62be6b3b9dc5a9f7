// The remote-connectivity binding: loads libs/m2m.so once the cloud hands out a session, hands
// it the wake-up server and the device serial, starts it, reloads it when the session changes,
// and turns the clients it reports into standby events.
//
// Running is called by device activation and by the token check of request handlers; the
// binding's lock lets one caller at a time look at and replace the loaded library. The session
// id is never logged.
#ifndef SERVER_SERVICE_M2M_M2M_H_
#define SERVER_SERVICE_M2M_M2M_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/service/m2m/m2m_service.h"
#include "server/service/m2m/standby.h"

namespace service::m2m {

struct WakeupInfo {
  std::string host;
  std::string port;
  std::string sn;
};

struct BindingOptions {
  // The library; empty: <program folder>/libs/m2m.so. Only absolute paths are loaded.
  std::string library_path;
  // The wake-up server and device serial; default: the cloud server record and the device.
  std::function<WakeupInfo()> wakeup;
  StandbyOptions standby;
};

class Binding {
 public:
  // Becomes the target of the library's connection callback (the last one made wins).
  explicit Binding(BindingOptions options);
  // Stops and frees the library, then stops being the callback's target.
  ~Binding();
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  // Starts, restarts or reloads the library for this session; failures are logged only.
  void Running(const std::string& sid, const std::string& domain);
  // True while a library is loaded. Never blocks.
  bool Loaded() const { return loaded_.load(); }
  // Stops and frees the current library, if any.
  void Destroy();

  Standby& standby() { return standby_; }

 private:
  void RunningLocked(const std::string& sid, const std::string& domain);
  model::Error loadM2M(const std::string& sid, const std::string& domain);
  void DestroyLocked();
  void VersionLocked();

  const BindingOptions options_;
  Standby standby_;

  std::mutex mutex_;
  std::unique_ptr<M2MService> current_;  // guarded by mutex_
  std::atomic<bool> loaded_{false};
};

// The connection callback handed to Start: forwards to the current binding's standby.
intptr_t connCallback(const char* text, int kind);

// --- The process's binding (standby times from the settings, events to the event hub) ---

void Running(const std::string& sid, const std::string& domain);
bool Loaded();

}  // namespace service::m2m

#endif  // SERVER_SERVICE_M2M_M2M_H_
