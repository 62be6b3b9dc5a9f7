#include "server/api/user/avatar.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/files/files.h"
#include "common/files/part_file.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/http/form.h"
#include "server/http/routes.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/http_request.h"
#include "server/service/event/events.h"
#include "server/service/event/hub.h"
#include "server/utils/utils.h"

namespace api::user {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

model::Error Failure(std::string text) { return model::Error(model::kCodeFailed, std::move(text)); }

void ReplyFailed(http::Context& c, const char* msg) { model::ReplyError(c, Failure(msg), 400); }

// The fields and the multipart framing around a picture: a body of a picture at the limit stays
// well below this much more.
constexpr size_t kFormAllowance = 64 << 10;

// What is left of the body is not read: the connection closes after the answer.
void RefuseTooLarge(http::Context& c) {
  const std::string text = model::AvatarTooLargeText(kMaxAvatarBytes);
  logger::Error("Avatar refused:", text);
  c.CloseConnection();
  model::ReplyError(c, Failure(text), 400);
}

std::string SysText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Copies in to out; the error names the step that failed.
model::Error CopyContent(http::FormFileReader& in, int out) {
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    size_t n = 0;
    errno = 0;
    if (!in.Read(buf.get(), kCopyChunk, &n)) {
      const std::string text = errno ? SysText("read upload") : "read upload: failed";
      logger::Debug("Read file error:", text);
      return Failure(text);
    }
    if (n == 0) return {};
    if (!common::files::WriteAll(out, buf.get(), n)) {
      const std::string text = SysText("write avatar");
      logger::Debug("Write file error:", text);
      return Failure(text);
    }
  }
}

}  // namespace

bool ListAvatarFiles(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  const int dfd = ::dirfd(d);
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names->emplace_back(e->d_name);
    }
    errno = 0;
  }
  const bool ok = errno == 0;
  ::closedir(d);
  if (!ok) {
    names->clear();
    return false;
  }
  std::sort(names->begin(), names->end());  // std::string compares bytes as unsigned
  return true;
}

bool FindAvatar(const std::string& dir, const std::string& uid, std::string* name) {
  std::vector<std::string> names;
  if (!ListAvatarFiles(dir, &names)) return false;
  const std::string prefix = uid + "_";
  for (std::string& n : names) {
    if (n.starts_with(prefix)) {
      *name = std::move(n);
      return true;
    }
  }
  return false;
}

model::Error PictureName(std::string_view field, std::string* name) {
  std::string slashed(field);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string checked;
  // The same checks as any name crossing into a disk path: no control bytes, valid UTF-8.
  if (utils::to_virtual(slashed, &checked)) {
    return model::Error(model::kCodeParam, model::InvalidParamText("name"));
  }
  const size_t slash = slashed.rfind('/');
  *name = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
  return {};
}

