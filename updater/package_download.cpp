// The package download: into "<package>.part" (resumable), verified against the list's MD5, then
// moved to its final name, with "UPDATE_CALLBACK_DOWNLOAD_STATUS" events when asked for.
#include <cerrno>
#include <cstdio>

#include "updater/delete_directory.h"
#include "updater/json_text.h"
#include "updater/log.h"
#include "updater/update_manager.h"
#include "updater/utils.h"

namespace updater {

namespace {

constexpr int kRangeNotSatisfiable = 416;
// Bound of a package whose list entry gives no "size": far above any installer of the product,
// far below what would fill a disk unnoticed.
constexpr int64_t kMaxPackageBytes = int64_t{2} << 30;

}  // namespace

int CUpdateManager::DownloadUpdate(bool notify) {
  CallScope call(this);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The download works on the selection current now, whatever a later check selects.
  CSharedPtr<TUpdateInfo> entry = selected_;
  if (!entry) return kResultNoUpdate;
  if (entry->type == kTypeIncremental) {
    SKELDER_LOG(kLogNormal, "暂时不支持增量升级。");
    return kResultIncremental;
  }
  if (!entry->md5.empty() && ToLowerAscii(GetFileMd5(entry->local_path)) == entry->md5) {
    return kResultPresent;
  }
  DownloadEvents events;
  events.notify = notify;
  events.entry = entry;
  if (entry->local_path.empty()) return FailDownload(&events);

  const std::string part = entry->local_path + ".part";
  const bool resume = params_.breakpoint;
  if (!resume && FileExists(part)) ForceDeleteFile(part);
  CSharedPtr<CHttpWebRequest> request = CreateWebRequest(kHttpGet, entry->url);
  HoldRequest(&current_request_, request);
  request->SetProgressCallback([this, &events](int64_t complete, int64_t total) {
    OnDownloadProgress(&events, complete, total);
  });
  request->SetSizeLimit(entry->size > 0 ? entry->size : kMaxPackageBytes);
  const bool ok = request->DownloadToFile(part, resume);
  request->SetProgressCallback(nullptr);
  if (request->status_code() == kRangeNotSatisfiable) ForceDeleteFile(part);
  if (!ok) return FailDownload(&events);

  if (ToLowerAscii(GetFileMd5(part)) != entry->md5) {
    SKELDER_LOG(kLogNormal, "MD5不匹配");
    // A whole answer with the wrong digest is no beginning of the package: resuming it could
    // only end in the same mismatch.
    ForceDeleteFile(part);
    return FailDownload(&events);
  }
  if (FileExists(entry->local_path)) DeleteDirectory(entry->local_path);
  // A package that cannot take its final name is not there: report the failure, not success.
  if (!MovePackage(part, entry->local_path)) {
    SKELDER_LOG(kLogError, "cannot move %s to its final name: error %d", part.c_str(), errno);
    return FailDownload(&events);
  }
  entry->updateStatus = kStatusDone;
  FireDownloadStatus(&events);
  HoldRequest(&current_request_, nullptr);
  return kResultOk;
}

bool CUpdateManager::MovePackage(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

int CUpdateManager::FailDownload(DownloadEvents* events) {
  events->entry->updateStatus = kStatusFailed;
  FireDownloadStatus(events);
  return kResultDownloadFailed;
}

void CUpdateManager::OnDownloadProgress(DownloadEvents* events, int64_t complete, int64_t total) {
  events->object["complete"] = Json::Int64(complete);
  events->object["total"] = Json::Int64(total);
  events->entry->updateStatus = kStatusDownloading;
  FireDownloadStatus(events);
}

void CUpdateManager::FireDownloadStatus(DownloadEvents* events) {
  if (!events->notify || !callback_) return;
  events->object["status"] = events->entry->updateStatus;
  const std::string json = WriteEventJson(events->object);
  callback_(kEventDownloadStatus, json.c_str());
}

}  // namespace updater
