// The sys group's "share" commands: folders and single files of the PC shared with every user,
// stored in the configuration database (tb_share_dirs). Answers are HTTP 200 in the envelope.
#ifndef SERVER_API_SYS_SHARE_DIR_H_
#define SERVER_API_SYS_SHARE_DIR_H_

#include "server/model/http_request.h"

namespace http {
class Context;
}

namespace api::sys {

// "list": every entry in stored order, "fdelete" 1 where nothing is left on disk (a symlink
// counts as nothing). Any live session.
void ListShareDirsAPI(http::Context& c, const model::HttpRequest& req);
// "add": shares each "path" in order (a folder stored with one closing "\", a file as given);
// the first failing path ends the request, the ones before it stay shared. Administrator.
void AddShareDirAPI(http::Context& c, const model::HttpRequest& req);
// "del": unshares every listed "path" in one statement; unknown paths are ignored.
// Administrator.
void DeleteShareDirAPI(http::Context& c, const model::HttpRequest& req);

}  // namespace api::sys

#endif  // SERVER_API_SYS_SHARE_DIR_H_
