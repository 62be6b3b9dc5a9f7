// Thumbnail names and places, and GET /file/thumbnail.
#include "server/api/file/thumbnail.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "server/api/file/safebox/download.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/model/http_request.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

// Largest image, in bytes, that GenFileThumbnail hands out in place of a missing thumbnail: 100
// KiB.
constexpr int64_t kFallbackSize = 102400;
// Age at which an empty thumbnail stops counting as an upload in progress; see IsThumbExist.
constexpr int64_t kStaleSeconds = 120;
constexpr char kThumbNotFound[] = "Thumbnail not found";
constexpr char kNotifyGenerate[] = "Notify generate thumbnail";

std::string TrimSpaces(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Folder (without the separator) and name of a "\" path.
void SplitFolderName(std::string_view path, std::string* folder, std::string* name) {
  const auto pos = path.find_last_of('\\');
  if (pos == std::string_view::npos) {
    folder->clear();
    *name = std::string(path);
    return;
  }
  *folder = std::string(path.substr(0, pos));
  *name = std::string(path.substr(pos + 1));
}

// Brought into the same folder form as ThumbTree, so ThumbMirror can replace one with the other.
// Empty means no backup root is set, and callers test for that.
std::string BackupRootDir() {
  const std::string root = conf::BackupRoot();
  return root.empty() ? "" : model::FormatDirPath(model::CleanPath(root));
}

}  // namespace

// For "a.jpg", size "mid" gives ".tb_mid_a.jpg.jpg". Any size other than min or mid, even an
// unknown one, gives the default ".tb_a.jpg.jpg".
std::string GenThumbnailName(std::string_view name, std::string_view size) {
  const std::string word = TrimSpaces(size);
  if (word == "min" || word == "mid")
    return ThumbStoredName(".tb_" + word + "_" + std::string(name) + ".jpg");
  return ThumbStoredName(".tb_" + std::string(name) + ".jpg");
}

// A name that is too long becomes a fixed 72 characters: 4 of prefix, 64 of digest and 4 of
// suffix. The digest covers the full thumbnail name with its size word, so min and mid of one file
// stay distinct.
std::string ThumbStoredName(std::string_view name) {
  if (name.size() <= kMaxStoredName) return std::string(name);
  return ".tb_" + utils::Sha256(name) + ".jpg";
}

// Tests the form only, with lowercase hex digits; whether a file with such a thumbnail exists is
// for HasThumbOwner to find out.
bool IsDigestThumbName(std::string_view stored) {
  constexpr size_t kHex = 64;
  if (stored.size() != 4 + kHex + 4 || !stored.starts_with(".tb_") || !stored.ends_with(".jpg"))
    return false;
  for (const char ch : stored.substr(4, kHex))
    if (!std::isdigit(static_cast<unsigned char>(ch)) && (ch < 'a' || ch > 'f')) return false;
  return true;
}

// A digest cannot be turned back into a name, so this computes the thumbnail names of the folder's
// long entries in all three sizes and compares them. A folder that cannot be opened counts as
// having no owner.
bool HasThumbOwner(const std::string& folder, std::string_view stored) {
  std::string disk;
  if (!utils::to_disk(folder, &disk).ok()) return false;
  DIR* d = opendir(disk.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    // The view is valid only until the next readdir. The 12 below is the most a thumbnail name
    // adds: ".tb_", "min_" or "mid_", and ".jpg", 4 characters each.
    const std::string_view name = e->d_name;
    // Only a name this long gives a thumbnail name made from a digest.
    if (name.size() + 12 <= kMaxStoredName) continue;
    for (const char* size : {"", "min", "mid"})
      found = found || GenThumbnailName(name, size) == stored;
    if (found) break;
  }
  closedir(d);
  return found;
}

std::string GenThumbnailPath(std::string_view path, std::string_view size) {
  std::string folder, name;
  SplitFolderName(path, &folder, &name);
  return folder + "\\" + GenThumbnailName(name, size);
}

std::string ThumbTree() {
  const std::string root = BackupRootDir();
  return root.empty() ? "" : model::FormatDirPath(model::PathJoin({root, "thumb"}));
}

std::string ThumbPath(std::string_view virtual_path) {
  const std::string tree = ThumbTree();
  if (tree.empty()) return "";
  std::string folder, name;
  SplitFolderName(model::CleanPath(virtual_path), &folder, &name);
  return model::PathJoin({tree, folder, GenThumbnailName(name, "")});
}

// Swaps the backup root in the path for the thumbnail tree; a path without the root comes back
// unchanged. Don't apply it twice: the tree lies below the root, so a second call would insert
// "thumb" again.
std::string ThumbMirror(std::string path) {
  const std::string root = BackupRootDir();
  if (root.empty()) return path;
  if (const auto pos = path.find(root); pos != std::string::npos)
    path.replace(pos, root.size(), ThumbTree());
  return path;
}

// Only paths inside the thumbnail tree are checked for links; true for any other path means that
// no check was made.
bool ThumbReachable(const std::string& thumb_path) {
  const std::string tree = ThumbTree();
  if (tree.empty() || !thumb_path.starts_with(tree)) return true;
  return model::CrossesNoLink(conf::BackupRoot(), thumb_path);
}

