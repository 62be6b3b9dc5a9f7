// The file operation history: SaveFileOperation and the "operation" methods.
#include "server/api/file/history.h"

#include <SQLiteCpp/Statement.h>
#include <stdio.h>
#include <time.h>

#include <exception>
#include <string>
#include <vector>

#include "server/api/file/file.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"

namespace api::file {

namespace {

using model::FileOperation;

// Now, split into what tags are made of.
struct Moment {
  int64_t secs = 0;
  int millis = 0;
  std::string date;  // local "YYYY-MM-DD"
  std::string time;  // local "HH-MM-SS"
};

// Formats in the process's local zone. strftime returns the length it wrote, or 0 when the text
// does not fit in the buffer, which gives an empty string.
std::string LocalText(int64_t secs, const char* format) {
  const time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  return std::string(buf, strftime(buf, sizeof buf, format, &tm));
}

// Reads the clock once and derives every part from that reading, so date and time cannot fall on
// different sides of midnight. 1773100800042 ms becomes 1773100800 seconds and 42 millis.
Moment Take(const Clock& clock) {
  using namespace std::chrono;
  const auto now = clock ? clock() : system_clock::now();
  const int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  Moment m;
  m.secs = ms / 1000;
  m.millis = static_cast<int>(ms % 1000);
  m.date = LocalText(m.secs, "%Y-%m-%d");
  m.time = LocalText(m.secs, "%H-%M-%S");
  return m;
}

// The tag parts come from clients, so LIKE's wildcards in them must match themselves only.
std::string LikePrefix(const std::string& prefix) {
  // The escape sign itself is escaped too. "o_en_android_2026-03-10" becomes
  // "o!_en!_android!_2026-03-10%", where the last % is the one live wildcard.
  std::string out;
  for (char ch : prefix) {
    if (ch == '!' || ch == '%' || ch == '_') out += '!';
    out += ch;
  }
  return out + '%';
}

// Belongs with a value from LikePrefix: SQLite's LIKE has no escape character unless ESCAPE names
// one, and "!" would then count as plain text.
const char kTagLike[] = "`tag` LIKE ? ESCAPE '!'";

// Both times are set from `now`; the CreateAt and UpdateAt of `r` are not read.
model::Error Insert(SQLite::Database& db, const FileOperation& r, int64_t now) {
  return db::Exec(db,
                  "INSERT INTO `tb_file_operations` (`uid`,`uuid`,`fid`,`ftype`,`action`,`tag`,"
                  "`client`,`create_at`,`update_at`) VALUES (?,?,?,?,?,?,?,?,?)",
                  {r.UserID, r.UUID, r.FileID, r.FileType, r.Action, r.Tag, r.Client, now, now});
}

}  // namespace

// Chooses the tag first, by looking for a group the operation belongs to, then replaces the file's
// earlier row of the day and, for a picture that joined a burst, refreshes the whole burst. The
// steps depend on this order, because the delete can remove the very row the tag was read from.
model::Error SaveFileOperation(SQLite::Database& db, const std::string& uid,
                               const std::string& uuid, const std::string& action,
                               const std::string& client, const model::File& file,
                               const Clock& clock) {
  if (action.empty()) return {};
  const Moment now = Take(clock);
  const std::string& type = file.Type;
  const std::string kind = type == "pic" || type == "audio" || type == "video" ? type : "file";

  FileOperation row;
  row.UserID = uid;
  row.UUID = uuid;
  row.FileID = file.ID;
  row.FileType = kind;
  row.Action = action;
  row.Client = client;
  // Final for "backup" and "wechat", such as "backup_android_pic_2026-03-10"; the other actions
  // get a time added or another tag below.
  row.Tag = action + "_" + client + "_" + kind + "_" + now.date;
  row.CreateAt = row.UpdateAt = now.secs;
  logger::Info("File operation is:", row.String());

  // These two add a row per call: no earlier row is looked up or deleted, so one file may appear
  // several times under the day's tag.
  if (action == "backup" || action == "wechat") return Insert(db, row, now.secs);

  std::string prefix;
  bool joined = false;
  if (kind == "pic") {
    // Kept without the time, so that the delete below reaches all of the day's picture groups of
    // this action and client.
    prefix = row.Tag;
    row.Tag = prefix + "T" + now.time;
    FileOperation first;
    // Looks for a burst touched in the last 600 seconds, the limit included. Joining renews
    // `update_at`, so the window slides: pictures at 10:00, 10:05 and 10:10 form one burst, while
    // one at 10:21 is 660 seconds late and starts another.
    const model::Error err =
        db::First(db,
                  db::Query("`uid` = ? AND `action` = ? AND `ftype` = 'pic' AND `client` = ? AND "
                            "`update_at` >= ?",
                            {uid, action, client, now.secs - 600})
                      .Order("`id` asc"),
                  &first);
    // Finding nothing just means a new group; any other error returns before a row is changed.
    if (!err.ok() && !err.Is(db::RecordNotFound())) return err;
    // A burst ends at midnight even inside the window: at 00:03 a row from 23:58 is found, but its
    // date differs and the new tag stays.
    if (err.ok() && LocalText(first.UpdateAt, "%Y-%m-%d") == now.date) {
      row.Tag = first.Tag;
      joined = true;
    }
  } else {
    // Has no kind in it, unlike a picture's tag: "open_ios_2026-03-10".
    prefix = action + "_" + client + "_" + now.date;
    FileOperation same;
    // Looks for this file's latest row of the day. Its tag is taken over, so a document opened at
    // 00:05:00.042 and again at 00:06:40 stays in the group "open_ios_2026-03-10T00-05-00.042".
    const model::Error err = db::First(
        db,
        db::Query(std::string("`fid` = ? AND `action` = ? AND `client` = ? AND ") + kTagLike,
                  {file.ID, action, client, LikePrefix(prefix)})
            .Order("`id` desc"),
        &same);
    if (!err.ok() && !err.Is(db::RecordNotFound())) return err;
    char millis[8];
    snprintf(millis, sizeof millis, ".%03d", now.millis);
    row.Tag = err.ok() ? same.Tag : prefix + "T" + now.time + millis;
  }

  // A file is listed at most once per day among the groups of its action and client.
  if (model::Error err = db::Delete<FileOperation>(
          db, db::Query(std::string("`fid` = ? AND ") + kTagLike, {file.ID, LikePrefix(prefix)}));
      !err.ok()) {
    return err;
  }
  // Must follow the delete: the new tag begins with the same prefix, so in the other order the new
  // row would go as well.
  if (model::Error err = Insert(db, row, now.secs); !err.ok()) return err;
  // A document that took over its old tag also ends here, since its row was replaced and already
  // carries the new time.
  if (!joined) return {};
  // The whole burst moves to the top and its window starts again.
  return db::Update<FileOperation>(db, db::Query("`tag` = ?", {row.Tag}),
                                   {{"update_at", now.secs}});
}

// Works on a handle of its own and returns nothing, so a caller cannot learn from it that the
// history was not written.
void RecordDownload(const model::User& user, const std::string& virtual_path,
                    const std::string& action, const std::string& client) {
  if (action.empty()) return;
  db::Database h;
  if (!db::OpenSQLite(conf::DBPath(conf::kBackupDB), &h).ok()) return;
  model::File file;
  const model::Error err =
      db::First(h.DB(), db::Query("`path` = ? AND `area` = ?", {virtual_path, int64_t{0}}), &file);
  if (err.ok()) {
    if (model::Error e = SaveFileOperation(h.DB(), user.UserID, user.UUID, action, client, file);
        !e.ok()) {
      logger::Warn("Save file operation error:", e.msg());
    }
  } else if (!err.Is(db::RecordNotFound())) {
    // A file that is not in the index is an ordinary case and passes without a log line.
    logger::Warn("Query file from db error:", err.msg());
  }
  h.Close();
}

// ---- The "operation" methods ----

namespace {

// Checks the session; false when an answer was sent.
bool Session(http::Context& c, const model::HttpRequest& req, model::User* user) {
  const auto u = api::ParseSession(req.Session, &c);
  if (!u) return false;
  *user = *u;
  return true;
}

// Opens the backup database; false when an answer was sent.
bool Open(http::Context& c, db::Database* h) {
  if (!db::OpenSQLite(conf::DBPath(conf::kBackupDB), h).ok()) {
    model::ReplyError(c, model::Error(model::kCodeDBOpen, model::kMsgOpenDB));
    return false;
  }
  return true;
}

// Ends a request after a database error: the detail goes to the log, the client gets the general
// `msg`. The handle is closed here, so callers return at once and must not use it again.
void Fail(http::Context& c, db::Database& h, const char* log, const model::Error& err,
          const char* msg) {
  logger::Warn(log, err.msg());
  h.Close();
  model::ReplyError(c, model::Error(model::kCodeDBQuery, msg));
}

void BadParam(http::Context& c, const model::Error& err) {
  model::ReplyError(c, model::Error(model::kCodeParam, err.msg()));
}

// Gives the same local "YYYY-MM-DD" form as the dates in the tags. The date list and the group
// filter share it, so a date taken from the list selects the rows it was built from; a UTC date
// would move rows near midnight to another day.
const char kLocalDate[] = "date(`update_at`, 'unixepoch', 'localtime')";

}  // namespace

void ListOperationDateAPI(http::Context& c, const model::HttpRequest& req) {
  model::User user;
  db::Database h;
  // The order matters: without a valid session the database is not opened, and whichever check
  // fails has already sent the answer.
  if (!Session(c, req, &user) || !Open(c, &h)) return;
  nlohmann::ordered_json dates = nlohmann::ordered_json::array();
  try {
    // One row per day, the day with the latest operation first; the highest id decides between
    // equal times.
    SQLite::Statement stmt(h.DB(), std::string("SELECT ") + kLocalDate +
                                       " AS d FROM `tb_file_operations` WHERE `uuid` = ? "
                                       "GROUP BY d ORDER BY max(`update_at`) DESC, max(`id`) DESC");
    stmt.bind(1, user.UUID);
    while (stmt.executeStep()) {
      // SQLite's date() gives NULL for a time it cannot convert; such a group is left out of the
      // answer.
      if (stmt.getColumn(0).isText()) dates.push_back(stmt.getColumn(0).getString());
    }
  } catch (const std::exception& e) {
    return Fail(c, h, "Query dates from db error:", model::Error::Plain(e.what()),
                model::kMsgQueryDB);
  }
  h.Close();
  model::ReplyData(c, std::move(dates));
}

void ListOperationGroupAPI(http::Context& c, const model::HttpRequest& req) {
  model::User user;
  db::Database h;
  if (!Session(c, req, &user)) return;
  const auto date = req.ParamString("date");
  if (!date.error.ok()) return BadParam(c, date.error);
  if (!Open(c, &h)) return;
  std::vector<FileOperation> rows;
  // Grouping by tag leaves one row to stand for each group. Its file fields are those of whichever
  // row SQLite picks, so they describe a member and not the group.
  const model::Error err = db::Find(
      h.DB(),
      db::Query(std::string("`uuid` = ? AND ") + kLocalDate + " = ?", {user.UUID, date.value})
          .Group("`tag`")
          .Order("`update_at` desc, `id` desc"),
      &rows);
  if (!err.ok()) return Fail(c, h, "Query operations from db error:", err, model::kMsgQueryDB);
  h.Close();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileOperation& r : rows) list.push_back(r.ToJSON());
  model::ReplyData(c, std::move(list));
}

