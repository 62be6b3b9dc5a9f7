// The library's C exports. No exception crosses them: each ends in its documented failure code.
#include <atomic>

#include "updater/log.h"
#include "updater/skelder.h"
#include "updater/update_manager.h"

namespace {

using updater::CUpdateManager;

// Set by the first initialise call and not cleared again in these exports, whatever that call
// returns.
std::atomic<bool> g_initialised{false};

}  // namespace

extern "C" int lib_skelder_initilize(const char* params, skelder_callback callback) {
  try {
    // The exchange sets the flag and reads its old value in one step, so of two threads calling at
    // once exactly one goes on to Initialize.
    if (g_initialised.exchange(true)) {
      SKELDER_LOG(updater::kLogNormal, "不允许重复初始化！");
      return updater::kResultInitialised;
    }
    updater::SetLogLevel(updater::DefaultLogPath(), 5);
    updater::UpdateCallback forward;
    if (callback != nullptr) {
      // Captures the bare function pointer by value. With a null callback, forward stays an empty
      // function, which must be tested before it is called.
      forward = [callback](const char* event, const char* json) { callback(event, json); };
    }
    return CUpdateManager::GetInstance().Initialize(params, std::move(forward));
  } catch (...) {
    return updater::kResultBadParams;
  }
}

extern "C" int lib_skelder_checkupdate(const char* params, BSTR* out) {
  try {
    return CUpdateManager::GetInstance().CheckUpdate(params, out);
  } catch (...) {
    return updater::kResultListUnreadable;
  }
}

extern "C" int lib_skelder_beginupdate(void) {
  try {
    return CUpdateManager::GetInstance().DownloadUpdate(true);
  } catch (...) {
    return updater::kResultDownloadFailed;
  }
}

extern "C" int lib_skelder_cancelupdate(void) {
  try {
    CUpdateManager::GetInstance().CancelUpdate();
  } catch (...) {
  }
  // Reached after an exception too, so a caller cannot learn from the result whether the cancel
  // went through.
  return updater::kResultOk;
}
