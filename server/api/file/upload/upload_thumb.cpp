#include "server/api/file/upload/upload_thumb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/files/part_file.h"
#include "server/api/file/thumbnail.h"
#include "server/api/file/upload/beneath.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/http/form.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/http_request.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

constexpr size_t kThumbCopyChunk = 256 * 1024;

void ReplyParam(http::Context& c, const char* field) {
  model::ReplyError(c, model::Error(model::kCodeParam, model::InvalidParamText(field)), 200);
}

void ReplyFailed(http::Context& c, std::string text) {
  model::ReplyError(c, model::Error(model::kCodeFailed, std::move(text)), 400);
}

// The folder's elements below the thumbnail tree; false when it does not lie in the tree.
bool FolderInTree(const std::string& tree, const std::string& folder,
                  std::vector<std::string>* parts) {
  parts->clear();
  const std::string bare = tree.substr(0, tree.size() - 1);  // tree ends with "\"
  if (folder == bare) return true;
  if (!folder.starts_with(tree)) return false;
  size_t start = tree.size();
  while (start < folder.size()) {
    size_t end = folder.find('\\', start);
    if (end == std::string::npos) end = folder.size();
    parts->push_back(folder.substr(start, end - start));
    if (!beneath::ValidName(parts->back())) return false;
    start = end + 1;
  }
  return true;
}

std::string JoinSlash(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Copies the part into a temporary beside the thumbnail and renames it into place: two uploads
// of one thumbnail at once each leave a whole file, never a mix of both. A partial file is
// removed.
model::Error SaveThumb(const http::FormFile& file, int folder_fd, const std::string& name) {
  std::unique_ptr<http::FormFileReader> reader = file.Open();
  if (!reader) return model::Error::Plain("open upload: cannot read the part");
  common::files::PartFile part(".tb_part_XXXXXX", {.dir = folder_fd, .mode = 0640});
  if (part.Create() != 0)
    return model::Error::Plain(beneath::SysText(("open " + name).c_str(), errno));
  std::unique_ptr<char[]> buf(new char[kThumbCopyChunk]);
  for (;;) {
    size_t n = 0;
    if (!reader->Read(buf.get(), kThumbCopyChunk, &n))
      return model::Error::Plain("read upload: failed");
    if (n == 0) break;
    if (!part.Write(buf.get(), n))
      return model::Error::Plain(beneath::SysText(("write " + name).c_str(), errno));
  }
  if (const int err = part.Close(); err != 0)
    return model::Error::Plain(beneath::SysText(("close " + name).c_str(), err));
  if (const int err = part.Commit(name, common::files::Replace::kYes); err != 0)
    return model::Error::Plain(beneath::SysText(("rename " + name).c_str(), err));
  return {};
}

}  // namespace

void RouterUploadThumbAPI(http::Context& c) {
  // A form that cannot be read shows as missing fields and, last, as a missing file.
  const http::BodyError form_error = c.ParseForm();

  std::string todir = c.PostForm("todir");
  if (todir.empty()) return ReplyParam(c, "todir");
  todir = model::FormatDirPath(model::CleanPath(todir));
  const std::string name = c.PostForm("name");
  if (name.empty()) return ReplyParam(c, "name");

  const auto user = api::ParseSession(c.PostForm("session"), &c);
  if (!user) return;
  const std::string tree = ThumbTree();
  if (tree.empty()) {
    model::ReplyError(c, model::Error(model::kCodeNotFound, model::kMsgBackupNotFound), 400);
    return;
  }
  if (!model::CheckPathAccess(conf::CurrentPaths(), *user, todir).ok) {
    model::ReplyError(c, model::Error(model::kCodePermission, model::kMsgPermissionDenied), 400);
    return;
  }
  const http::FormFile* file = c.GetFormFile("file");
  if (!file) {
    logger::Error("Parse form file error:", form_error != http::BodyError::kNone
                                                ? http::BodyErrorText(form_error)
                                                : "no file part");
    return ReplyFailed(c, model::kMsgParseFormFile);
  }

  if (!beneath::ValidName(name, kMaxThumbName)) return ReplyParam(c, "name");
  // The thumbnail of a file with a long name has a name longer than a file system takes.
  const std::string stored = ThumbStoredName(name);
  std::vector<std::string> parts;
  if (!FolderInTree(tree, model::PathJoin({tree, todir}), &parts)) return ReplyParam(c, "todir");

  // The tree itself sits below the backup root, which is trusted; below it nothing is followed.
  std::string tree_disk;
  if (model::Error err = utils::to_disk(tree, &tree_disk)) return ReplyFailed(c, err.msg());
  std::error_code ec;
  std::filesystem::create_directories(tree_disk, ec);
  beneath::Fd tree_fd(::open(tree_disk.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!tree_fd.ok()) return ReplyFailed(c, model::kMsgCreateThumbDir);

  beneath::Fd folder = parts.empty()
                           ? beneath::MakeFolders(tree_fd.get(), parts)
                           : beneath::Open(tree_fd.get(), JoinSlash(parts), O_PATH | O_DIRECTORY);
  struct stat st;
  if (folder.ok() && ::fstatat(folder.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Gone already is as good: another upload of the same thumbnail removed it first.
    if (::unlinkat(folder.get(), stored.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT) {
      return ReplyFailed(c, model::kMsgDeleteThumb);
    }
  } else {
    folder = beneath::MakeFolders(tree_fd.get(), parts);
    if (!folder.ok()) return ReplyFailed(c, model::kMsgCreateThumbDir);
  }
  if (model::Error err = SaveThumb(*file, folder.get(), stored)) {
    logger::Error("Save thumb file error:", err);
    return ReplyFailed(c, err.msg());
  }
  model::ReplyData(c, nlohmann::ordered_json::object());
}

}  // namespace api::file
