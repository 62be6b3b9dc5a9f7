#include "server/api/file/upload/upload_list.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <list>
#include <nlohmann/json.hpp>
#include <vector>

#include "server/conf/conf.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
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

void UploadList::Load() {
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
  h.Close();
}

}  // namespace api::file
