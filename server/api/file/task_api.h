// POST /quorrelapi/v1/file/task: "list", "count" and "manage" (cancel, delete) over the copy and
// move tasks of the process's task table. Sessions other than the administrator's and the PC
// program's ("server") only ever reach their own user's tasks, whatever "user" says.
#ifndef SERVER_API_FILE_TASK_API_H_
#define SERVER_API_FILE_TASK_API_H_

#include "server/model/http_request.h"

namespace http {
class Context;
struct ApiHandlers;
}  // namespace http

namespace api::file {

// Parses the envelope and dispatches on "method"; others answer 404 -40004 "Reqeust not found".
void RouterFileTasksAPIs(http::Context& c);
void ListFileTasksAPI(http::Context& c, const model::HttpRequest& req);
void CountFileTasksAPI(http::Context& c, const model::HttpRequest& req);
void ManageFileTasksAPI(http::Context& c, const model::HttpRequest& req);

// Puts RouterFileTasksAPIs into its slot of the route table.
void BindFileTaskAPIs(http::ApiHandlers* handlers);

}  // namespace api::file

#endif  // SERVER_API_FILE_TASK_API_H_