std::string AttachmentDisposition(std::string_view name) {
  std::string out = "attachment; filename=\"";
  for (char ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) continue;
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

model::Error SaveAvatar(http::FormFileReader& in, const std::string& dir,
                        const std::string& tmp_dir, const std::string& uid,
                        const std::string& file_name, std::string* path) {
  common::files::PartFile tmp(tmp_dir + "/.avatar-XXXXXX", {.mode = 0640, .ignore_umask = true});
  if (tmp.Create() != 0) {
    logger::Error("Open tmp file error:", SysText("create"));
    return Failure(model::kMsgOpenTmpFile);
  }
  if (model::Error err = CopyContent(in, tmp.fd())) return err;
  if (tmp.Close() != 0) {
    const std::string text = SysText("write avatar");
    logger::Debug("Write file error:", text);
    return Failure(text);
  }
  std::string old;
  const bool had_old = FindAvatar(dir, uid, &old);
  const std::string dest = dir + "/" + file_name;
  if (tmp.Commit(dest, common::files::Replace::kYes) != 0) {
    const std::string text = SysText("rename avatar");
    logger::Error("Write file error:", text);
    return Failure(text);
  }
  if (had_old && old != file_name && ::unlink((dir + "/" + old).c_str()) != 0) {
    logger::Warn("Remove old avatar error:", SysText(old.c_str()));
  }
  *path = dest;
  return {};
}

void RouterSetAvatarAPI(http::Context& c) {
  // Refused before a byte of the picture is read: the length says it is too large, or the
  // work folder has no room for it (a body without a length may bring up to the limit).
  const int64_t declared = c.ContentLength();
  if (declared > static_cast<int64_t>(kMaxAvatarBytes + kFormAllowance)) return RefuseTooLarge(c);
  const uint64_t coming =
      declared >= 0 ? std::min<uint64_t>(declared, kMaxAvatarBytes) : kMaxAvatarBytes;
  // The form spills the picture into the work folder, and the copy of it goes there too.
  if (!utils::HasRoomFor(conf::GetCacheConf().Workdir, 2 * coming)) {
    logger::Error("Avatar refused:", model::kMsgDiskFull);
    c.CloseConnection();
    model::ReplyError(c, model::Error(model::kCodeDiskFull, model::kMsgDiskFull), 400);
    return;
  }
  // Without a readable form there is no session field either; the form's failure is the answer.
  // Little of it stays in memory: a picture goes to a spill file past its first MiB. The limit
  // holds for the whole body, however many parts it is cut into; other file parts are dropped.
  http::MultipartLimits limits;
  limits.max_memory = http::kStreamPiece;
  limits.max_file = kMaxAvatarBytes;
  limits.max_body = kMaxAvatarBytes + kFormAllowance;
  limits.keep_files = {"file"};
  limits.member = api::MemberOf;
  if (const http::BodyError be = c.ParseForm(limits); be != http::BodyError::kNone) {
    if (be == http::BodyError::kTooLarge) return RefuseTooLarge(c);
    if (be == http::BodyError::kBusy) return;  // answered by the server
    logger::Error("Parse form file error:", http::BodyErrorText(be));
    ReplyFailed(c, model::kMsgParseFormFile);
    return;
  }
  const auto user = api::ParseSession(c.PostForm("session"), &c);
  if (!user) return;
  const http::FormFile* file = c.GetFormFile("file");
  std::unique_ptr<http::FormFileReader> reader = file ? file->Open() : nullptr;
  if (!reader) {
    logger::Error("Parse form file error:", file ? "cannot open the part" : "no file part");
    ReplyFailed(c, model::kMsgParseFormFile);
    return;
  }
  std::string picture;
  if (model::Error err = PictureName(c.PostForm("name"), &picture)) {
    model::ReplyError(c, err, 400);
    return;
  }
  const std::string file_name = user->UserID + "_" + utils::RandomString(8) + "_" + picture;
  const std::string dir = conf::GetCacheConf().AvatarDir;
  std::string wire;
  // A user id that could leave the folder or cannot be written on the wire is refused.
  if (user->UserID.empty() || user->UserID.find('/') != std::string::npos ||
      utils::to_virtual(utils::JoinPath(dir, file_name), &wire)) {
    logger::Error("Open tmp file error:", "invalid avatar file name");
    ReplyFailed(c, model::kMsgOpenTmpFile);
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0750) != 0) {
    logger::Error("Create avatar dir error:", ec ? ec.message() : SysText("chmod"));
    ReplyFailed(c, model::kMsgCreateAvatarDir);
    return;
  }
  // The parent holds the folder, so a rename from there never crosses file systems.
  const std::string tmp_dir = std::filesystem::path(dir).parent_path().string();
  std::string path;
  if (model::Error err = SaveAvatar(*reader, dir, tmp_dir, user->UserID, file_name, &path)) {
    model::ReplyError(c, err, 400);
    return;
  }
  service::event::Publish(service::event::AvatarEvent(user->UserID, wire));
  model::ReplyData(c, nlohmann::ordered_json::object());
}

void RouterGetAvatarAPI(http::Context& c) {
  std::string token = c.Query("session");
  if (token.empty()) (void)c.Cookie("session", &token);
  const auto user = api::ParseSession(token, &c);
  if (!user) return;
  std::string uid = c.Query("uid");
  if (uid.empty()) uid = user->UserID;
  const std::string dir = conf::GetCacheConf().AvatarDir;
  std::string name;
  // Only names read from the folder are served, so no "uid" can reach outside it.
  if (!FindAvatar(dir, uid, &name)) {
    model::ReplyError(c, model::Error(model::kCodeNoAvatar, model::kMsgAvatarNotSet), 400);
    return;
  }
  c.SetHeader("Content-Disposition", AttachmentDisposition(name));
  c.File(dir + "/" + name);
}

void BindAvatarAPIs(http::ApiHandlers* handlers) {
  handlers->RouterSetAvatarAPI = RouterSetAvatarAPI;
  handlers->RouterGetAvatarAPI = RouterGetAvatarAPI;
}

}  // namespace api::user
