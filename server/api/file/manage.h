// Method "manage" of POST /file: delete, clean_dir, delete_type, mkdir, rename and attributes,
// and the functions that keep the backup index (tb_backup_files) in step with the disk. Every
// handler checks the session and the path access rule itself. The area folders themselves
// ("backup\", "safebox\", "thumb\") are never deleted, emptied or renamed.
#ifndef SERVER_API_FILE_MANAGE_H_
#define SERVER_API_FILE_MANAGE_H_

#include <string>
#include <string_view>

#include "server/base/error.h"
#include "server/model/file_area.h"
#include "server/model/http_request.h"
#include "server/model/user.h"

namespace http {
class Context;
}

namespace api::file {

void DeleteFilesAPI(http::Context& c, const model::HttpRequest& req);
void CleanDirAPI(http::Context& c, const model::HttpRequest& req);
void DeleteTypeFilesAPI(http::Context& c, const model::HttpRequest& req);
void MkdirAPI(http::Context& c, const model::HttpRequest& req);
void RenameFileAPI(http::Context& c, const model::HttpRequest& req);
void AttrFileAPI(http::Context& c, const model::HttpRequest& req);

// Index upkeep; each opens the backup database for the call. Folder prefixes compare as exact
// bytes ('backup\u1\Pics\' is not 'backup\u1\pics\'), and a folder's own row goes with it.
model::Error DeleteFileToDB(const std::string& path, bool is_folder);
// A file's row gets the new path, name and name key; a folder's own row and every row below it
// get the new prefix in path and dir.
model::Error RenameFileToDb(const std::string& old_path, const std::string& new_path,
                            bool is_folder);
// The row of a moved file: area, path = new_dir + name, dir = new_dir (one trailing "\"),
// srcdir = the old folder with its trailing "\".
model::Error ModifyFileToDb(const std::string& old_path, const std::string& new_dir,
                            const std::string& name, model::FileArea area);
// After a crash, a file a replace had set aside came back beside what took its name, under a
// free name (disk paths, as the part journal's sweep tells them): its row follows it there. A
// folder's rows stay: below its old name they cannot be told from those of what took it.
void FollowPutBack(const std::string& was, const std::string& now);
// Whether the row at `path` is the one a move brought from `old_path` (its srcdir the old folder,
// the same name) and `old_path` has no row left: a move stopped between its row and its source's
// removal leaves that state.
bool RowFollowedFrom(const std::string& path, const std::string& old_path);

// Removes the item at the absolute path with everything below it; links go, their targets stay.
bool deleteFileShift(const model::User& user, const std::string& abs_path);

// True for the area folders themselves ("backup", "safebox", "thumb", with or without "\").
bool IsAreaRoot(const model::PathAccess& access, const std::string& virtual_path);

// Whether the absolute path (an item or one still to be made) lies in a folder the server keeps
// for itself: the work folder, the backup databases' folder or the upload cache. Links on the
// way are resolved first; a path whose existing part cannot be resolved counts as inside.
// Clients never write there: the server deletes or reads what it finds in them as its own.
bool InServerFolder(const std::string& abs_path);

// Whether making the folder at the absolute path and its missing parents would make a name of
// the server's own part-file form (utils::IsPartFileName): clients may not give such names to
// anything they make. A user's folder of that form from before may be made into.
bool MakesPartName(const std::string& abs_path);
// Whether a name a client gives has that form, or takes it once numbered for a free name
// (".brevane-.part" becomes ".brevane-_1.part").
bool ReservedName(std::string_view name);
// Whether the last element of a "\" path is such a name: a copy or move would give it.
bool EndsInPartName(std::string_view path);

}  // namespace api::file

#endif  // SERVER_API_FILE_MANAGE_H_
