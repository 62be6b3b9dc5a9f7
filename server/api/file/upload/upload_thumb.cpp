#include "server/api/file/upload/upload_thumb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/files/part_file.h"
#include "server/api/file/held_folder.h"
#include "server/api/file/thumbnail.h"
#include "server/api/file/upload/beneath.h"
#include "server/api/file/upload/upload_rules.h"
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

// The fields and the multipart framing around a thumbnail: a body of one at the limit stays
// well below this much more.
constexpr size_t kFormAllowance = 64 << 10;

// The nearest existing folder of a disk path, for its device.
bool DeviceOf(std::string path, dev_t* dev) {
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path.size() <= 1) return false;
    path.resize(slash == 0 ? 1 : slash);
  }
  *dev = st.st_dev;
  return true;
}

// Room for a thumbnail of `bytes`: the form spills it into the work folder and the copy goes
// into the thumbnail tree, on one disk or two. No backup root: the answer says so later.
bool RoomForThumb(uint64_t bytes) {
  const std::string work = conf::GetCacheConf().Workdir;
  const std::string tree = ThumbTree();
  std::string tree_disk;
  if (tree.empty() || utils::to_disk(tree, &tree_disk)) return utils::HasRoomFor(work, bytes);
  dev_t a = 0, b = 0;
  const bool apart = DeviceOf(work, &a) && DeviceOf(tree_disk, &b) && a != b;
  if (apart) return utils::HasRoomFor(work, bytes) && utils::HasRoomFor(tree_disk, bytes);
  return utils::HasRoomFor(tree_disk, 2 * bytes);
}

// What is left of the body is not read: the connection closes after the answer.
void RefuseAndClose(http::Context& c, int32_t code, const std::string& text) {
  logger::Error("Upload thumb refused:", text);
  c.CloseConnection();
  model::ReplyError(c, model::Error(code, text), 400);
}

}  // namespace

void RouterUploadThumbAPI(http::Context& c) {
  const int64_t declared = c.ContentLength();
  const uint64_t coming = declared >= 0
                              ? std::min<uint64_t>(declared, kMaxThumbBytes + kFormAllowance)
                              : kMaxThumbBytes + kFormAllowance;
  if (!RoomForThumb(coming)) return RefuseAndClose(c, model::kCodeDiskFull, model::kMsgDiskFull);
  http::MultipartLimits limits;
  limits.max_file = kMaxThumbBytes;
  limits.keep_files = {"file"};
  limits.member = api::MemberOf;
  // A form that cannot be read is refused saying why; one cut off shows as missing fields and,
  // last, as a missing file; the server's own refusal (busy) has answered already.
  const http::BodyError form_error = c.ParseForm(limits);
  if (form_error == http::BodyError::kTooLarge)
    return RefuseAndClose(c, model::kCodeFailed, model::ThumbTooLargeText(kMaxThumbBytes));
  if (const std::string why = FormErrorText(form_error, limits); !why.empty())
    return RefuseAndClose(c, model::kCodeFailed, why);
  if (form_error == http::BodyError::kBusy) return;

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

  beneath::Fd folder(parts.empty()
                         ? OpenMakingFolders(tree_fd.get(), "", O_PATH)
                         : OpenNoLinks(tree_fd.get(), JoinSlash(parts), O_PATH | O_DIRECTORY));
  struct stat st;
  if (folder.ok() && ::fstatat(folder.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Gone already is as good: another upload of the same thumbnail removed it first.
    if (::unlinkat(folder.get(), stored.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT) {
      return ReplyFailed(c, model::kMsgDeleteThumb);
    }
  } else {
    folder = beneath::Fd(OpenMakingFolders(tree_fd.get(), JoinSlash(parts), O_PATH));
    if (!folder.ok()) return ReplyFailed(c, model::kMsgCreateThumbDir);
  }
  if (model::Error err = SaveThumb(*file, folder.get(), stored)) {
    logger::Error("Save thumb file error:", err);
    return ReplyFailed(c, err.msg());
  }
  model::ReplyData(c, nlohmann::ordered_json::object());
}

}  // namespace api::file
