/*
 * Runs the life of the update manager: it takes the host's parameters, checks for a newer entry on
 * request or on a background thread, and hands the selection to the host as JSON. CheckUpdate and
 * RunAutomaticCheck both store what FetchUpdateInfo returns in selected_, from which
 * MakeNewVersionJson builds the text. A whole check runs under the re-entrant mutex_, while
 * state_mutex_ is held briefly for the stop flag, the request slots and the call count. Code here
 * may take state_mutex_ with mutex_ held but not the reverse, an order that new code must keep.
 */
#include "updater/update_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/curl/curl_request.h"
#include "updater/delete_directory.h"
#include "updater/json_text.h"
#include "updater/lib_settings.h"
#include "updater/log.h"
#include "updater/utils.h"

namespace updater {

namespace {

constexpr int32_t kMinCheckInterval = 10;
// How long the destruction waits for cancelled calls to return. They return at once unless a
// host callback blocks; exit must not hang on that.
constexpr auto kCallsEndWait = std::chrono::seconds(10);

// Checks and downloads the current thread is inside; the destruction does not wait for those.
thread_local int t_calls = 0;

// Waits are cut into days, so that no clock arithmetic overflows for any 32-bit minute count.
constexpr int64_t kLongestWaitMs = 24LL * 60 * 60 * 1000;

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// machine_type_ reads settings_, not the moved-from argument, so settings_ must stay declared
// before it.
CUpdateManager::CUpdateManager(platform::settings::Updater settings)
    : settings_(std::move(settings)), machine_type_(settings_.dmi_dir, settings_.machine_table) {}

CUpdateManager::~CUpdateManager() {
  CSharedPtr<CHttpWebRequest> download, list;
  {
    // Setting stopping_ and copying the slots under one lock pairs with HoldRequest: a request is
    // either seen here or cancelled there.
    std::lock_guard<std::mutex> lock(state_mutex_);
    stopping_ = true;
    download = current_request_;
    list = list_request_;
  }
  if (download) download->Cancel();
  if (list) list->Cancel();
  wake_.notify_all();
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    // Calls of this thread cannot end while it is in here: with one call here and one on another
    // thread, 2 <= 1 fails and the wait goes on for the other.
    if (!calls_done_.wait_for(lock, kCallsEndWait, [this] { return calls_ <= t_calls; })) {
      SKELDER_LOG(kLogError, "%d calls still running at exit", calls_ - t_calls);
    }
  }
  if (!check_thread_.joinable()) return;
  if (check_thread_.get_id() == std::this_thread::get_id()) {
    check_thread_.detach();  // the process ends from inside a callback of the thread
  } else {
    check_thread_.join();
  }
}

CUpdateManager::CallScope::CallScope(CUpdateManager* manager) : manager_(manager) {
  std::lock_guard<std::mutex> lock(manager_->state_mutex_);
  ++manager_->calls_;
  ++t_calls;
}

CUpdateManager::CallScope::~CallScope() {
  std::lock_guard<std::mutex> lock(manager_->state_mutex_);
  --manager_->calls_;
  --t_calls;
  // Notified under the lock, so the destructor cannot wake and destroy calls_done_ before the
  // notify is done.
  manager_->calls_done_.notify_all();
}

CUpdateManager& CUpdateManager::GetInstance() {
  static CUpdateManager instance(LibSettings());
  return instance;
}

int CUpdateManager::Initialize(const char* params, UpdateCallback callback) {
  RunPendingDeletes();
  if (!IsAdmin()) SKELDER_LOG(kLogNormal, "Not Admin!");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!ParseParams(params)) {
    SKELDER_LOG(kLogNormal, "参数错误:%s", params != nullptr ? params : "");
    return kResultBadParams;
  }
  // Set only after the parameters parsed, so a refused call keeps the earlier callback.
  callback_ = std::move(callback);
  // The default needs appid, which ParseParams has just made sure is not empty. Without a
  // temporary folder the path stays empty, Initialize still succeeds and selected entries get no
  // local_path.
  if (params_.downloadpath.empty()) {
    const std::string temp = GetTempDir();
    if (temp.empty()) {
      SKELDER_LOG(kLogError, "no private temporary folder for the packages");
    } else {
      params_.downloadpath = temp + params_.appid + "/";
    }
  }
  if (!params_.downloadpath.empty() && !IsDir(params_.downloadpath)) {
    MakeDirs(params_.downloadpath);
  }
  if (params_.autocheck) {
    common::curl::GlobalInit();
    StartCheckThread();
  }
  return kResultOk;
}

// Keys go straight into params_: an absent one keeps its earlier value, so a host may send just a
// change, and a false result for an empty appid or version does not undo the others.
bool CUpdateManager::ParseParams(const char* text) {
  if (text == nullptr) return false;
  SKELDER_LOG(kLogNormal, "init:%s", text);
  Json::Value root;
  if (!ParseJson(text, &root) || !root.isObject()) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  UpdateParams& p = params_;
  ReadString(root, "appid", &p.appid);
  ReadString(root, "version", &p.version);
  ReadString(root, "configaddr", &p.configaddr);
  ReadString(root, "apppath", &p.apppath);
  ReadString(root, "downloadpath", &p.downloadpath);
  ReadString(root, "channel", &p.channel);
  ReadFlag(root, "autocheck", &p.autocheck);
  ReadFlag(root, "autodownload", &p.autodownload);
  ReadFlag(root, "autosilentupdate", &p.autosilentupdate);
  ReadFlag(root, "breakpoint", &p.breakpoint);
  ReadFlag(root, "isservice", &p.isservice);
  ReadInt32(root, "checkinterval", &p.checkinterval);
  ReadInt32(root, "autoCheckDelay", &p.autoCheckDelay);
  if (p.checkinterval < kMinCheckInterval) p.checkinterval = kMinCheckInterval;
  // Package paths are the folder and a file name joined as text: without its slash the package
  // would land beside the folder.
  if (!p.downloadpath.empty() && p.downloadpath.back() != '/') p.downloadpath += '/';
  if (p.configaddr.empty()) p.configaddr = DefaultListAddress();
  if (p.appid.empty() || p.version.empty()) return false;
  // A version that does not parse leaves all four numbers at -1.
  SplitVersion(p.version, p.own_version);
  return true;
}

