// The update manager behind the library's exports: the host's parameters, the update list and the
// selected entry, the package download with its events, and the automatic check thread.
#ifndef UPDATER_UPDATE_MANAGER_H_
#define UPDATER_UPDATE_MANAGER_H_

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bstr/bstr.h"
#include "platform/settings/settings.h"
#include "updater/machine_type.h"
#include "updater/toolkit.h"
#include "updater/web_request.h"

namespace updater {

// Results of the exports.
inline constexpr int kResultOk = 0;
inline constexpr int kResultBadParams = 100;
inline constexpr int kResultInitialised = 101;
inline constexpr int kResultIncremental = 102;
inline constexpr int kResultNoUpdate = 103;
inline constexpr int kResultDownloadFailed = 104;
inline constexpr int kResultPresent = 105;
inline constexpr int kResultListUnreadable = 106;

// updateStatus of a selection.
inline constexpr int kStatusNone = 0;
inline constexpr int kStatusDownloading = 1;
inline constexpr int kStatusDone = 2;
inline constexpr int kStatusFailed = 3;

inline constexpr int kTypeIncremental = 3;

inline constexpr char kEventNewVersion[] = "UPDATE_CALLBACK_NEWVERSION";
inline constexpr char kEventDownloadStatus[] = "UPDATE_CALLBACK_DOWNLOAD_STATUS";

// One entry of the update list as selected.
struct TUpdateInfo {
  std::string version, url;
  std::string md5;  // lower case once selected
  std::string cmdpar, des, mt, minversion, maxversion, channel;
  bool force = false;
  int type = 0;            // 0 installer, 1 MSI, 2 zip, 3 incremental
  int64_t size = 0;        // bytes, when the list gives "size"; 0 unknown
  std::string local_path;  // the package file in the download folder
  int updateStatus = kStatusNone;
};

// The parameters of the host, as its JSON gave them.
struct UpdateParams {
  std::string appid, version, configaddr, apppath, downloadpath, channel;
  bool autocheck = false;
  bool autodownload = false;
  bool autosilentupdate = false;
  bool breakpoint = false;
  bool isservice = false;
  int32_t checkinterval = 0;   // minutes
  int32_t autoCheckDelay = 0;  // minutes
  int own_version[4] = {-1, -1, -1, -1};
};

// Orders two four-number versions (-1 below 0): negative, 0 or positive.
int CompareVersions(const int a[4], const int b[4]);

// (event name, JSON text); both valid only during the call.
using UpdateCallback = std::function<void(const char* event, const char* json)>;

// Thread-safe. The manager lock (re-entrant) is held for every check and download, and events are
// sent with it held; only CancelUpdate works beside a running download.
class CUpdateManager {
 public:
  explicit CUpdateManager(platform::settings::Updater settings);
  // Cancels the running requests, waits for the checks and downloads that ran into them (a host
  // thread's too: at exit the manager goes while the host's threads still run), then stops the
  // check thread: wakes it and waits for it.
  virtual ~CUpdateManager();
  CUpdateManager(const CUpdateManager&) = delete;
  CUpdateManager& operator=(const CUpdateManager&) = delete;

  // The process's manager, made at the first call with the library's settings and destroyed at
  // exit.
  static CUpdateManager& GetInstance();

  // Parses the parameters (100 when they do not do), keeps the callback, makes the download
  // folder and, with "autocheck", starts the check thread. 0 or 100.
  int Initialize(const char* params, UpdateCallback callback);

  // Reads the keys that are present with their type into the parameters. False without a text,
  // for JSON that is not an object, and when appid or version is empty.
  bool ParseParams(const char* text);

  // Re-parses `params` when given (its result ignored), then selects an entry. 0, with the
  // entry's JSON as a new string in `*out` when `out` is given; 103 when the list was read and
  // holds no eligible entry, 106 when the list could not be fetched or read.
  int CheckUpdate(const char* params, BSTR* out);

  // The selection's "UPDATE_CALLBACK_NEWVERSION" text; "" without a selection.
  std::string MakeNewVersionJson();

  // Downloads and verifies the selected package; with `notify`, sends its events.
  // 0, 102, 103, 104 or 105.
  int DownloadUpdate(bool notify);

  // Cancels the running package download, if any.
  void CancelUpdate();

  // The first eligible entry of the update list, or null; `*list_read` (when given) tells
  // whether there was a list to look at.
  CSharedPtr<TUpdateInfo> FetchUpdateInfo(bool* list_read = nullptr);
  // Whether a newer entry with the right appid may be selected.
  bool IsEligible(const TUpdateInfo& entry);

  UpdateParams params() const;
  CSharedPtr<TUpdateInfo> selected() const;
  void set_selected(CSharedPtr<TUpdateInfo> entry);
  // True from the start of the check thread until its procedure returns.
  bool check_thread_running() const { return check_running_; }
  // The length of a minute for the check thread's waits; tests shorten it.
  void set_minute_ms(int64_t ms) { minute_ms_ = ms; }
  // The longest the update list may take to come; tests shorten it.
  void set_list_time_limit_seconds(long seconds) { list_time_limit_seconds_ = seconds; }

 protected:
  // Gives the verified package its final name.
  virtual bool MovePackage(const std::string& from, const std::string& to);

 private:
  struct DownloadEvents {
    bool notify = false;
    CSharedPtr<TUpdateInfo> entry;
    Json::Value object{Json::objectValue};
  };

  std::string DefaultListAddress() const;
  std::string ReadListOverride() const;
  std::string FetchListText(const std::string& url);
  int FailDownload(DownloadEvents* events);
  void OnDownloadProgress(DownloadEvents* events, int64_t complete, int64_t total);
  void FireDownloadStatus(DownloadEvents* events);

  void StartCheckThread();
  void CheckThreadProc();
  void RunAutomaticCheck();
  // False when the manager is stopping.
  bool WaitMinutes(int64_t minutes);
  // Keeps `request` where cancelling reaches it; a stopping manager cancels it at once.
  void HoldRequest(CSharedPtr<CHttpWebRequest>* slot, CSharedPtr<CHttpWebRequest> request);

  // Counts a check or download while it runs; the destructor waits for the count to drop.
  class CallScope {
   public:
    explicit CallScope(CUpdateManager* manager);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    CUpdateManager* manager_;
  };

  const platform::settings::Updater settings_;

  mutable std::recursive_mutex mutex_;
  UpdateParams params_;               // guarded by mutex_
  UpdateCallback callback_;           // guarded by mutex_
  CSharedPtr<TUpdateInfo> selected_;  // guarded by mutex_
  CMachineType machine_type_;         // guarded by mutex_

  // A small lock beside the manager lock, so that cancelling never waits for a download.
  std::mutex state_mutex_;
  std::condition_variable wake_;
  std::condition_variable calls_done_;
  bool stopping_ = false;                        // guarded by state_mutex_
  int calls_ = 0;                                // checks and downloads running; state_mutex_
  CSharedPtr<CHttpWebRequest> current_request_;  // guarded by state_mutex_
  CSharedPtr<CHttpWebRequest> list_request_;     // guarded by state_mutex_

  std::thread check_thread_;
  std::atomic<bool> check_running_{false};
  std::atomic<int64_t> minute_ms_{60000};
  std::atomic<long> list_time_limit_seconds_{60};
};

}  // namespace updater

#endif  // UPDATER_UPDATE_MANAGER_H_