void ListOperationFileAPI(http::Context& c, const model::HttpRequest& req) {
  model::User user;
  db::Database h;
  if (!Session(c, req, &user)) return;
  const auto tag = req.ParamString("tag");
  if (!tag.error.ok()) return BadParam(c, tag.error);
  PageFiles page;
  page.Page = req.ParamInt64("page", 0).value;
  int64_t num = req.ParamInt64("num", 100).value;
  // Keeps the divisions by `num` below from dividing by zero, and a negative LIMIT from meaning
  // "no limit" to SQLite.
  if (num <= 0) num = 100;
  if (!Open(c, &h)) return;

  // Shared by the count and the page query, so the total counts the rows that are paged. History
  // rows whose file has left the index drop out through the inner join.
  const std::string join =
      " FROM `tb_file_operations` o INNER JOIN `tb_backup_files` f ON o.`fid` = f.`id` AND "
      "f.`area` = 0 WHERE o.`uuid` = ? AND o.`tag` = ?";
  try {
    SQLite::Statement count(h.DB(), "SELECT count(*)" + join);
    count.bind(1, user.UUID);
    count.bind(2, tag.value);
    page.Total = count.executeStep() ? count.getColumn(0).getInt64() : 0;
  } catch (const std::exception& e) {
    return Fail(c, h, "Query operation files count from db error:", model::Error::Plain(e.what()),
                model::kMsgQueryDB);
  }
  try {
    SQLite::Statement stmt(
        h.DB(), "SELECT f.*" + join + " ORDER BY o.`update_at` DESC, o.`id` DESC LIMIT ? OFFSET ?");
    stmt.bind(1, user.UUID);
    stmt.bind(2, tag.value);
    stmt.bind(3, static_cast<int64_t>(num));
    // A negative page reads from the start; a huge one reads past the end.
    const int64_t offset =
        page.Page <= 0 ? 0 : (page.Page >= INT64_MAX / num ? INT64_MAX : page.Page * num);
    // Pages count from 0, so page 2 with 100 per page starts at row 200. The comparison with
    // INT64_MAX / num comes before the multiplication, which therefore cannot overflow.
    stmt.bind(4, static_cast<int64_t>(offset));
    // Worked out once from the statement's columns and reused for every row.
    const auto layout = db::detail::RowLayout(model::File::Schema(), stmt);
    while (stmt.executeStep()) {
      model::File f;
      db::detail::ReadRow(stmt, layout, &f);
      page.Files.push_back(std::move(f));
    }
  } catch (const std::exception& e) {
    return Fail(c, h, "Query operation files from db error:", model::Error::Plain(e.what()),
                model::kMsgQueryDB);
  }
  h.Close();
  // Rounds up: 101 files at 100 per page make 2 pages, and no files make 0.
  page.Pages = (page.Total + num - 1) / num;
  c.JSON(200, AnswerText(page));
}

