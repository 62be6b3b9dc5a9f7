// Device activation: once the cloud server record is fetched, registers the PC with the cloud
// (v1 "device/active"), retrying every 5 s until the cloud accepts it, and starts the
// remote-connectivity library when the reply carries a session. Once per process run.
#ifndef SERVER_SERVICE_SYNC_SYNC_H_
#define SERVER_SERVICE_SYNC_SYNC_H_

#include <chrono>
#include <functional>
#include <string>

#include "server/base/error.h"
#include "server/conf/conf.h"
#include "server/conf/server.h"
#include "server/utils/stoppable_thread.h"
#include "server/utils/utils.h"

namespace service::sync {

// What activation reads and calls; each empty member takes the process's own.
struct ActivationDeps {
  std::function<bool()> prepared;                   // conf::SrvPrepared
  std::function<conf::Server()> server;             // conf::GetServer
  std::function<conf::Build()> build;               // conf::GetBuild
  std::function<conf::Device()> device;             // conf::GetDevice
  std::function<std::string()> mac;                 // utils::MacAddress
  std::function<model::Error(std::string*)> lanip;  // utils::IPAddress
  std::function<model::Error(const std::string&, const utils::Values&, utils::HttpResponse*)>
      post;                                                             // utils::HttpPostForm
  std::function<void(const std::string&, const std::string&)> running;  // m2m::Running
  // Sleeps; false when the task is asked to end. Default: a wait that Stop cuts short.
  std::function<bool(std::chrono::seconds)> sleep;
};

class Activation {
 public:
  explicit Activation(ActivationDeps deps = {});
  ~Activation();  // Stop
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

  // One activation request. Failures: the request's error, "Http error: <status>", a decoding
  // error, or the cloud's error (its code and msg) when the reply's result is false.
  model::Error activeDeviceToServer();

  // Starts the activation task; later calls do nothing. Returns at once.
  void Start();
  // Ends the task at its next sleep and waits for it.
  void Stop();
  // The task loop itself (Start runs it on its own thread).
  void Run();

 private:
  bool Sleep(std::chrono::seconds d);

  ActivationDeps deps_;
  utils::StoppableThread task_;
};

// Starts the process's activation task and returns at once; later calls do nothing.
void SyncingService();

}  // namespace service::sync

#endif  // SERVER_SERVICE_SYNC_SYNC_H_