std::string CUpdateManager::DefaultListAddress() const {
  return "https://" + settings_.host + "/pc-client-update/" + params_.appid + ".json";
}

int CUpdateManager::CheckUpdate(const char* params, BSTR* out) {
  // Made before mutex_ is taken, so a call still waiting for that lock is counted and the
  // destructor waits for it too.
  CallScope call(this);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (params != nullptr) ParseParams(params);
  bool list_read = false;
  selected_ = FetchUpdateInfo(&list_read);
  // Only a list that was read can say there is no update; a host that failed says nothing.
  if (!selected_) return list_read ? kResultNoUpdate : kResultListUnreadable;
  if (out != nullptr) {
    // SysAllocStringLen counts UTF-16 units, not bytes; the caller frees the string.
    const std::u16string text = Utf8ToUtf16(MakeNewVersionJson());
    *out = SysAllocStringLen(text.data(), static_cast<unsigned>(text.size()));
  }
  return kResultOk;
}

std::string CUpdateManager::MakeNewVersionJson() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!selected_) return "";
  const TUpdateInfo& e = *selected_;
  Json::Value root(Json::objectValue);
  root["verison"] = e.version;
  root["des"] = e.des;
  root["updateStatus"] = e.updateStatus;
  root["force"] = e.force;
  root["cmdpar"] = e.cmdpar;
  root["filepath"] = e.local_path;
  return WriteEventJson(root);
}

void CUpdateManager::CancelUpdate() {
  CSharedPtr<CHttpWebRequest> request;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The copy keeps the request alive through Cancel even if its slot is cleared meanwhile.
    request = current_request_;
  }
  if (request) request->Cancel();
}

void CUpdateManager::HoldRequest(CSharedPtr<CHttpWebRequest>* slot,
                                 CSharedPtr<CHttpWebRequest> request) {
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    *slot = request;
    stopping = stopping_;
  }
  if (stopping && request) request->Cancel();
}

UpdateParams CUpdateManager::params() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return params_;
}

CSharedPtr<TUpdateInfo> CUpdateManager::selected() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return selected_;
}

void CUpdateManager::set_selected(CSharedPtr<TUpdateInfo> entry) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  selected_ = std::move(entry);
}

void CUpdateManager::StartCheckThread() {
  // An ended thread that was not joined is still joinable, so a manager starts at most one.
  if (check_thread_.joinable()) return;
  // Set before the thread exists, so the thread's own false at its end cannot be overwritten.
  check_running_ = true;
  try {
    check_thread_ = std::thread([this] {
      CheckThreadProc();
      check_running_ = false;
    });
  } catch (const std::system_error& e) {
    check_running_ = false;
    SKELDER_LOG(kLogError, "check thread not started: %s", e.what());
  }
}

bool CUpdateManager::WaitMinutes(int64_t minutes) {
  int64_t remaining = std::max<int64_t>(minutes, 0) * minute_ms_;
  std::unique_lock<std::mutex> lock(state_mutex_);
  auto last = std::chrono::steady_clock::now();
  while (!stopping_ && remaining > 0) {
    wake_.wait_for(lock, std::chrono::milliseconds(std::min(remaining, kLongestWaitMs)));
    const auto now = std::chrono::steady_clock::now();
    // The elapsed time is measured, so an early or spurious wake only loops. 4320 minutes of 60000
    // ms are 259200000 ms, waited as three slices of 86400000.
    remaining -= std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    last = now;
  }
  return !stopping_;
}

void CUpdateManager::CheckThreadProc() {
  int32_t delay = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    delay = params_.autoCheckDelay;
  }
  if (!WaitMinutes(delay)) return;
  while (true) {
    int32_t interval = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      RunAutomaticCheck();
      interval = params_.checkinterval;
    }
    if (!WaitMinutes(interval)) return;
    // autocheck is looked at only after the wait, so switching it off takes effect up to one
    // interval later; mutex_ is free during the wait, so host calls get in between.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!params_.autocheck) {
      SKELDER_LOG(kLogNormal, "quit check!");
      return;
    }
    SKELDER_LOG(kLogNormal, "check in thread");
  }
}

void CUpdateManager::RunAutomaticCheck() {
  selected_ = FetchUpdateInfo();
  if (!selected_) return;
  SKELDER_LOG(kLogNormal, "check new version:%s", selected_->version.c_str());
  // A package already on disk with the right md5 is not downloaded again; a failed download sends
  // no new-version event and is left to the next round.
  if (params_.autodownload && selected_->updateStatus != kStatusDone &&
      DownloadUpdate(false) != kResultOk) {
    SKELDER_LOG(kLogNormal, "update failed!");
    return;
  }
  if (callback_) {
    const std::string json = MakeNewVersionJson();
    callback_(kEventNewVersion, json.c_str());
  }
}

}  // namespace updater
