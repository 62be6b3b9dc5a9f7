// The file route group: POST /file dispatches on "method" (and "cmd" for "manage" and
// "operation"); "list" lists the roots of an area or the contents of folders, filtered, sorted and
// cut into pages. The system-task gate runs before FileRouter (the route table puts it there).
#ifndef SERVER_API_FILE_FILE_H_
#define SERVER_API_FILE_FILE_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/base/error.h"
#include "server/http/context.h"
#include "server/model/http_request.h"
#include "server/model/records.h"
#include "server/model/user.h"

namespace http {
struct ApiHandlers;
}  // namespace http

namespace service::system {
class SystemTasks;
}

namespace api::file {

// A page of files: {"total", "page", "pages", "files"}, each file with every key of the record
// and "files" [] when empty.
struct PageFiles {
  int64_t Total = 0;
  int64_t Page = 0;
  int64_t Pages = 0;
  std::vector<model::File> Files;

  nlohmann::ordered_json ToJSON() const;
};

// {"result":true,"data":<page>}, byte for byte what model::ReplyData writes for page.ToJSON(), but
// built one entry at a time, so that a large page never exists as JSON values all at once.
std::string AnswerText(const PageFiles& page);

// The same object for lists of other records (List is a JSON array).
struct PagedList {
  int64_t Total = 0;
  int64_t Page = 0;
  int64_t Pages = 0;
  nlohmann::ordered_json List = nlohmann::ordered_json::array();

  nlohmann::ordered_json ToJSON() const;
};

// POST /file: parses the envelope and hands it to the handler of its method; unknown methods and
// commands, and those whose handler is not there yet, answer 404 -40004 "Reqeust not found".
// Every handler checks the session itself. Copies, moves and "listdb" work with tasks, which must
// outlive the router.
http::HandlerFunc FileRouter(service::system::SystemTasks* tasks);

// Puts FileRouter(tasks) into its slot of the route table.
void BindFileAPIs(http::ApiHandlers* handlers, service::system::SystemTasks* tasks);

// "list". Without "path", the roots of "area": backup clients (0), shared folders (1, whose
// vanished records are deleted on the way) or the session's safeboxes (2; all of them for the
// "server" login). With paths, their contents: folders, then files, each group sorted by "order",
// cut into pages by "page" and "num". Paths the access rule refuses and folders that cannot be
// read are skipped.
void ListDirAPI(http::Context& c, const model::HttpRequest& req);

// What a folder listing reads from "params".
struct ListOptions {
  std::vector<std::string> paths;  // virtual folder paths; empty ones are skipped
  std::vector<std::string> ftype;  // type words to keep; empty keeps all, as does "all"
  int32_t show_hidden = 1;         // 0 leaves out names beginning with "."
  std::string order = "none";
  int64_t page = -1;  // negative: everything, as page 0 of 1
  int64_t num = 100;  // 0 or less: 100
};

// The folder listing itself, for a user whose session is checked.
PageFiles ListFolders(const model::User& user, const ListOptions& options);

// The error of a byte range that does not overlap the file (downloads).
const model::Error& ErrInvalidRange();

}  // namespace api::file

#endif  // SERVER_API_FILE_FILE_H_
