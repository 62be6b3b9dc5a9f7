// M2MService: one loaded remote-connectivity library and the session it was started with.
// Not thread-safe: its owner (the binding) calls it under its own lock.
#ifndef SERVER_SERVICE_M2M_M2M_SERVICE_H_
#define SERVER_SERVICE_M2M_M2M_SERVICE_H_

#include <memory>
#include <string>

#include "platform/m2m/m2m.h"
#include "server/base/error.h"
#include "server/model/user.h"
#include "server/service/m2m/module.h"

namespace service::m2m {

// "Input/output error (errno 5)": how the error texts below show a system error code.
std::string ErrnoText(int code);

class M2MService {
 public:
  // Takes the loaded library; `callback` is what Start hands over.
  M2MService(model::M2M session, std::unique_ptr<Module> module, m2m_callback callback);
  ~M2MService() = default;  // frees the library without stopping it
  M2MService(const M2MService&) = delete;
  M2MService& operator=(const M2MService&) = delete;

  // Each calls its export; a failure is logged and returned (the texts carry the errno code).
  model::Error Version(std::string* text);
  model::Error InitWakeupInfo(const std::string& host, const std::string& port,
                              const std::string& sn);
  model::Error Start();  // marks the service running on success
  model::Error Stop();   // marks it not running on success
  model::Error KeepActive();

  // The session as JSON; it holds the session id, so it is never logged.
  std::string String() const;
  const model::M2M& Session() const { return session_; }
  bool IsRunning() const { return running_; }

 private:
  template <class F>
  model::Error Lookup(const char* name, F** fn);

  model::M2M session_;
  std::unique_ptr<Module> module_;
  m2m_callback callback_;
  bool running_ = false;
};

}  // namespace service::m2m

#endif  // SERVER_SERVICE_M2M_M2M_SERVICE_H_
