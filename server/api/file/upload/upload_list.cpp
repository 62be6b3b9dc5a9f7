#include "server/api/file/upload/upload_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <list>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "server/conf/conf.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

constexpr int64_t kSweepInterval = 3600;
constexpr int64_t kExpireAfter = 86400;

model::Error OpenBackupDB(db::Database* h) {
  return db::OpenSQLite(conf::DBPath(conf::kBackupDB), h);
}

void RemoveTmpFile(const model::FileUpload& u) {
  std::string disk;
  if (utils::to_disk(u.TmpPath, &disk).ok()) ::unlink(disk.c_str());
}

}  // namespace

void ParamToJSON(model::FileUpload* u) {
  try {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : u->Params) j[k] = v;
    u->ParamJSON = j.dump();
  } catch (const std::exception&) {
    u->ParamJSON = "{}";
  }
}

model::Error JSONToParams(model::FileUpload* u) {
  u->Params.clear();
  try {
    const nlohmann::json j = nlohmann::json::parse(u->ParamJSON);
    std::map<std::string, std::string> params;
    for (const auto& [k, v] : j.items()) params[k] = v.get<std::string>();
    u->Params = std::move(params);
    return {};
  } catch (const std::exception& e) {
    return model::Error::Plain(e.what());
  }
}

namespace {

// Runs one statement on the backup database, opened for the call, for a stored record only.
template <class Statement>
model::Error OnBackupDB(const model::FileUpload& u, Statement statement) {
  if (!IsUpload(u)) return {};
  db::Database h;
  if (model::Error err = OpenBackupDB(&h)) return err;
  return statement(h.DB());
}

}  // namespace

model::Error InsertUploadDB(model::FileUpload* u) {
  ParamToJSON(u);
  return OnBackupDB(*u, [u](SQLite::Database& db) { return db::Create(db, *u); });
}

model::Error UpdateUploadDB(model::FileUpload* u) {
  ParamToJSON(u);
  return OnBackupDB(*u, [u](SQLite::Database& db) { return db::Save(db, *u); });
}

model::Error DeleteUploadDB(const model::FileUpload& u) {
  return OnBackupDB(u, [&u](SQLite::Database& db) {
    return db::Delete<model::FileUpload>(db, db::Query("`id` = ?", {u.ID}));
  });
}

UploadPtr UploadList::Find(const std::string& pid) const {
  std::lock_guard lock(mutex_);
  for (const UploadPtr& e : entries_)
    if (e->record.PID == pid) return e;
  return nullptr;
}

void UploadList::Push(UploadPtr entry) {
  std::lock_guard lock(mutex_);
  entries_.push_front(std::move(entry));
}

void UploadList::Remove(const UploadPtr& entry) {
  std::lock_guard lock(mutex_);
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  if (it != entries_.end()) entries_.erase(it);
}

bool UploadList::IsListed(const UploadPtr& entry) const {
  std::lock_guard lock(mutex_);
  return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

size_t UploadList::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void UploadList::CleanRecords(int64_t now) {
  try {
    std::lock_guard lock(mutex_);
    if (entries_.empty() || (last_sweep_ != 0 && now - last_sweep_ <= kSweepInterval)) return;
    logger::Info("Clean upload record, list len:", static_cast<int64_t>(entries_.size()));
    last_sweep_ = now;
    for (auto it = entries_.begin(); it != entries_.end();) {
      // An entry a request holds is in use, whatever its time says.
      std::unique_lock busy((*it)->busy, std::try_to_lock);
      const model::FileUpload& u = (*it)->record;
      if (!busy.owns_lock() || now - u.UpdateAt <= kExpireAfter) {
        ++it;
        continue;
      }
      logger::Info("Remove expired upload pid:", u.String());
      RemoveTmpFile(u);
      if (model::Error err = DeleteUploadDB(u)) logger::Warn("Clean upload file db error:", err);
      busy.unlock();
      it = entries_.erase(it);
    }
  } catch (const std::exception& e) {
    logger::Error("Upload cleaning panic:", e.what());
  }
}

namespace {

// Removes the "*.tmpdata" files of every user's upload cache that no row names and that were
// last changed before `started`; links and folders are left alone.
void RemoveOrphanTmpFiles(const std::vector<model::FileUpload>& rows,
                          std::chrono::system_clock::time_point started) {
  std::string cache;
  if (conf::BackupRoot().empty() ||
      utils::to_disk(model::PathJoin({conf::BackupRoot(), "uploadcache"}), &cache))
    return;
  std::set<std::string> named;
  for (const model::FileUpload& u : rows) {
    std::string disk;
    if (utils::to_disk(u.TmpPath, &disk).ok()) named.insert(disk);
  }
  // A second's margin: the file system stamps times from a coarser clock, which may show a file
  // made just after the start as a little older.
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          (started - std::chrono::seconds(1)).time_since_epoch())
                          .count();
  std::error_code ec;
  for (const auto& user : std::filesystem::directory_iterator(cache, ec)) {
    if (!user.is_directory(ec) || user.is_symlink(ec)) continue;
    for (const auto& f : std::filesystem::directory_iterator(user.path(), ec)) {
      const std::string path = f.path().string();
      struct stat st {};
      if (!path.ends_with(".tmpdata") || named.count(path) || ::lstat(path.c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode) ||
          st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec >= before)
        continue;
      logger::Info("Remove upload tmp file of no upload:", path);
      ::unlink(path.c_str());
    }
  }
}

}  // namespace

void UploadList::Load(std::chrono::system_clock::time_point started) {
  // No backup root yet: no database, so nothing to load (an empty path would open a blank one).
  if (conf::DBPath(conf::kBackupDB).empty()) return;
  db::Database h;
  if (OpenBackupDB(&h)) return;
  std::vector<model::FileUpload> rows;
  if (model::Error err = db::Find<model::FileUpload>(h.DB(), db::Query(), &rows)) {
    logger::Error("Init file uploads from db error:", err);
    h.Close();
    return;
  }
  h.Close();
  // A row whose temporary file holds every byte stays: a kill between the last byte and the
  // answer cut its completion short, and the client's next request for it completes it.
  RemoveOrphanTmpFiles(rows, started);
  {
    std::lock_guard lock(mutex_);
    for (model::FileUpload& row : rows) {
      auto entry = std::make_shared<UploadEntry>();
      entry->record = std::move(row);
      (void)JSONToParams(&entry->record);  // undecodable params: the record keeps none
      entries_.push_front(std::move(entry));
    }
  }
  logger::Info("Init file uploads from db success, count:", static_cast<int64_t>(rows.size()));
}

}  // namespace api::file
