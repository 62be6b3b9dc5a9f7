/*
 * Keeps shared paths as rows of the configuration database and answers the list, add and delete
 * requests for them. A handler checks the session, opens the database and, when it changes rows,
 * reads the paths through PathsParam; a step that fails has already answered the request, so the
 * handler just returns. Rows are matched by the text of their path, so add and delete must bring a
 * folder to the same form with FormatDirPath. What a path is, folder or file, is looked up on disk
 * at the time of the request.
 */
#include "server/api/sys/share_dir.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/api/session/session.h"
#include "server/api/sys/path_intake.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/model/records.h"

namespace api::sys {

namespace {

using nlohmann::ordered_json;

// The parameter name quoted in the refusal text; the request field that is read is "path".
constexpr char kAreaPathParam[] = "area/path";

enum class Kind { kNone, kDir, kFile };

// What lies at an absolute path; a symlink is never followed, so it counts as nothing.
Kind Lookup(const std::string& path, int64_t* size = nullptr) {
  // DiskPath gives "" for a path it refuses. That and any lstat failure, a missing parent or a
  // denied folder alike, become kNone, so callers cannot tell them apart.
  const std::string disk = DiskPath(path);
  struct stat st;
  if (disk.empty() || ::lstat(disk.c_str(), &st) != 0) return Kind::kNone;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  // Devices, sockets and pipes end here, so nothing but a folder or a regular file can be shared.
  if (!S_ISREG(st.st_mode)) return Kind::kNone;
  // Written for a regular file alone; in the other cases the caller's value stays as it was.
  if (size) *size = st.st_size;
  return Kind::kFile;
}

// The absolute path a request's path names ("backup\..." and the like lie under the root).
bool Expand(const std::string& raw, std::string* abs) {
  std::string cleaned = model::ClearPath(raw);
  const bool dir_form = !cleaned.empty() && cleaned.back() == '\\';
  std::string expanded = model::ExpandPath(conf::BackupRoot(), cleaned).path;
  // ExpandPath drops a closing separator; del compares it byte for byte, so keep it.
  if (dir_form && (expanded.empty() || expanded.back() != '\\')) expanded += '\\';
  // The last word on the path: a text that expansion has not made absolute is refused here.
  return CleanAbsolutePath(expanded, abs);
}

// Closing separators go first, so "\srv\docs\" gives "docs". A lone "\" is kept by the size check
// and then gives "", and a text without a separator comes back whole.
std::string LastElement(std::string path) {
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The texts of "path"; false (answered -40002) when it gives no list or one is refused.
bool PathsParam(http::Context& c, const model::HttpRequest& req, std::vector<std::string>* out) {
  model::Param<std::vector<std::string>> p = req.ParamStrings("path");
  bool ok = !p.error;
  // Stops at the first refused path, but what was gathered until then stays in out, so use out
  // only after true. An empty list without an error passes and leaves out empty.
  for (size_t i = 0; ok && i < p.value.size(); ++i) {
    std::string abs;
    ok = Expand(p.value[i], &abs);
    out->push_back(std::move(abs));
  }
  if (!ok) {
    model::ReplyError(c,
                      model::NewError(model::kCodeParam, model::InvalidParamText(kAreaPathParam)));
  }
  return ok;
}

// Stores one share; the error ends the request.
model::Error AddOne(db::Database& handle, const std::string& uid, const std::string& path,
                    const std::string& name) {
  model::ShareDir share;
  int64_t size = 0;
  switch (Lookup(path, &size)) {
    case Kind::kNone:
      return model::NewError(model::kCodeNotFound, model::kMsgShareFileNotFound);
    case Kind::kDir:
      // Gives the folder its closing "\", so the same folder sent with or without one meets the
      // same row in the lookup below.
      share.Path = model::FormatDirPath(path);
      share.Type = "dir";
      break;
    case Kind::kFile:
      share.Path = path;
      share.Type = model::GetFileType(path).type.String();
      share.Size = size;
      break;
  }
  share.UserID = uid;
  // A folder's path ends in "\" by now, which LastElement strips before it takes the name.
  share.Name = name.empty() ? LastElement(share.Path) : name;
  model::ShareDir existing;
  model::Error err = db::First(handle.DB(), db::Query("path = ?", {share.Path}), &existing);
  // No error means a row was found, so success here is the duplicate case. Only the
  // record-not-found error lets the insert go on.
  if (!err) return model::NewError(model::kCodeExists, model::kMsgShareDirExists);
  if (!err.Is(db::RecordNotFound())) return model::NewError(model::kCodeDBOpen, model::kMsgOpenDB);
  if (db::Create(handle.DB(), share)) {
    // Another request may have stored the path since the look above (the path is unique).
    if (!db::First(handle.DB(), db::Query("path = ?", {share.Path}), &existing)) {
      return model::NewError(model::kCodeExists, model::kMsgShareDirExists);
    }
    return model::NewError(model::kCodeDBOpen, model::kMsgOpenDB);
  }
  return {};
}

}  // namespace

void ListShareDirsAPI(http::Context& c, const model::HttpRequest& req) {
  if (!api::ParseSession(req.Session, &c)) return;
  db::Database handle;
  if (!OpenConfigDB(c, &handle)) return;
  std::vector<model::ShareDir> rows;
  if (db::Find(handle.DB(), db::Query().Order("id ASC"), &rows)) {
    model::ReplyError(c, model::NewError(model::kCodeDBQuery, model::kMsgQueryDB));
    return;
  }
  ordered_json list = ordered_json::array();
  for (model::ShareDir& row : rows) {
    std::string abs;
    // Worked out afresh for each answer and set on the copy in memory. A stored path that no
    // longer expands counts as gone, just like one with nothing on disk.
    row.FileDelete = Expand(row.Path, &abs) && Lookup(abs) != Kind::kNone ? 0 : 1;
    list.push_back(row.ToJSON());
  }
  model::ReplyData(c, std::move(list));
}

void AddShareDirAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseAdminSession(req.Session, &c);
  if (!user) return;
  db::Database handle;
  if (!OpenConfigDB(c, &handle)) return;
  std::vector<std::string> paths;
  if (!PathsParam(c, req, &paths)) return;
  model::Param<std::string> name = req.ParamString("name");
  // A "name" that cannot be read counts as none, and each share is then named after its own path.
  // A given name goes to every path of the request.
  const std::string given = name.error ? "" : name.value;
  for (const std::string& path : paths) {
    if (auto err = AddOne(handle, user->UserID, path, given)) {
      model::ReplyError(c, err);
      return;
    }
  }
  model::ReplyData(c, ordered_json::object());
}

void DeleteShareDirAPI(http::Context& c, const model::HttpRequest& req) {
  if (!api::ParseAdminSession(req.Session, &c)) return;
  db::Database handle;
  if (!OpenConfigDB(c, &handle)) return;
  std::vector<std::string> paths;
  if (!PathsParam(c, req, &paths)) return;
  // Without paths the statement below would read "path IN ()", so the request succeeds here
  // without one.
  if (paths.empty()) {
    model::ReplyData(c, ordered_json::object());
    return;
  }
  std::string marks;
  std::vector<db::Value> args;
  for (const std::string& path : paths) {
    // One mark for each argument, in step with args: three paths give "?, ?, ?".
    marks += marks.empty() ? "?" : ", ?";
    // A folder that still exists is found with or without its closing "\". One already gone from
    // disk looks like kNone and is compared as sent, so the client must then send the closing "\"
    // itself.
    args.emplace_back(Lookup(path) == Kind::kDir ? model::FormatDirPath(path) : path);
  }
  // Bound parameters only: the request's texts never become SQL.
  if (db::Delete<model::ShareDir>(handle.DB(), db::Query("path IN (" + marks + ")", args))) {
    model::ReplyError(c, model::NewError(model::kCodeDBQuery, model::kMsgOperateDB));
    return;
  }
  model::ReplyData(c, ordered_json::object());
}

}  // namespace api::sys
