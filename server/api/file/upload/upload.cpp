#include "server/api/file/upload/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/files/files.h"
#include "server/api/file/manage.h"
#include "server/api/file/upload/archive.h"
#include "server/api/file/upload/part_writer.h"
#include "server/api/file/upload/spill_gate.h"
#include "server/api/file/upload/upload_list.h"
#include "server/api/file/upload/upload_rules.h"
#include "server/api/file/upload/upload_store.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/http/form.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/http_request.h"
#include "server/model/http_response.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The media fields the client sends with a first request, and their keys in Params.
// Form field, then its key in Params.
constexpr const char* kMediaFields[][2] = {{"thumb", "thumb"},   {"cttime", "cttime"},
                                           {"uptime", "uptime"}, {"duration", "duration"},
                                           {"md5", "md5"},       {"audioName", "audioName"},
                                           {"artist", "artist"}, {"album_name", "albumName"}};

std::string ParamsText(const model::FileUpload& u) {
  model::FileUpload copy;
  copy.Params = u.Params;
  ParamToJSON(&copy);
  return copy.ParamJSON;
}

// Where a file part that arrives before the fields it needs waits: under the backup root, beside
// the uploads' temporary files. "" (the server's temporary folder) while no root is set.
std::string SpillParent() {
  const std::string root = conf::BackupRoot();
  std::string disk;
  if (root.empty() || utils::to_disk(model::PathJoin({root, "uploadcache"}), &disk)) return "";
  return common::files::MakeDirs(disk) == 0 ? disk : "";
}

