/*
 * Keeps at most one library loaded per Binding and matches it to the session given to Running. A
 * new session stops and frees the old library, loads again, passes the wake-up data and starts; a
 * repeated session at most starts it again. The library reports through a plain function that has
 * no context argument, so a global atomic pointer leads from there to a Binding's Standby. loadM2M
 * and the methods ending in Locked expect mutex_ to be held.
 */
#include "server/service/m2m/m2m.h"

#include <exception>

#include "platform/settings/settings.h"
#include "server/conf/conf.h"
#include "server/conf/server.h"
#include "server/lib/logger/logger.h"
#include "server/service/event/events.h"
#include "server/service/event/hub.h"

namespace service::m2m {

namespace {

std::atomic<Standby*> g_callback_target{nullptr};

constexpr char kNotReady[] = "M2M service not ready";

WakeupInfo CloudWakeupInfo() {
  const conf::Server server = conf::GetServer();
  return {server.WakeupSrv.Host, server.WakeupSrv.Port, conf::GetDevice().SN};
}

void PublishStandby(StandbyState state) {
  event::Publish(event::StandbyEvent(state == StandbyState::kWakeup ? event::Standby::kWakeup
                                                                    : event::Standby::kNormal));
}

}  // namespace

intptr_t connCallback(const char* text, int kind) {
  // Nothing may unwind into the library.
  try {
    // Null before a Binding exists or once the targeted one is gone; the report is then dropped.
    if (Standby* s = g_callback_target.load()) s->OnCallback(text, kind);
  } catch (...) {
  }
  return 0;
}

Binding::Binding(BindingOptions options)
    : options_(std::move(options)), standby_(options_.standby) {
  g_callback_target.store(&standby_);
}

Binding::~Binding() {
  Destroy();
  Standby* self = &standby_;
  // Clears the target only if it is still this object's standby_: with A made, then B, destroying
  // A leaves B's pointer in place.
  g_callback_target.compare_exchange_strong(self, nullptr);
}

void Binding::Running(const std::string& sid, const std::string& domain) {
  if (sid.empty() || domain.empty()) {
    logger::Error("M2M sid or domain info is empty");
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    RunningLocked(sid, domain);
  } catch (const std::exception& e) {
    logger::Error("Service m2m panic:", e.what());
  } catch (...) {
    logger::Error("Service m2m panic:", "unknown");
  }
}

void Binding::RunningLocked(const std::string& sid, const std::string& domain) {
  if (current_) {
    if (current_->Session().Sid == sid && current_->Session().Domain == domain) {
      // A service whose earlier Start failed is tried again here without reloading the library.
      if (!current_->IsRunning()) (void)current_->Start();
      return;
    }
    DestroyLocked();
  }
  if (model::Error e = loadM2M(sid, domain)) {
    logger::Error("Load m2m dll error:", e);
    return;
  }
  VersionLocked();
  const WakeupInfo info = options_.wakeup ? options_.wakeup() : CloudWakeupInfo();
  // An empty host skips this step; a failure is logged by the call itself and does not keep the
  // service from starting.
  if (!info.host.empty()) (void)current_->InitWakeupInfo(info.host, info.port, info.sn);
  model::Error err =
      (!current_ || current_->IsRunning()) ? model::Error::Plain(kNotReady) : current_->Start();
  if (err) logger::Error("Start m2m service error:", err);
  logger::Info("M2M service running ...");
}

model::Error Binding::loadM2M(const std::string& sid, const std::string& domain) {
  std::string path = options_.library_path;
  if (path.empty()) {
    if (model::Error e = DefaultLibraryPath(&path)) return e;
  }
  std::unique_ptr<Module> module;
  if (model::Error e = OpenModule(path, &module)) return e;
  current_ =
      std::make_unique<M2MService>(model::M2M{sid, domain}, std::move(module), &connCallback);
  // Mirrors current_ for Loaded, which must not wait for mutex_ while Running holds it through
  // library calls.
  loaded_.store(true);
  return {};
}

void Binding::Destroy() {
  std::lock_guard<std::mutex> lock(mutex_);
  DestroyLocked();
}

void Binding::DestroyLocked() {
  if (!current_) return;
  (void)current_->Stop();
  // Stop has to come first: destroying the M2MService frees the library without stopping it.
  current_.reset();
  loaded_.store(false);
}

void Binding::VersionLocked() {
  std::string v;
  if (current_ && current_->Version(&v).ok()) logger::Debug("Lib m2m version:", "v" + v);
}

namespace {

Binding& ProcessBinding() {
  // Built once, on the first Running or Loaded call; when the settings cannot be loaded, the two
  // standby times keep their StandbyOptions defaults.
  static Binding binding([] {
    BindingOptions o;
    platform::settings::Settings s;
    std::string error;
    if (platform::settings::Load("", &s, &error)) {
      o.standby.standby = std::chrono::seconds(s.m2m.standby_seconds);
      o.standby.repeat = std::chrono::seconds(s.m2m.standby_repeat_seconds);
    }
    o.standby.publish = PublishStandby;
    return o;
  }());
  return binding;
}

}  // namespace

void Running(const std::string& sid, const std::string& domain) {
  ProcessBinding().Running(sid, domain);
}

bool Loaded() { return ProcessBinding().Loaded(); }

}  // namespace service::m2m
