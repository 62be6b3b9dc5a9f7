// Method "decrypt" of POST /file: a plain copy of one safebox file written into a folder of the
// PC by a background job, whose progress goes out as file/decrypt events to the requesting user.
#ifndef SERVER_API_FILE_SAFEBOX_DECRYPT_API_H_
#define SERVER_API_FILE_SAFEBOX_DECRYPT_API_H_

#include "server/model/http_request.h"
#include "server/utils/part_journal.h"

namespace http {
class Context;
}

namespace api::file {

// Params "path" (a safebox file's virtual path) and "to_dir" (an absolute folder, "/" or "\"
// form, without ".."): for the "server" login any folder, for others one in a stored shared
// folder; below the backup root the way to it may cross no link (-40003 otherwise). Answers the
// decrypt record with state 0 and starts the job; the job writes a temporary file in to_dir and
// renames it onto the target only once the whole file decrypted, so a failure never costs an
// existing file. An existing regular file of that name is replaced; anything else of that name (a
// folder, a link, the source itself) makes the target take a free name. Four jobs run at once
// and 28 more wait; a call past them is answered -40000 "Too many decrypt jobs: 32", and one
// member's call past its 8 of them "Too many decrypt jobs: 8". A copy with no room
// (utils::HasRoomFor) is refused before a part file exists: -42025 at the call, or a failed event
// when a waiting job starts. Each part file is noted in a journal of the work folder while it
// exists, for RemoveDecryptLeftovers.
void DecryptFileAPI(http::Context& c, const model::HttpRequest& req);

// Waits until every decrypt job started so far has ended. Once the server's stop is given, the
// running ones end at their next block and the waiting ones at once, every part file removed:
// the server waits for them before it leaves.
void WaitDecryptJobs();

// Removes the part files that the decrypt jobs and the copies out of a safebox of an earlier run
// left (a crash, a kill), those the journal lists and no other file; `put_back` hears of a
// replaced item that came back under a free name.
void RemoveDecryptLeftovers(const utils::PartJournal::PutBackNote& put_back = {});

// The journal (<work folder>/parts) of the part files that hold a safebox file's plain text
// outside the safebox: every job that writes one notes it there before it is made.
utils::PartJournal PlainPartJournal();

}  // namespace api::file

#endif  // SERVER_API_FILE_SAFEBOX_DECRYPT_API_H_
