// The update list: reading it (local override or the configured address) and selecting the first
// eligible entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/json_text.h"
#include "updater/log.h"
#include "updater/update_manager.h"
#include "updater/utils.h"

namespace updater {

namespace {

// The override is a test aid; more than this is not an update list.
constexpr int64_t kMaxOverrideSize = 16 << 20;
// A list of a few entries takes some KiB; the parsed JSON takes many times its text in memory.
constexpr int64_t kMaxListBytes = 1 << 20;

const char* PackageExtension(int type) {
  switch (type) {
    case 0:
      return ".exe";
    case 1:
      return ".msi";
    case 2:
      return ".zip";
    default:
      return "";
  }
}

// The md5 names the package file, so only a real digest may: 32 hexadecimal digits.
bool IsMd5Text(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool IsNewer(const int a[4], const int b[4]) { return CompareVersions(a, b) > 0; }

std::string ReadAll(int fd) {
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int CompareVersions(const int a[4], const int b[4]) {
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

std::string CUpdateManager::ReadListOverride() const {
  const std::string& path = settings_.list_override;
  if (path.empty()) return "";
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) SKELDER_LOG(kLogError, "list override ignored: %s", path.c_str());
    return "";
  }
  // Whoever may write the override chooses the package, so it must be as safe as the library.
  struct stat st;
  const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 022) == 0 &&
                       st.st_size <= kMaxOverrideSize;
  std::string text;
  if (trusted) {
    text = ReadAll(fd);
  } else {
    SKELDER_LOG(kLogError, "list override ignored: %s", path.c_str());
  }
  close(fd);
  return text;
}

std::string CUpdateManager::FetchListText(const std::string& url) {
  CSharedPtr<CHttpWebRequest> request = CreateWebRequest(kHttpGet, url);
  request->SetSizeLimit(kMaxListBytes);
  // Checks and downloads wait for this one under the manager lock, a host's caller on its
  // window thread among them.
  request->SetTimeLimit(list_time_limit_seconds_);
  HoldRequest(&list_request_, request);
  request->Send();  // the body counts whatever the status
  HoldRequest(&list_request_, nullptr);
  // The start of a list is no list, even where it parses.
  if (request->over_limit()) return "";
  return request->GetResponseBody();
}

CSharedPtr<TUpdateInfo> CUpdateManager::FetchUpdateInfo(bool* list_read) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (list_read != nullptr) *list_read = false;
  std::string text = ReadListOverride();
  if (text.empty()) text = FetchListText(params_.configaddr);
  if (text.empty()) {
    SKELDER_LOG(kLogNormal, "cfg read error!");
    return nullptr;
  }
  Json::Value list;
  if (!ParseJson(text, &list) || !list.isArray()) {
    SKELDER_LOG(kLogNormal, "json parse error!");
    return nullptr;
  }
  if (list_read != nullptr) *list_read = true;
  for (const Json::Value& element : list) {
    if (!element.isObject()) continue;
    auto entry = std::make_shared<TUpdateInfo>();
    ReadString(element, "version", &entry->version);
    int version[4] = {-1, -1, -1, -1};
    SplitVersion(entry->version, version);
    if (!IsNewer(version, params_.own_version)) continue;
    std::string appid;
    ReadString(element, "appid", &appid);
    if (appid != params_.appid) {
      SKELDER_LOG(kLogNormal, "appid not match...");
      continue;
    }
    ReadString(element, "url", &entry->url);
    ReadString(element, "md5", &entry->md5);
    ReadString(element, "cmdpar", &entry->cmdpar);
    ReadString(element, "des", &entry->des);
    ReadString(element, "mt", &entry->mt);
    ReadString(element, "minversion", &entry->minversion);
    ReadString(element, "maxversion", &entry->maxversion);
    ReadString(element, "channel", &entry->channel);
    ReadFlag(element, "force", &entry->force);
    ReadInt32(element, "type", &entry->type);
    ReadInt64(element, "size", &entry->size);
    if (!IsEligible(*entry)) continue;
    entry->md5 = ToLowerAscii(entry->md5);
    if (!params_.downloadpath.empty()) {
      entry->local_path = params_.downloadpath + entry->md5 + PackageExtension(entry->type);
      if (ToLowerAscii(GetFileMd5(entry->local_path)) == entry->md5) {
        entry->updateStatus = kStatusDone;
      }
    }
    return entry;
  }
  return nullptr;
}

bool CUpdateManager::IsEligible(const TUpdateInfo& entry) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (entry.type != 0) {
    SKELDER_LOG(kLogNormal, "暂时不支持的类型:%d", entry.type);
    return false;
  }
  if (entry.url.empty() || !IsMd5Text(entry.md5)) return false;
  int bound[4] = {-1, -1, -1, -1};
  if (!entry.minversion.empty()) {
    SplitVersion(entry.minversion, bound);
    if (!IsNewer(params_.own_version, bound)) return false;
  }
  if (!entry.maxversion.empty()) {
    int upper[4] = {-1, -1, -1, -1};
    SplitVersion(entry.maxversion, upper);
    if (!IsNewer(upper, params_.own_version)) return false;
  }
  if (!entry.mt.empty() && !IsInList(";", true, entry.mt, machine_type_.GetMachineType())) {
    return false;
  }
  if (!entry.channel.empty() && !IsInList(";", true, entry.channel, params_.channel)) {
    return false;
  }
  return true;
}

}  // namespace updater