void RemoveOperationGroupAPI(http::Context& c, const model::HttpRequest& req) {
  model::User user;
  db::Database h;
  if (!Session(c, req, &user)) return;
  const auto tags = req.ParamStrings("tag");
  if (!tags.error.ok()) return BadParam(c, tags.error);
  if (!Open(c, &h)) return;
  // Each tag is its own delete, so a failure ends the loop with an error answer while the groups
  // before it are already gone. A tag without rows is no error.
  for (const std::string& tag : tags.value) {
    const model::Error err =
        db::Delete<FileOperation>(h.DB(), db::Query("`uuid` = ? AND `tag` = ?", {user.UUID, tag}));
    if (!err.ok()) return Fail(c, h, "Delete operations from db error:", err, model::kMsgDeleteDB);
  }
  h.Close();
  model::ReplyData(c, nlohmann::ordered_json::object());
}

void CleanOperationGroupAPI(http::Context& c, const model::HttpRequest& req) {
  model::User user;
  db::Database h;
  if (!Session(c, req, &user) || !Open(c, &h)) return;
  // Removes history rows alone; the files and their index rows stay.
  const model::Error err = db::Delete<FileOperation>(h.DB(), db::Query("`uuid` = ?", {user.UUID}));
  if (!err.ok()) return Fail(c, h, "Delete operations from db error:", err, model::kMsgDeleteDB);
  h.Close();
  model::ReplyData(c, nlohmann::ordered_json::object());
}

}  // namespace api::file
