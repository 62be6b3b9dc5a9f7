// The indexed media views of POST /file, read from the backup index (tb_backup_files):
// "searchdb" (name, date and size search), "listdb" (paged lists of one kind of media, which also
// drops the rows of vanished files), "timeline" (files per year, month or day) and "albums"
// (album and artist groups of the audio files).
//
// Each handler checks the session, opens its own handle on the backup database and closes it
// before returning. Without a backup root they answer -40013 "Open database error"; a failed
// query answers -40014 "Query database error".
#ifndef SERVER_API_FILE_MEDIA_VIEWS_H_
#define SERVER_API_FILE_MEDIA_VIEWS_H_

#include "server/model/http_request.h"

namespace http {
class Context;
}

namespace service::system {
class SystemTasks;
}

namespace api::file {

void SearchDBFileAPI(http::Context& c, const model::HttpRequest& req);
// Keeps the rows of vanished files while a backup-root move of tasks is not done.
void ListDBFileByTypeAPI(http::Context& c, const model::HttpRequest& req,
                         service::system::SystemTasks& tasks);
void TimelineStepAPI(http::Context& c, const model::HttpRequest& req);
void ListAlbumsAPI(http::Context& c, const model::HttpRequest& req);

}  // namespace api::file

#endif  // SERVER_API_FILE_MEDIA_VIEWS_H_