// The peer's address without its port: the address a client cannot choose by a header.
std::string PeerHost(const http::Context& c) {
  std::string host = c.RemoteAddr().substr(0, c.RemoteAddr().rfind(':'));
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

// One request to POST file/upload.
class UploadRequest final : public http::FormStreamHandler, public http::FormFileSink {
 public:
  UploadRequest(http::Context& c, UploadList& list, SpillGate& spills,
                const DiskSpaceQuery& disk_space, service::system::FileSystem& files)
      : c_(c),
        list_(list),
        spills_(spills, PeerHost(c),
                [&list](const http::Form& form) {
                  const std::string pid = form.Value("pid");
                  return api::NamesMember(form) || (!pid.empty() && list.Find(pid));
                }),
        disk_space_(disk_space),
        files_(files) {}
  ~UploadRequest() override {
    if (fd_ >= 0) ::close(fd_);
    if (tmp_unclaimed_) RemoveTmp();
    // The spill files go before their room is given back (by spills_, after this).
    for (http::FormFile& f : form_.files) {
      if (!f.path.empty()) ::unlink(f.path.c_str());
      f.path.clear();
    }
  }
  UploadRequest(const UploadRequest&) = delete;
  UploadRequest& operator=(const UploadRequest&) = delete;

  void Run();

 private:
  http::FormFileSink* OnFile(const http::Form& form, const http::FormFile& file) override;
  bool OnSpill(const http::Form& form, size_t bytes) override;
  std::string Member(const http::Form& form) override { return api::MemberOf(form); }
  // Streamed content; false stops the body once answered or after a write error.
  bool Write(const char* data, size_t n) override { return writer_ && writer_->Write(data, n); }

  model::Error QueryDiskSpace(const std::string& path, uint64_t* total, uint64_t* avail) const;
  bool Ready(const http::Form& form) const;
  bool Prepare(const http::Form& form);
  bool NewUploadTask(const http::Form& form);
  void ApplyOptionalFields(const http::Form& form);
  bool OpenTmpFile();
  void CopyKeptFile(const http::FormFile& file);
  void Conclude();
  void Complete();
  model::Error Unpack(const model::FileUpload& u);
  void RemoveTmp();

  bool Fail(int32_t code, std::string msg) { return Fail(model::Error(code, std::move(msg))); }
  bool Fail(const model::Error& err) {
    model::ReplyError(c_, err, 400);
    answered_ = true;
    return false;
  }
  void Answer() {
    model::ReplyData(c_, entry_->record.ToJSON());
    answered_ = true;
  }

  http::Context& c_;
  UploadList& list_;
  // A file part kept before its fields: spilled for a known session or pid, or anonymously
  // within the gate's bounds.
  SpillClaim spills_;
  const DiskSpaceQuery& disk_space_;
  service::system::FileSystem& files_;
  http::Form form_;
  std::shared_ptr<const model::User> user_;
  UploadPtr entry_;
  std::unique_lock<std::mutex> busy_;  // held on entry_ while this request works on it
  bool first_ = false;
  bool prepared_ = false;
  bool answered_ = false;
  int64_t offset_ = 0;
  int fd_ = -1;
  // A first request's temporary file that no listed upload holds yet: removed when the request
  // ends without placing or listing it, whatever stopped it (a full disk, a cut body, a refusal).
  bool tmp_unclaimed_ = false;
  std::unique_ptr<PartWriter> writer_;
};

bool UploadRequest::OnSpill(const http::Form& form, size_t bytes) {
  if (answered_) return false;
  if (!spills_.OnSpill(form, bytes))
    return Fail(model::kCodeSession, model::InvalidSessionText(form.Value("session")));
  return true;
}

void UploadRequest::Run() {
  const http::BodyError body = http::ReadFormStream(c_, this, &form_, SpillParent());
  if (answered_) return;
  if (!writer_) {
    // Fields of a form that cannot be read are not to be trusted: say what is wrong with it.
    if (const std::string why = FormErrorText(body, http::MultipartLimits()); !why.empty()) {
      logger::Error("Parse form file error:", http::BodyErrorText(body));
      c_.CloseConnection();
      Fail(model::kCodeFailed, why);
      return;
    }
    // The file part was kept (it came before its fields) or never came.
    if (!prepared_ && !Prepare(form_)) return;
    const http::FormFile* file = nullptr;
    for (const http::FormFile& f : form_.files)
      if (f.field == "file" && !f.streamed && !file) file = &f;
    if (!file) {
      logger::Error("Parse form file error:",
                    body == http::BodyError::kNone ? "no file field" : http::BodyErrorText(body));
      Fail(model::kCodeFailed, model::kMsgParseFormFile);
      return;
    }
    if (!OpenTmpFile()) return;
    CopyKeptFile(*file);
  }
  // A part cut off by the body's end still counts up to where it broke.
  if (body != http::BodyError::kNone) logger::Debug("Read file error:", http::BodyErrorText(body));
  if (!writer_->Finish()) {
    Fail(writer_->error());
    return;
  }
  if (first_) ApplyOptionalFields(form_);
  Conclude();
}

http::FormFileSink* UploadRequest::OnFile(const http::Form& form, const http::FormFile& file) {
  if (answered_) return this;  // refuses the content: the answer is given
  if (writer_ || file.field != "file" || !Ready(form)) return nullptr;
  if (!Prepare(form) || !OpenTmpFile()) return this;
  return this;
}

model::Error UploadRequest::QueryDiskSpace(const std::string& path, uint64_t* total,
                                           uint64_t* avail) const {
  if (disk_space_) return disk_space_(path, total, avail);
  uint64_t free = 0;
  return utils::GetDiskSpace(path, total, avail, &free);
}

// Whether the fields a part needs have come before it.
bool UploadRequest::Ready(const http::Form& form) const {
  if (!form.Value("pid").empty()) return form.values.contains("offset");
  for (const char* name : {"session", "name", "size", "todir"})
    if (!form.values.contains(name)) return false;
  return true;
}

// Finds or makes the record and checks the part's offset; false when it has answered.
bool UploadRequest::Prepare(const http::Form& form) {
  prepared_ = true;
  const std::string pid = form.Value("pid");
  if (!pid.empty()) {
    entry_ = list_.Find(pid);
    if (entry_) {
      busy_ = std::unique_lock(entry_->busy);
      if (!list_.IsListed(entry_)) entry_ = nullptr;  // finished or swept while this part waited
    }
    if (!entry_) {
      logger::Warn("Invalid upload pid: %s", pid);
      return Fail(model::kCodeInvalidUpload, model::kMsgInvalidUpload);
    }
    entry_->record.UpdateAt = Now();
  } else {
    if (!NewUploadTask(form)) return false;
    first_ = true;
    logger::Debug("### New upload task[%d]: %s", static_cast<int64_t>(list_.Count()),
                  entry_->record.String());
    logger::Debug("### Upload params:", ParamsText(entry_->record));
  }
  model::FileUpload& u = entry_->record;
  logger::Debug("Upload file info:", u.String());
  int64_t held = -1;  // what a later request finds in the temporary file
  if (first_) {
    // The folder as the checks saw it: a link put on the way later is never followed.
    if (model::Error err = MakeUploadDir(u, &entry_->real_dir)) return Fail(err);
    if (u.Size == 0) {
      ApplyOptionalFields(form);
      if (model::Error err = StoreEmptyFile(&u, entry_->real_dir)) return Fail(err);
      Answer();
      return false;
    }
    offset_ = 0;
  } else {
    if (!ParseInt64(form.Value("offset"), &offset_)) offset_ = 0;
    std::string tmp;
    struct stat st;
    if (utils::to_disk(u.TmpPath, &tmp) || ::lstat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      logger::Error("Upload tmp file not found:", u.String());
      return Fail(model::kCodeTmpFileGone, model::kMsgTmpFileGone);
    }
    u.Length = st.st_size;
    held = st.st_size;
  }
  if (offset_ > u.Length) {
    logger::Error("Upload offset(%d) bigger than uploaded length(%d)", offset_, u.Length);
    return Fail(model::kCodeOffsetBeyondReceived, model::kMsgOffsetBeyond);
  }
  if (offset_ >= u.Size) {
    logger::Error("Upload offset(%d) bigger than file size(%d)", offset_, u.Size);
    return Fail(model::kCodeOffsetBeyondSize, model::kMsgOffsetBeyond);
  }
  // The safebox layout is encrypted in whole pieces: a part must begin on one.
  if (IsSafebox(u) && offset_ % kSafeboxPiece != 0)
    return Fail(model::kCodeParam, model::InvalidParamText("offset"));
  // Every byte came before a kill cut the completion short (parts are written in order, and a
  // safebox file only reaches its size with its last piece): the upload completes with what the
  // temporary file holds, whether the client sends its last part again or only asks.
  if (held >= u.Size) {
    u.Length = u.Size;
    Complete();
    return false;
  }
  u.Length = offset_;
  return true;
}

// The checks and the record of a first request; false when it has answered.
bool UploadRequest::NewUploadTask(const http::Form& form) {
  const std::string session = form.Value("session");
  user_ = sessions::CheckSession(session).user;
  if (!user_) return Fail(model::kCodeSession, model::InvalidSessionText(session));
  const std::string root = conf::BackupRoot();
  if (root.empty()) return Fail(model::kCodeNotFound, model::kMsgBackupNotFound);
  const std::string name = form.Value("name");
  if (!ValidUploadName(name)) return Fail(model::kCodeParam, model::InvalidParamText("name"));
  if (ReservedName(name)) return Fail(model::kCodeParam, model::ReservedNameText("name"));
  int64_t size = 0;
  if (!ParseInt64(form.Value("size"), &size) || size < 0)
    return Fail(model::kCodeParam, model::InvalidParamText("size"));
  std::string root_disk;
  uint64_t total = 0, avail = 0;
  // A query that fails leaves the upload unchecked.
  if (utils::to_disk(root, &root_disk).ok() && QueryDiskSpace(root_disk, &total, &avail).ok() &&
      !EnoughSpace(total, avail, size))
    return Fail(model::kCodeDiskFull, model::kMsgDiskFull);
  const std::string dir = model::FormatDirPath(model::CleanPath(form.Value("todir")));
  const model::PathAccess access = model::CheckPathAccess(conf::CurrentPaths(), *user_, dir);
  if (!access.ok) return Fail(model::kCodePermission, model::kMsgPermissionDenied);
  if (MakesPartName(access.path)) return Fail(model::kCodeParam, model::ReservedNameText("todir"));
  if (InServerFolder(access.path)) return Fail(model::kCodeParam, model::ServerFolderText("todir"));

  entry_ = std::make_shared<UploadEntry>();
  model::FileUpload& u = entry_->record;
  u.UserID = user_->UserID;
  u.Name = name;
  u.Size = size;
  u.Dir = dir;
  u.FileArea = access.area.Int();
  u.AbsDir = access.path;
  u.Client = user_->LoginClient;
  ApplyOptionalFields(form);
  const int64_t now = Now();
  u.PID = UploadPID(session, now, u.AbsDir, name);
  u.TmpName = u.PID + ".tmpdata";
  const std::string cache = model::UserUploadCacheDir(conf::BackupRoot(), u.UserID);
  std::string cache_disk;
  if (cache.empty() || utils::to_disk(cache, &cache_disk) ||
      common::files::MakeDirs(cache_disk) != 0) {
    logger::Error("Create upload tmp dir error");
    entry_ = nullptr;
    return Fail(model::kCodeFailed, model::kMsgCreateTmpDir);
  }
  u.TmpPath = model::PathJoin({cache, u.TmpName});
  u.Length = 0;
  u.EndAt = 0;
  u.CreateAt = u.UpdateAt = now;
  return true;
}

// The fields of a first request that its part does not need. They are read again once the
// whole body has come, so that they may follow the file part.
void UploadRequest::ApplyOptionalFields(const http::Form& form) {
  model::FileUpload& u = entry_->record;
  u.Compress = form.Value("compress");
  if (u.Compress.empty()) u.Compress = "file";
  u.Overwrite = form.Value("overwrite");
  u.UUID = form.Value("uuid");
  if (u.UUID.empty()) u.UUID = user_->UUID;
  if (u.UUID.empty()) u.UUID = model::FileUUID(u.Dir);
  u.Action = form.Value("action");
  if (u.Action.empty()) u.Action = "upload";
  u.Params.clear();
  for (const auto& [field, key] : kMediaFields) u.Params[key] = form.Value(field);
}

bool UploadRequest::OpenTmpFile() {
  const model::FileUpload& u = entry_->record;
  std::string tmp;
  if (utils::to_disk(u.TmpPath, &tmp).ok()) {
    // A first request makes its temporary file anew: one device starting two uploads of one name
    // into one folder within a second gets one pid for both, and the later start is refused
    // rather than writing into, or removing, the other's file.
    fd_ = ::open(tmp.c_str(), (first_ ? O_CREAT | O_EXCL : 0) | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                 0640);
  }
  tmp_unclaimed_ = first_ && fd_ >= 0;
  if (fd_ < 0) {
    logger::Error("Open tmp file error:", std::string(std::strerror(errno)));
    return Fail(model::kCodeFailed, first_ ? model::kMsgOpenTmpFile : model::kMsgSeekTmpFile);
  }
  if (::lseek(fd_, offset_, SEEK_SET) < 0) {
    logger::Error("Seek tmp file error:", std::string(std::strerror(errno)));
    return Fail(model::kCodeFailed, model::kMsgSeekTmpFile);
  }
  // In a safebox the key is the one of the safebox's device, which every reader uses.
  writer_ = std::make_unique<PartWriter>(fd_, offset_, u.Size,
                                         IsSafebox(u) ? model::FileUUID(u.Dir) : std::string());
  return true;
}

void UploadRequest::CopyKeptFile(const http::FormFile& file) {
  const std::unique_ptr<http::FormFileReader> reader = file.Open();
  if (!reader) {
    logger::Debug("Read file error:", std::string(std::strerror(errno)));
    return;
  }
  std::unique_ptr<char[]> buf(new char[http::kStreamPiece]);
  for (;;) {
    size_t n = 0;
    if (!reader->Read(buf.get(), http::kStreamPiece, &n)) {
      logger::Debug("Read file error:", std::string(std::strerror(errno)));
      return;
    }
    if (n == 0 || !writer_->Write(buf.get(), n)) return;
  }
}

void UploadRequest::Conclude() {
  model::FileUpload& u = entry_->record;
  logger::Info("Upload block size:", writer_->written());
  u.Length += writer_->written();
  if (u.Length >= u.Size) return Complete();
  if (first_) {
    if (model::Error err = InsertUploadDB(&u)) logger::Warn("Insert upload info to db error:", err);
    list_.Push(entry_);
    tmp_unclaimed_ = false;
  } else if (model::Error err = UpdateUploadDB(&u)) {
    logger::Warn("Update upload info to db error:", err);
  }
  Answer();
}

void UploadRequest::Complete() {
  model::FileUpload& u = entry_->record;
  ::close(fd_);
  fd_ = -1;
  const bool archive = !IsSafebox(u) && (u.Compress == "tar" || u.Compress == "zip");
  model::Error err;
  // Reloaded after a restart: the folder is checked again as it stands now.
  if (entry_->real_dir.empty()) err = RecheckUploadDir(u, &entry_->real_dir);
  if (!err) err = archive ? Unpack(u) : PlaceUpload(&u, files_, entry_->real_dir);
  if (err) {
    if (!archive) {
      // Every byte came and the file could not take its place: asking again finds it complete
      // (-42013), so what it holds would stay behind for nothing.
      RemoveTmp();
      tmp_unclaimed_ = false;
      if (u.ID != 0) {
        if (model::Error db_err = DeleteUploadDB(u))
          logger::Warn("Delete upload file db error:", db_err);
      }
      list_.Remove(entry_);
      Fail(err);
      return;
    }
    // The upload stays receiving, so that the client may ask again.
    if (first_) {
      if (model::Error db_err = InsertUploadDB(&u))
        logger::Warn("Insert upload info to db error:", db_err);
      list_.Push(entry_);
      tmp_unclaimed_ = false;
    }
    Fail(err);
    return;
  }
  tmp_unclaimed_ = false;  // placed or unpacked
  u.EndAt = Now();
  logger::Info("Upload file complete:", u.String());
  if (u.ID != 0) {
    if (model::Error err = DeleteUploadDB(u)) logger::Warn("Delete upload file db error:", err);
  }
  list_.Remove(entry_);
  list_.CleanRecords(Now());
  Answer();
}

model::Error UploadRequest::Unpack(const model::FileUpload& u) {
  const bool tar = u.Compress == "tar";
  std::string tmp;
  bool readable = false;
  if (utils::to_disk(u.TmpPath, &tmp).ok()) {
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    readable = fd >= 0;
    if (readable) ::close(fd);
  }
  UnpackOptions options;
  options.disk_space = disk_space_;
  options.real_dir = entry_->real_dir;
  const model::Error err = tar ? DecompressTarFile(u, options) : DecompressZipFile(u, options);
  // An archive that could be read is gone after unpacking, whatever came of it.
  if (readable) ::unlink(tmp.c_str());
  if (!err) return {};
  logger::Error(tar ? "Decompress tar file error:" : "Decompress zip file error:", err);
  // The reserve answers as it does for the upload itself.
  if (err.code() == model::kCodeDiskFull) return err;
  return model::Error(model::kCodeFailed,
                      tar ? model::kMsgDecompressTar : model::kMsgDecompressZip);
}

void UploadRequest::RemoveTmp() {
  std::string tmp;
  if (entry_ && utils::to_disk(entry_->record.TmpPath, &tmp).ok()) ::unlink(tmp.c_str());
}

}  // namespace

FileUploads::FileUploads(UploadOptions options)
    : options_(std::move(options)),
      spills_(options_.spill_per_address, options_.spill_total_bytes) {}

void FileUploads::Serve(http::Context& c) {
  service::system::FileSystem& files =
      options_.files != nullptr ? *options_.files : service::system::DefaultFileSystem();
  UploadRequest request(c, list_, spills_, options_.disk_space, files);
  request.Run();
}

std::unique_ptr<http::SpillRule> FileUploads::FormSpillRule(const http::Context& c) {
  return std::make_unique<SpillClaim>(spills_, PeerHost(c), api::NamesMember);
}

}  // namespace api::file
