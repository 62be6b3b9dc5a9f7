/*
 * Brings client paths into the server's backslash form, turns them back into disk paths, and opens
 * the configuration database for the handlers.
 */
#include "server/api/sys/path_intake.h"

#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/db/db.h"
#include "server/model/file_area.h"
#include "server/model/http_request.h"
#include "server/utils/utils.h"

namespace api::sys {

bool CleanAbsolutePath(std::string_view raw, std::string* cleaned) {
  if (raw.empty()) return false;
  std::string p = model::ClearPath(raw);
  // "store" and "C:\x" fail on the first character, "\\host\s" on the second; a lone backslash
  // passes.
  if (p.empty() || p[0] != '\\' || (p.size() > 1 && p[1] == '\\')) return false;
  std::string disk;
  // The conversion serves only as a check here.
  if (utils::to_disk(p, &disk)) return false;
  *cleaned = std::move(p);
  return true;
}

std::string DiskPath(const std::string& path) {
  std::string disk;
  // An empty result means the path can't be converted.
  if (utils::to_disk(path, &disk)) return "";
  while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
  return disk;
}

bool OpenConfigDB(http::Context& c, db::Database* handle) {
  if (!db::OpenSQLite(conf::DBPath(conf::kConfigDB), handle)) return true;
  model::ReplyError(c, model::NewError(model::kCodeDBOpen, model::kMsgOpenDB));
  return false;
}

}  // namespace api::sys
