/*
 * Recreates a device's safebox record, key and folders from the cloud when the local database has
 * none. StartSafeboxRecovery queues the work on a background job, which claims the uuid, asks the
 * cloud, checks the local record and then writes. The claim makes holders for the same uuid take
 * turns, while different uuids proceed side by side. Failures are logged and end the job, as no
 * request is waiting for its result.
 */
#include "server/api/backup/recovery.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "server/api/backup/client_dirs.h"
#include "server/api/backup/cloud.h"
#include "server/conf/conf.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/model/records.h"
#include "server/utils/job_threads.h"
#include "server/utils/utils.h"

namespace api::backup {

namespace {

// One set and one condition variable serve all uuids; a uuid is in the set exactly while a
// SafeboxClaim for it is alive.
struct Claims {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> held;  // guarded by mutex
};

Claims& AllClaims() {
  static Claims claims;
  return claims;
}

// The recoveries started and not yet joined; joined when the process ends.
utils::JobThreads& RecoveryJobs() {
  // Made first, so that the client and the claims outlive the jobs the exit joins.
  (void)utils::HttpClient();
  (void)AllClaims();
  // Function statics are destroyed in reverse order of construction, so the jobs made last are
  // joined first, while what they use still exists.
  static utils::JobThreads jobs;
  return jobs;
}

// The cloud's record of the uuid; false when there is none to use (all logged).
bool FetchCloudSafebox(const std::string& uuid, model::SrvClientSafebox* out) {
  utils::Values values = CloudValues();
  values["uuid"] = {uuid};
  utils::HttpResponse response;
  if (model::Error err = utils::HttpGet(CloudURL("nas/client/safebox"), values, &response)) {
    logger::Debug("Request error: %s", err.msg());
    return false;
  }
  // The body carries the safebox password: only the status is logged.
  logger::Debug("## Get client safebox from server response code %d", response.status);
  if (response.status != 200) {
    logger::Debug("Request get safebox info error, code: %d, body: %s", response.status,
                  response.body);
    return false;
  }
  nlohmann::json data;
  const CloudLog log{nullptr, "Unmarshal get safebox info response error: %s",
                     "Request get safebox info error[%d]: %s", nullptr};
  // The status has been checked above, so 200 is passed as a constant. The null response format
  // keeps ReadCloudReply from logging the body.
  if (model::Error err = ReadCloudReply(200, response.body, log, &data); err) return false;
  *out = data.is_object() ? model::SrvClientSafebox::FromJSON(data) : model::SrvClientSafebox{};
  // A reply without a "data" object gives a blank record, so it ends here as well: without a
  // password no key can be made.
  if (out->Psd.empty()) {
    logger::Debug("No safebox info on server:", uuid);
    return false;
  }
  return true;
}

}  // namespace

SafeboxClaim::SafeboxClaim(std::string uuid) : uuid_(std::move(uuid)) {
  Claims& claims = AllClaims();
  std::unique_lock<std::mutex> lock(claims.mutex);
  if (claims.held.contains(uuid_)) {
    logger::Debug("Safebox of %s is being decided by another request, waiting", uuid_);
  }
  // The wait gives up the mutex while sleeping and tests the set again on waking; the insert below
  // happens under the same lock, so two waiters cannot both take the uuid.
  claims.released.wait(lock, [&] { return !claims.held.contains(uuid_); });
  claims.held.insert(uuid_);
}

SafeboxClaim::~SafeboxClaim() {
  Claims& claims = AllClaims();
  {
    std::lock_guard<std::mutex> lock(claims.mutex);
    claims.held.erase(uuid_);
  }
  // Waiters for different uuids share this condition variable, so waking just one could pick a
  // thread whose uuid is still held and leave the right one asleep.
  claims.released.notify_all();
}

void syncSafeboxFromServer(const std::string& uuid) {
  // Held until the function returns, so no other claim holder can create the safebox between the
  // lookup and the insert below.
  const SafeboxClaim claim(uuid);
  model::SrvClientSafebox srv;
  // The cloud is asked before the database is opened, so no handle is kept during a slow request.
  if (!FetchCloudSafebox(uuid, &srv)) return;
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kBackupDB), &handle)) return;
  model::SafeboxClient local;
  // Only RecordNotFound lets the recovery go on. A row that exists and a query that failed both
  // stop it, so an existing safebox is never replaced on a guess.
  if (model::Error err = db::First(handle.DB(), db::Query("`uuid` = ?", {uuid}), &local);
      !err.Is(db::RecordNotFound())) {
    logger::Debug("No need to sync safebox info from server:", uuid);
    return;
  }
  logger::Info("Client local safebox info is missing, recreate it:", "uuid:", srv.UUID,
               "sn:", srv.SN, "uid:", srv.UserID);
  model::Client client;
  // The device record must exist already; its ClientKind is needed for the default folders at the
  // end.
  if (model::Error err = db::First(handle.DB(), db::Query("`uuid` = ?", {uuid}), &client)) {
    logger::Error("Query client info from db error:", err.msg());
    return;
  }
  std::string key_text;
  model::Error err = crypto::Crypto() ? crypto::Crypto()->GenKeyWithPsd(srv.Psd, &key_text)
                                      : model::Error::Plain("no cipher library");
  if (err) {
    logger::Error("Generate safebox meyue with server psd error:", err.msg());
    return;
  }
  model::SafeboxClient box;
  // The owner comes from the cloud's record, not from the user whose request started the recovery.
  box.UserID = srv.UserID;
  box.UUID = uuid;
  box.Meyue = key_text;
  box.Dir = SafeboxAreaDir();
  box.Name = uuid;
  if (model::Error e = db::Create(handle.DB(), box)) {
    logger::Error("Insert safebox info to db from server error:", e.msg());
    return;
  }
  // The key is handed to the crypto side only after the record holding it has been stored.
  handle.Close();
  (void)crypto::AddClient(uuid, key_text);
  const ClientDirs dirs = DirsOf(uuid);
  if (model::Error e = MakeDirAll(dirs.Safebox)) {
    logger::Error("Create safebox dir error:", e.msg());
    return;
  }
  // The backup folder is left empty here, the reverse of registration, so only the safebox side
  // gets its default folders.
  model::CreateDefaultDir(conf::BackupRoot(), client.ClientKind, "", dirs.Safebox);
  model::CreateThumbDir(conf::BackupRoot(), client.ClientKind, dirs.BackupThumb, dirs.SafeboxThumb);
  logger::Info("Sync client safebox from server success:", uuid);
}

void StartSafeboxRecovery(const std::string& uuid) {
  // The uuid is captured by value because the job can outlive the request that owns the string.
  RecoveryJobs().Start([uuid] { syncSafeboxFromServer(uuid); });
}

}  // namespace api::backup
