/*
 * Calls the exports of one loaded library and turns their C-style results into model::Error. Each
 * call looks its export up by name, clears errno, runs it and saves errno at once, because a
 * successful call need not reset errno and the logging that follows may change it. Start is judged
 * by its return value, the others by errno. running_ changes only after a successful Start or
 * Stop, and the binding reads it to decide whether to start again.
 */
#include "server/service/m2m/m2m_service.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>

#include "server/lib/logger/logger.h"

namespace service::m2m {

namespace {
constexpr size_t kVersionSize = 64;

// The exports take int lengths, so a longer string is cut at INT_MAX instead of wrapping to a
// wrong or negative value.
int Length(const std::string& s) {
  return s.size() > INT_MAX ? INT_MAX : static_cast<int>(s.size());
}
}  // namespace

std::string ErrnoText(int code) {
  return std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")";
}

M2MService::M2MService(model::M2M session, std::unique_ptr<Module> module, m2m_callback callback)
    : session_(std::move(session)), module_(std::move(module)), callback_(callback) {}

// F comes from the callers' decltype of the global declaration, written with :: because members
// such as Version and Start hide it. The cast checks nothing, so the name and the declared type
// must belong together.
template <class F>
model::Error M2MService::Lookup(const char* name, F** fn) {
  std::string error;
  void* p = module_->Symbol(name, &error);
  if (p == nullptr) {
    logger::Error("GetProcAddress error:", error);
    return model::Error::Plain(error);
  }
  *fn = reinterpret_cast<F*>(p);
  return {};
}

model::Error M2MService::Version(std::string* text) {
  decltype(::Version)* fn = nullptr;
  if (model::Error e = Lookup("Version", &fn)) return e;
  std::array<char, kVersionSize> buf{};
  errno = 0;
  fn(buf.data());
  const int code = errno;
  if (code != 0) {
    logger::Error("Get m2m version error:", ErrnoText(code));
    return model::Error::Plain("Get version error: " + ErrnoText(code));
  }
  // The library may fill all 64 bytes without a closing zero.
  *text = std::string(buf.data(), strnlen(buf.data(), buf.size()));
  return {};
}

model::Error M2MService::InitWakeupInfo(const std::string& host, const std::string& port,
                                        const std::string& sn) {
  logger::Info("Init wakeup info host: %s, port: %s, sn: %s", host, port, sn);
  decltype(::SetHostNamePortSN)* fn = nullptr;
  if (model::Error e = Lookup("SetHostNamePortSN", &fn)) return e;
  errno = 0;
  // These strings go over as pointer and length, while Start passes zero-terminated ones.
  const int r = fn(host.data(), Length(host), port.data(), Length(port), sn.data(), Length(sn));
  const int code = errno;
  if (code != 0) {
    logger::Error("Init wakeup info error:", ErrnoText(code));
    logger::Error("Syscall return:", r);
    return model::Error::Plain("Init wakeup info error: " + ErrnoText(code));
  }
  logger::Info("Init wakeup info success");
  return {};
}

model::Error M2MService::Start() {
  logger::Info("Starting m2m service ...");
  decltype(::Start)* fn = nullptr;
  if (model::Error e = Lookup("Start", &fn)) return e;
  errno = 0;
  const int r = fn(session_.Sid.c_str(), session_.Domain.c_str(), callback_);
  const int code = errno;
  if (r != 0) {
    logger::Error("Start m2m service error:", ErrnoText(code));
    logger::Error("Syscall return:", r);
    return model::Error::Plain("Start service error: " + ErrnoText(code));
  }
  running_ = true;
  return {};
}

model::Error M2MService::Stop() {
  decltype(::Stop)* fn = nullptr;
  if (model::Error e = Lookup("Stop", &fn)) return e;
  errno = 0;
  // Runs regardless of running_: the binding also stops a library whose Start failed.
  const int r = fn();
  const int code = errno;
  if (code != 0) {
    logger::Error("Stop m2m service error:", ErrnoText(code));
    logger::Error("Syscall return:", r);
    return model::Error::Plain("Stop service error: " + ErrnoText(code));
  }
  running_ = false;
  return {};
}

model::Error M2MService::KeepActive() {
  decltype(::RequestSystemRequired)* fn = nullptr;
  if (model::Error e = Lookup("RequestSystemRequired", &fn)) return e;
  errno = 0;
  fn();
  const int code = errno;
  if (code != 0) {
    logger::Error("Keep system active error:", ErrnoText(code));
    return model::Error::Plain("Keep active error: " + ErrnoText(code));
  }
  logger::Info("Keep system active success");
  return {};
}

std::string M2MService::String() const {
  try {
    // nlohmann::json sorts its keys, so domain is written before sid; dump throws on text that is
    // not valid UTF-8, which gives "{}".
    return nlohmann::json{{"sid", session_.Sid}, {"domain", session_.Domain}}.dump();
  } catch (...) {
    return "{}";
  }
}

}  // namespace service::m2m
