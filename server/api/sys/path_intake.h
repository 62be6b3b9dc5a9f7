// What the backup-root and share commands share: intake of absolute PC paths and the
// configuration database opened per request.
#ifndef SERVER_API_SYS_PATH_INTAKE_H_
#define SERVER_API_SYS_PATH_INTAKE_H_

#include <string>
#include <string_view>

namespace db {
class Database;
}
namespace http {
class Context;
}

namespace api::sys {

// The path cleaned (ClearPath: "/" becomes "\", ".", ".." and doubled separators go) when it is
// absolute in the server's form ("\srv\store"); false for a relative path, a drive letter, a
// "\\host" form, a control character or invalid UTF-8.
bool CleanAbsolutePath(std::string_view raw, std::string* cleaned);

// The disk form of an absolute path from CleanAbsolutePath; "" when refused.
std::string DiskPath(const std::string& path);

// Opens the configuration database; false once it has answered -40013 "Open database error".
bool OpenConfigDB(http::Context& c, db::Database* handle);

}  // namespace api::sys

#endif  // SERVER_API_SYS_PATH_INTAKE_H_