bool IsThumbExist(const std::string& thumb_path) {
  std::string disk;
  if (!utils::to_disk(thumb_path, &disk).ok()) return false;
  struct stat st {};
  // Only ENOENT counts as absent. With other errors, such as a denied folder, the thumbnail is
  // taken to exist.
  if (lstat(disk.c_str(), &st) != 0) return errno != ENOENT;
  // An empty file may be an upload that has just begun, so it counts as existing for 119 seconds;
  // from 120 on it is removed and reported missing.
  if (st.st_size <= 0 && std::time(nullptr) - st.st_mtime >= kStaleSeconds) {
    logger::Debug("Client upload thumbnail exception:", thumb_path);
    unlink(disk.c_str());
    return false;
  }
  return true;
}

// Looks for a stored thumbnail first, then falls back by file type. *out is set only on success;
// the error text tells whether a thumbnail should be generated or none can be had.
model::Error GenFileThumbnail(const std::string& /*uid*/, const std::string& virtual_path,
                              const std::string& size, std::string* out) {
  const model::ExpandedPath file = model::ExpandPath(conf::BackupRoot(), virtual_path);
  model::FileStat info;
  if (!model::IsExist(file.path, &info)) return model::Error::Plain(kThumbNotFound);
  // Without a backup root there is no thumbnail tree to look in.
  const std::string tree = ThumbTree();
  if (!tree.empty()) {
    std::string folder, name;
    SplitFolderName(model::CleanPath(virtual_path), &folder, &name);
    const std::string candidate = model::PathJoin({tree, folder, GenThumbnailName(name, size)});
    // The thumbnail tree is an area of its own: a link in it leads nowhere.
    // Checked before IsThumbExist, which may remove a stale empty thumbnail.
    if (model::CrossesNoLink(conf::BackupRoot(), candidate) && IsThumbExist(candidate)) {
      *out = candidate;
      return {};
    }
  }
  // Reached when no stored thumbnail was found. A plain image of up to 102400 bytes serves as its
  // own thumbnail; one byte more gives the notify error instead.
  const model::FileType type = model::GetFileType(file.path).type;
  if (type.IsImage()) {
    // A safebox file is stored encrypted: it cannot stand in for its own thumbnail.
    if (file.area == model::kAreaSafebox || info.size > kFallbackSize || !info.is_regular)
      return model::Error::Plain(kNotifyGenerate);
    *out = file.path;
    return {};
  }
  if (type.IsVideo()) return model::Error::Plain(kNotifyGenerate);
  return model::Error::Plain(kThumbNotFound);
}

// Failures are logged and not returned, so the caller can't learn of them. Each step runs only if
// the one before succeeded, and an existing file at the new place is replaced by rename.
void RenameFileThumbnail(const std::string& /*uid*/, const std::string& old_path,
                         const std::string& new_path) {
  const std::string from = ThumbMirror(GenThumbnailPath(old_path, ""));
  const std::string to = ThumbMirror(GenThumbnailPath(new_path, ""));
  if (!ThumbReachable(from) || !ThumbReachable(to)) {
    logger::Error("Rename Thumbnail [%s] to [%s] error: %s", from, to, "crosses a link");
    return;
  }
  std::string from_disk, to_disk;
  model::Error err = utils::to_disk(from, &from_disk);
  if (err.ok()) err = utils::to_disk(to, &to_disk);
  if (err.ok() && std::rename(from_disk.c_str(), to_disk.c_str()) != 0)
    err = model::Error::Plain(std::strerror(errno));
  if (!err.ok()) logger::Error("Rename Thumbnail [%s] to [%s] error: %s", from, to, err.msg());
}

void RouterDownloadThumbAPI(http::Context& c) {
  std::string token = c.Query("session");
  if (token.empty()) c.Cookie("session", &token);
  const auto user = api::ParseSession(token, &c);
  if (!user) return;
  const std::string raw = c.Query("path");
  if (raw.empty()) {
    model::ReplyError(c, model::Error(model::kCodeParam, model::InvalidParamText("path")), 400);
    return;
  }
  // The access check and the lookup both use this cleaned path, so what was permitted is also what
  // gets opened.
  const std::string path = model::CleanPath(raw);
  if (!model::CheckPathAccess(conf::CurrentPaths(), *user, path).ok) {
    model::ReplyError(c, model::Error(model::kCodePermission, model::kMsgPermissionDenied), 400);
    return;
  }
  std::string thumb;
  if (model::Error err = GenFileThumbnail(user->UserID, path, c.Query("size"), &thumb); !err.ok()) {
    // The reason goes to the log only; the client gets the same 404 text whether the file is
    // missing or its thumbnail has yet to be generated.
    logger::Debug("Get file[%s] thumbnail error: %s", path, err.msg());
    c.String(404, "thumbnail not found");
    return;
  }
  std::string disk;
  if (!utils::to_disk(thumb, &disk).ok()) {
    c.String(404, "thumbnail not found");
    return;
  }
  std::string folder, name;
  // The download is named after the file actually sent: the thumbnail's stored name or, in the
  // fallback, the image's own.
  SplitFolderName(thumb, &folder, &name);
  c.SetHeader("Content-Disposition", ContentDisposition("attachment; filename=", name));
  c.File(disk);
}

}  // namespace api::file
