// Methods "searchdb", "listdb", "timeline" and "albums".
#include "server/api/file/media_views.h"

#include <SQLiteCpp/Statement.h>

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "server/api/file/area_lock.h"
#include "server/api/file/file.h"
#include "server/api/file/media_query.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/model/records.h"
#include "server/service/system/system.h"

namespace api::file {

namespace {

using media::Statement;
using nlohmann::ordered_json;

// Opens the backup database; false when an answer was sent. Without a backup root its path is
// empty, which SQLite would open as a private temporary database, or still names the database
// of a root forgotten since: refused before opening.
bool OpenBackupDB(http::Context& c, db::Database* h) {
  const std::string path = conf::DBPath(conf::kBackupDB);
  if (conf::BackupRoot().empty() || path.empty() || db::OpenSQLite(path, h)) {
    model::ReplyError(c, model::Error(model::kCodeDBOpen, model::kMsgOpenDB));
    return false;
  }
  return true;
}

// Checks the session and opens the backup database; null when an answer was sent.
std::shared_ptr<const model::User> Begin(http::Context& c, const model::HttpRequest& req,
                                         db::Database* h) {
  auto user = api::ParseSession(req.Session, &c);
  if (user && !OpenBackupDB(c, h)) return nullptr;
  return user;
}

void ReplyQueryError(http::Context& c) {
  model::ReplyError(c, model::Error(model::kCodeDBQuery, model::kMsgQueryDB));
}

// Runs a statement, handing each row to `row`; driver exceptions become the error.
template <class RowFn>
model::Error Each(SQLite::Database& db, const Statement& s, RowFn row) {
  try {
    SQLite::Statement stmt(db, s.sql);
    db::detail::Bind(stmt, s.args);
    while (stmt.executeStep()) row(stmt);
  } catch (const std::exception& e) {
    return db::detail::FromException(e);
  }
  return {};
}

model::Error CountRows(SQLite::Database& db, const Statement& s, int64_t* total) {
  *total = 0;
  return Each(db, s, [&](SQLite::Statement& stmt) { *total = stmt.getColumn(0).getInt64(); });
}

model::Error ReadFiles(SQLite::Database& db, const Statement& s, std::vector<model::File>* out) {
  out->clear();
  std::vector<const db::Table<model::File>::Field*> layout;
  const model::Error err = Each(db, s, [&](SQLite::Statement& stmt) {
    if (layout.empty()) layout = db::detail::RowLayout(model::File::Schema(), stmt);
    model::File f;
    db::detail::ReadRow(stmt, layout, &f);
    out->push_back(std::move(f));
  });
  if (err) out->clear();
  return err;
}

// The count of the matching rows, then the rows of the page.
model::Error ReadPage(SQLite::Database& db, const media::PageQuery& q, int64_t* total,
                      std::vector<model::File>* files) {
  model::Error err = CountRows(db, q.Count(), total);
  if (!err) err = ReadFiles(db, q.Select(), files);
  return err;
}

PageFiles Page(const media::PageQuery& q, int64_t total, std::vector<model::File> files) {
  PageFiles page;
  page.Total = total;
  page.Page = q.page;
  page.Pages = media::PageCount(total, q.num);
  page.Files = std::move(files);
  return page;
}

// A backup-root move that is not done (running, paused or interrupted) may bring the files
// back: their rows are kept meanwhile.
bool BackupRootChanging(service::system::SystemTasks& tasks) {
  const service::system::TaskPtr task = tasks.FindTask(service::system::kModBackupDirType);
  return task && tasks.Snapshot(task).Status != service::system::kStatusDone;
}

// Leaves out the rows whose files are gone (lstat, links never followed) and returns them; a
// regular file reports its present size.
std::vector<model::File> DropVanished(std::vector<model::File>* files) {
  std::vector<model::File> gone;
  std::vector<model::File> kept;
  kept.reserve(files->size());
  for (model::File& f : *files) {
    model::FileStat st;
    if (!model::IsExist(model::ExpandPath(conf::BackupRoot(), f.Path).path, &st)) {
      gone.push_back(std::move(f));
      continue;
    }
    if (st.is_regular) f.Size = st.size;
    kept.push_back(std::move(f));
  }
  *files = std::move(kept);
  return gone;
}

// A move or rename changes disk and index together under the area's lock; a row read before
// one and looked at after it would be taken for a gone file's. So each goes under that lock, only
// while its file is still gone and the row still names the place it was read with.
void DeleteRows(SQLite::Database& db, const std::vector<model::File>& gone) {
  ordered_json logged = ordered_json::array();
  for (const model::File& f : gone) logged.push_back(f.ID);
  logger::Debug("Delete missing file ids:", model::JSONText(logged));
  for (const model::File& f : gone) {
    const model::ExpandedPath place = model::ExpandPath(conf::BackupRoot(), f.Path);
    const auto area_lock = LockArea(place.area, place.path);
    if (model::IsExist(place.path)) continue;
    const Statement s = media::DeleteRowAsRead(f.ID, f.Path);
    if (model::Error err = db::Exec(db, s.sql, s.args)) {
      logger::Debug("Delete missing files error:", err.msg());
    }
  }
}

}  // namespace

void SearchDBFileAPI(http::Context& c, const model::HttpRequest& req) {
  db::Database h;
  const auto user = Begin(c, req, &h);
  if (!user) return;
  const media::PageQuery q = media::BuildSearch(req, *user);
  int64_t total = 0;
  std::vector<model::File> files;
  const model::Error err = ReadPage(h.DB(), q, &total, &files);
  h.Close();
  if (err) {
    logger::Warn("Query db error:", err.msg());
    ReplyQueryError(c);
    return;
  }
  c.JSON(200, AnswerText(Page(q, total, std::move(files))));
}

void ListDBFileByTypeAPI(http::Context& c, const model::HttpRequest& req,
                         service::system::SystemTasks& tasks) {
  db::Database h;
  const auto user = Begin(c, req, &h);
  if (!user) return;
  const media::PageQuery q = media::BuildList(req, *user);
  int64_t total = 0;
  std::vector<model::File> files;
  const model::Error err = ReadPage(h.DB(), q, &total, &files);
  if (err) {
    h.Close();
    logger::Warn("Query type files from db error: ", err.msg());
    ReplyQueryError(c);
    return;
  }
  const std::vector<model::File> gone = DropVanished(&files);
  if (!gone.empty() && !BackupRootChanging(tasks)) DeleteRows(h.DB(), gone);
  h.Close();
  logger::Debug("Query file by type result:", static_cast<int64_t>(files.size()));
  c.JSON(200, AnswerText(Page(q, total, std::move(files))));
}

void TimelineStepAPI(http::Context& c, const model::HttpRequest& req) {
  db::Database h;
  const auto user = Begin(c, req, &h);
  if (!user) return;
  Statement s;
  if (model::Error err = media::BuildTimeline(req, *user, &s)) {
    h.Close();
    model::ReplyError(c, err);
    return;
  }
  ordered_json data = ordered_json::array();
  const model::Error err = Each(h.DB(), s, [&](SQLite::Statement& stmt) {
    data.push_back({{"time", stmt.getColumn(0).getString()},
                    {"path", stmt.getColumn(1).getString()},
                    {"count", stmt.getColumn(2).getInt64()}});
  });
  h.Close();
  if (err) {
    logger::Warn("Query timeline from db error: ", err.msg());
    ReplyQueryError(c);
    return;
  }
  model::ReplyData(c, std::move(data));
}

void ListAlbumsAPI(http::Context& c, const model::HttpRequest& req) {
  db::Database h;
  const auto user = Begin(c, req, &h);
  if (!user) return;
  Statement s;
  std::string stype;
  if (model::Error err = media::BuildAlbums(req, *user, &s, &stype)) {
    h.Close();
    model::ReplyError(c, err);
    return;
  }
  std::vector<model::Album> albums;
  const model::Error err = Each(h.DB(), s, [&](SQLite::Statement& stmt) {
    model::Album a;
    a.Artist = stmt.getColumn(0).getString();
    a.AlbumName = stmt.getColumn(1).getString();
    a.Count = stmt.getColumn(2).getInt64();
    albums.push_back(std::move(a));
  });
  h.Close();
  if (err) {
    logger::Warn("Query ablum info from db error: ", err.msg());
    ReplyQueryError(c);
    return;
  }
  model::AlbumList list;
  list.reserve(albums.size());
  for (model::Album& a : albums) list.push_back(&a);
  model::SortAlbums(list, stype);
  ordered_json data = ordered_json::array();
  for (const model::Album* a : list) data.push_back(a->ToJSON());
  model::ReplyData(c, std::move(data));
}

}  // namespace api::file
