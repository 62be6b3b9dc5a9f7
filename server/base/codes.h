// The API's error codes and their fixed messages. Clients read the codes; the messages are part of
// the API too (the desktop program shows some of them), so they stay byte for byte, misspellings
// included.
#ifndef SERVER_BASE_CODES_H_
#define SERVER_BASE_CODES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/error.h"

namespace model {

// General.
inline constexpr int32_t kCodeFailed = -40000;      // an operation failed
inline constexpr int32_t kCodeSession = -40001;     // no live session
inline constexpr int32_t kCodeParam = -40002;       // bad request or parameter
inline constexpr int32_t kCodePermission = -40003;  // not allowed
inline constexpr int32_t kCodeNotFound = -40004;    // not found
inline constexpr int32_t kCodeExists = -40005;      // already exists
inline constexpr int32_t kCodeDBOpen = -40013;      // a database could not be opened
inline constexpr int32_t kCodeDBQuery = -40014;     // a database query failed
// System tasks.
inline constexpr int32_t kCodeUnbinding = -40110;      // an unbind is running
inline constexpr int32_t kCodeUnbound = -40111;        // the unbind has completed
inline constexpr int32_t kCodeModifyingRoot = -40120;  // a backup-root change is running
// The last backup-root change was interrupted or failed.
inline constexpr int32_t kCodeModifyRootFailed = -40121;
// Users and clients.
inline constexpr int32_t kCodeNoAvatar = -41005;
inline constexpr int32_t kCodeNotAdmin = -41010;      // desktop sign-in by a non-administrator
inline constexpr int32_t kCodeNoClientUUID = -41111;  // the session has no client device
// Uploads, disk space and files.
inline constexpr int32_t kCodeInvalidUpload = -42010;
inline constexpr int32_t kCodeTmpFileGone = -42011;
inline constexpr int32_t kCodeOffsetBeyondReceived = -42012;
inline constexpr int32_t kCodeOffsetBeyondSize = -42013;
inline constexpr int32_t kCodeDiskFull = -42025;
inline constexpr int32_t kCodeFileInUse = -42100;
// Ciphers, disk queries and the cloud record.
inline constexpr int32_t kCodeEncrypt = -43001;
inline constexpr int32_t kCodeDecrypt = -43002;
inline constexpr int32_t kCodeDiskQuery = -43004;
inline constexpr int32_t kCodeRootNotInEffect = -43014;
inline constexpr int32_t kCodeServerNotReady = -43100;

// -40000
inline constexpr char kMsgDeleteFailed[] = "delete failed";
inline constexpr char kMsgMkdirFailed[] = "Mkdir failed";
inline constexpr char kMsgOnlyDecryptSafebox[] = "Only decrypt safebox file";
inline constexpr char kMsgSubPath[] = "Can't set to sub path";
inline constexpr char kMsgSamePath[] = "New path can't be same as old path";
inline constexpr char kMsgReconfigRoot[] = "Can't reconfig backup root dir";
inline constexpr char kMsgCreateTmpDir[] = "Create tmp dir error";
inline constexpr char kMsgCreateUploadDir[] = "Create upload dir error";
inline constexpr char kMsgOverwriteFile[] = "Overwrite exist file error";
inline constexpr char kMsgParseFormFile[] = "Parse form file error";
inline constexpr char kMsgOpenTmpFile[] = "Open tmp file error";
inline constexpr char kMsgSeekTmpFile[] = "Seek tmp file error";
inline constexpr char kMsgCopyFile[] = "Copy file error";
inline constexpr char kMsgDecompressTar[] = "Decompress tar file error";
inline constexpr char kMsgDecompressZip[] = "Decompress zip file error";
inline constexpr char kMsgRenameTmpFile[] = "Rename tmp file error";
inline constexpr char kMsgDeleteThumb[] = "Delete exist thumb error";
inline constexpr char kMsgCreateThumbDir[] = "Create thumb dir error";
inline constexpr char kMsgCreateAvatarDir[] = "Create avatar dir error";
inline constexpr char kMsgDecryptedSize[] = "Detect decrypted file size failed";
inline constexpr char kMsgInvalidRange[] = "Invalid header 'Range'";
inline constexpr char kMsgDownloadReader[] = "Prepare download file reader failed";
inline constexpr char kMsgDeleteAdmin[] = "Delete admin needs to use 'unbind' API";
inline constexpr char kMsgDeleteBackupDir[] = "Delete backup dir failed";
inline constexpr char kMsgDeleteSafeboxThumbDir[] = "Delete safebox thumb dir failed";
inline constexpr char kMsgDeleteSafebox[] = "Delete safebox failed";
inline constexpr char kMsgBadBoundaryLine[] = "Malformed form: a boundary line is broken";
// -40001
inline constexpr char kMsgInvalidSessionBare[] = "Invalid session";  // WebSocket subscription
inline constexpr char kMsgInvalidAccessToken[] = "Invalid access token";
// -40002
inline constexpr char kMsgNoInfoToUpdate[] = "No info needs to update";
inline constexpr char kMsgActionNotFound[] = "Action not found";
inline constexpr char kMsgOnlyCancelDelete[] = "Only support cancel/delete";
// -40003
inline constexpr char kMsgPermissionDenied[] = "Permission denied";
inline constexpr char kMsgPermissionsDenied[] = "Permissions denied";  // deleting users
// -40004
inline constexpr char kMsgRequestNotFound[] = "Reqeust not found";
inline constexpr char kMsgFileNotFound[] = "File not found";
inline constexpr char kMsgFileNotFoundDots[] = "File not found...";
inline constexpr char kMsgBackupNotFound[] = "Backup record not found";
inline constexpr char kMsgSafeboxNotFound[] = "Safebox not found";
inline constexpr char kMsgTaskNotFound[] = "Task not found";
inline constexpr char kMsgShareFileNotFound[] = "Share file not found";
// -40005
inline constexpr char kMsgTargetDirExists[] = "Target dir is exist";
inline constexpr char kMsgTargetFileExists[] = "Targe file name is exist";
inline constexpr char kMsgSafeboxExists[] = "Safebox is exists";
inline constexpr char kMsgShareDirExists[] = "Share dir is exist";
// -40013, -40014
inline constexpr char kMsgOpenDB[] = "Open database error";
inline constexpr char kMsgQueryDB[] = "Query database error";
inline constexpr char kMsgDeleteDB[] = "Delete database error";
inline constexpr char kMsgOperateDB[] = "Operate database error";
// System tasks.
inline constexpr char kMsgUnbinding[] = "Is unbinding device";
inline constexpr char kMsgUnbound[] = "Unbind device complete";
inline constexpr char kMsgGateModifyingRoot[] = "Is modifing backup root dir";  // the gate
inline constexpr char kMsgModifyingRoot[] = "Is modifying backup root dir";     // a second change
inline constexpr char kMsgModifyRootFailed[] = "Modify backup root dir interrupt or error";
// Users and clients.
inline constexpr char kMsgAvatarNotSet[] = "avatar not set";
inline constexpr char kMsgClientNotAdmin[] = "Windows client login user is not admin";
inline constexpr char kMsgServerNotAdmin[] = "Windows server login user is not admin";
inline constexpr char kMsgNoClientUUID[] = "You need to login again with client UUID";
// Uploads, disk space and files.
inline constexpr char kMsgInvalidUpload[] = "Invalid upload 'pid'";
inline constexpr char kMsgTmpFileGone[] = "Tmp file not found";
inline constexpr char kMsgOffsetBeyond[] = "Offset bigger than file size";  // -42012 and -42013
inline constexpr char kMsgDiskFull[] = "Disk available space not enough";
inline constexpr char kMsgFileInUse[] =
    "The process cannot access the file because it is being used by another process.";
// Ciphers and the cloud record.
inline constexpr char kMsgEncryptContent[] = "Encrypt file content error";
inline constexpr char kMsgRootNotInEffect[] = "Backup root dir already modify, but not effect";
inline constexpr char kMsgServerNotReady[] = "Server info not prepared";

// Messages with a value in them.
std::string InvalidParamText(std::string_view name);     // "Invalid param '<name>'"
std::string InvalidSessionText(std::string_view token);  // "Invalid session '<token>'"
std::string HttpStatusText(int status);                  // "Http error: <status>"
std::string TooManyWebsocketsText(int count);            // "Too many websocket connections: <n>"
std::string TooManyDecryptJobsText(size_t count);        // "Too many decrypt jobs: <n>"
// "Avatar file too large: more than <n> bytes"
std::string AvatarTooLargeText(size_t limit);
// "Thumb file too large: more than <n> bytes"
std::string ThumbTooLargeText(size_t limit);
// "Too many form parts: more than <n>"
std::string TooManyFormPartsText(size_t limit);
// "Form part header too large: more than <n> bytes"
std::string PartHeaderTooLargeText(size_t limit);
// "Invalid param '<name>': a name of the server's own part-file form"
std::string ReservedNameText(std::string_view name);
// "Invalid param '<name>': a folder of the server's own"
std::string ServerFolderText(std::string_view name);

// A plain accessor error ("Invalid param '<name>'", code 0); handlers answer it with kCodeParam.
Error InvalidParam(std::string_view name);

// The two shared errors of the file operations, made once and only read afterwards.
const Error& ErrFileNotFound();  // -40004 "File not found"
const Error& ErrFileInUse();     // -42100, the sharing-violation text

}  // namespace model

#endif  // SERVER_BASE_CODES_H_
