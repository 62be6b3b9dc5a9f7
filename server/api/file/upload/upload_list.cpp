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

struct UploadList {
  std::mutex mutex;
  std::list<UploadPtr> entries;  // guarded by mutex
  int64_t last_sweep = 0;        // guarded by mutex
};

UploadList& List() {
  static UploadList list;
  return list;
}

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

UploadPtr FindFileUpload(const std::string& pid) {
  UploadList& l = List();
  std::lock_guard lock(l.mutex);
  for (const UploadPtr& e : l.entries)
    if (e->record.PID == pid) return e;
  return nullptr;
}

void PushFileUpload(UploadPtr entry) {
  UploadList& l = List();
  std::lock_guard lock(l.mutex);
  l.entries.push_front(std::move(entry));
}

void RemoveFileUpload(const UploadPtr& entry) {
  UploadList& l = List();
  std::lock_guard lock(l.mutex);
  auto it = std::find(l.entries.begin(), l.entries.end(), entry);
  if (it != l.entries.end()) l.entries.erase(it);
}

bool IsListed(const UploadPtr& entry) {
  UploadList& l = List();
  std::lock_guard lock(l.mutex);
  return std::find(l.entries.begin(), l.entries.end(), entry) != l.entries.end();
}

size_t FileUploadCount() {
  UploadList& l = List();
  std::lock_guard lock(l.mutex);
  return l.entries.size();
}

void CleanRecords(int64_t now) {
  try {
    UploadList& l = List();
    std::lock_guard lock(l.mutex);
    if (l.entries.empty() || (l.last_sweep != 0 && now - l.last_sweep <= kSweepInterval)) return;
    logger::Info("Clean upload record, list len:", static_cast<int64_t>(l.entries.size()));
    l.last_sweep = now;
    for (auto it = l.entries.begin(); it != l.entries.end();) {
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
      it = l.entries.erase(it);
    }
  } catch (const std::exception& e) {
    logger::Error("Upload cleaning panic:", e.what());
  }
}

void LoadFileUploads() {
  db::Database h;
  if (OpenBackupDB(&h)) return;
  std::vector<model::FileUpload> rows;
  if (model::Error err = db::Find<model::FileUpload>(h.DB(), db::Query(), &rows)) {
    logger::Error("Init file uploads from db error:", err);
    h.Close();
    return;
  }
  {
    UploadList& l = List();
    std::lock_guard lock(l.mutex);
    for (model::FileUpload& row : rows) {
      auto entry = std::make_shared<UploadEntry>();
      entry->record = std::move(row);
      (void)JSONToParams(&entry->record);  // undecodable params: the record keeps none
      l.entries.push_front(std::move(entry));
    }
  }
  logger::Info("Init file uploads from db success, count:", static_cast<int64_t>(rows.size()));
  h.Close();
}

void ResetFileUploads() {
  UploadList& l = List();
  std::lock_guard lock(l.mutex);
  l.entries.clear();
  l.last_sweep = 0;
}

}  // namespace api::file
