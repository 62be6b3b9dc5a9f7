#include "server/api/file/upload/upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/testing.h"
#include "server/api/file/area_lock.h"
#include "server/api/file/file_testing.h"
#include "server/api/file/safebox/safebox_test_util.h"
#include "server/api/file/upload/part_writer.h"
#include "server/api/file/upload/upload_list.h"
#include "server/api/file/upload/upload_rules.h"
#include "server/api/file/upload/upload_store.h"
#include "server/api/file/upload/upload_thumb.h"
#include "server/http/testing.h"
#include "server/lib/db/db_testing.h"
#include "server/service/system/system_testing.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Pattern;
using testing::ReadFile;

constexpr char kBoundary[] = "upload-test-boundary";
constexpr int64_t kMiB = 1 << 20;

struct Part {
  std::string name;
  std::string value;
  bool file = false;
};

// A multipart body; `cut` leaves the last part without its end, as a body that broke off.
std::string Body(const std::vector<Part>& parts, bool cut = false) {
  std::string b;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name +
         "\"" + (p.file ? "; filename=\"blob\"" : "") + "\r\n\r\n" + p.value;
    if (!(cut && i + 1 == parts.size())) b += "\r\n";
  }
  if (!cut) b += std::string("--") + kBoundary + "--\r\n";
  return b;
}

struct Answer {
  int status = 0;
  json body;
  int32_t code() const { return body.value("/error/code"_json_pointer, 0); }
  std::string msg() const { return body.value("/error/msg"_json_pointer, std::string()); }
  json data() const { return body.contains("data") ? body["data"] : json::object(); }
};

class UploadTest : public testing::FileServer {
 protected:
  void SetUp() override {
    FileServer::SetUp();
    Restart();
  }
  void TearDown() override {
    uploads_.reset();
    FileServer::TearDown();
  }

  // A fresh server's uploads, which load nothing by themselves. The machine's own disk may be
  // nearly full: the tests choose what the query says.
  void Restart(UploadOptions options = {}) {
    if (!options.disk_space) options.disk_space = HalfFree;
    uploads_ = std::make_unique<FileUploads>(std::move(options));
  }
  UploadList& list() { return uploads_->list(); }

  static model::Error HalfFree(const std::string&, uint64_t* total, uint64_t* available) {
    *total = uint64_t{1000} << 30;
    *available = uint64_t{500} << 30;
    return {};
  }
  static model::Error FifteenPercentFree(const std::string&, uint64_t* total, uint64_t* available) {
    *total = uint64_t{1000} << 30;
    *available = uint64_t{150} << 30;
    return {};
  }

  Answer Post(const std::string& body, bool thumb = false) {
    http::TestRequest r;
    r.target = thumb ? "/quorrelapi/v1/file/uploadthumb" : "/quorrelapi/v1/file/upload";
    r.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}};
    r.body = body;
    http::TestContext t(r);
    if (thumb) {
      RouterUploadThumbAPI(t.ctx());
    } else {
      uploads_->Serve(t.ctx());
    }
    Answer a;
    a.status = t->ResponseStatus();
    a.body = json::parse(t->ResponseBody(), nullptr, false);
    return a;
  }

  // The fields of a first request, the file part last.
  static std::vector<Part> First(const std::string& todir, const std::string& name, int64_t size,
                                 const std::string& data, std::vector<Part> extra = {},
                                 const std::string& token = testing::kTokenF) {
    std::vector<Part> parts = {
        {"session", token}, {"name", name}, {"size", std::to_string(size)}, {"todir", todir}};
    parts.insert(parts.end(), extra.begin(), extra.end());
    parts.push_back({"file", data, true});
    return parts;
  }
  static std::vector<Part> Later(const std::string& pid, int64_t offset, const std::string& data) {
    return {{"pid", pid}, {"offset", std::to_string(offset)}, {"file", data, true}};
  }

  std::string TmpFile(const std::string& pid) const {
    return RootDisk("uploadcache/F/" + pid + ".tmpdata");
  }
  std::string StoredRows() { return Shell(BackupDB(), "SELECT pid, len FROM tb_upload_files;"); }

  std::unique_ptr<FileUploads> uploads_;
};

TEST_F(UploadTest, ThreePartsStoreTheFileAndLeaveNoRecord) {
  const std::string data = Pattern(2 * kMiB + kMiB / 2, 7);
  Answer a = Post(Body(First("backup\\u1\\备份\\", "x.bin", data.size(), data.substr(0, kMiB),
                             {{"cttime", "1600000000"}, {"md5", "abc"}, {"album_name", "Al"}})));
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string pid = a.data()["pid"];
  EXPECT_EQ(a.data()["len"], kMiB);
  EXPECT_EQ(a.data()["end_at"], 0);
  EXPECT_EQ(a.data()["dir"], "backup\\u1\\备份\\");
  EXPECT_EQ(a.data()["params"]["albumName"], "Al");
  EXPECT_EQ(a.data()["params"]["cttime"], "1600000000");
  for (const char* hidden : {"overwrite", "tmp_path", "abs_dir", "area"})
    EXPECT_FALSE(a.data().contains(hidden)) << hidden;
  EXPECT_EQ(StoredRows(), pid + "|1048576\n");

  a = Post(Body(Later(pid, kMiB, data.substr(kMiB, kMiB))));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["len"], 2 * kMiB);
  EXPECT_EQ(StoredRows(), pid + "|2097152\n");

  a = Post(Body(Later(pid, 2 * kMiB, data.substr(2 * kMiB))));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["len"], static_cast<int64_t>(data.size()));
  EXPECT_GT(a.data()["end_at"].get<int64_t>(), 0);
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/备份/x.bin")), data);
  EXPECT_EQ(StoredRows(), "");
  EXPECT_EQ(list().Count(), 0u);
  EXPECT_FALSE(fs::exists(TmpFile(pid)));
}

TEST_F(UploadTest, FirstRequestRefusals) {
  struct Case {
    std::vector<Part> parts;
    int32_t code;
    std::string msg;
  } cases[] = {
      {First("backup\\u1\\", "a.txt", 3, "abc", {}, ""), -40001, "Invalid session ''"},
      {First("backup\\u1\\", "a.txt", 3, "abc", {}, "T-nobody"), -40001,
       "Invalid session 'T-nobody'"},
      {First("backup\\u1\\", "a/b", 3, "abc"), -40002, "Invalid param 'name'"},
      {First("backup\\u1\\", "..", 3, "abc"), -40002, "Invalid param 'name'"},
      {First("backup\\u1\\", "a\rb", 3, "abc"), -40002, "Invalid param 'name'"},
      {First("backup\\u1\\", "a\\b", 3, "abc"), -40002, "Invalid param 'name'"},
      {First("backup\\u1\\", "", 3, "abc"), -40002, "Invalid param 'name'"},
      {{{"session", testing::kTokenF}, {"name", "a"}, {"size", "-1"}, {"todir", "backup\\u1\\"}},
       -40002,
       "Invalid param 'size'"},
      {{{"session", testing::kTokenF}, {"name", "a"}, {"size", "x"}, {"todir", "backup\\u1\\"}},
       -40002,
       "Invalid param 'size'"},
      {First("\\etc\\", "a.txt", 3, "abc"), -40003, "Permission denied"},
      {First("safebox\\u2\\", "a.txt", 3, "abc"), -40003, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    const Answer a = Post(Body(c.parts));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.code(), c.code);
    EXPECT_EQ(a.msg(), c.msg);
  }
  EXPECT_EQ(list().Count(), 0u);
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/a.txt")));

  Restart({.disk_space = FifteenPercentFree});
  Answer a = Post(Body(First("backup\\u1\\", "a.txt", 3, "abc")));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), -42025);
  EXPECT_EQ(a.msg(), "Disk available space not enough");

  conf::SetBackupRoot("");
  a = Post(Body(First("backup\\u1\\", "a.txt", 3, "abc")));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), -40004);
  EXPECT_EQ(a.msg(), "Backup record not found");
}

TEST_F(UploadTest, LaterPartOffsets) {
  const std::string data = Pattern(1000, 3);
  struct Case {
    const char* what;
    int64_t held;     // bytes in the temporary file before the part
    std::string pid;  // "" = the upload's own
    std::string offset;
    int status;
    int32_t code;
    int64_t len;  // expected "len" on success
  } cases[] = {
      {"offset beyond the bytes held", 600, "", "700", 400, -42012, 0},
      {"offset = size, all held", 1000, "", "1000", 400, -42013, 0},
      {"offset = size, not all held", 600, "", "1000", 400, -42012, 0},
      {"offset 0 rewrites from the start", 600, "", "0", 200, 0, 100},
      {"offset not a number counts as 0", 600, "", "abc", 200, 0, 100},
      {"offset inside what is held", 600, "", "300", 200, 0, 400},
      {"unknown pid", 600, "0123", "600", 400, -42010, 0},
      {"temporary file gone", -1, "", "600", 400, -42011, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    const Answer first = Post(Body(First("backup\\u1\\", "o.bin", 1000, data.substr(0, 600))));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string pid = first.data()["pid"];
    if (c.held < 0) fs::remove(TmpFile(pid));
    if (c.held > 600) fs::resize_file(TmpFile(pid), c.held);
    const Answer a = Post(Body({{"pid", c.pid.empty() ? pid : c.pid},
                                {"offset", c.offset},
                                {"file", data.substr(0, 100), true}}));
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 400) {
      EXPECT_EQ(a.code(), c.code);
      const char* msgs[] = {"Offset bigger than file size", "Invalid upload 'pid'",
                            "Tmp file not found"};
      const char* want = c.code == -42010 ? msgs[1] : c.code == -42011 ? msgs[2] : msgs[0];
      EXPECT_EQ(a.msg(), want);
    } else {
      EXPECT_EQ(a.data()["len"], c.len);
    }
    fs::remove(TmpFile(pid));
  }
}

TEST_F(UploadTest, WholeFileInOnePartAndEmptyFileAreNeverRecorded) {
  Answer a = Post(Body(First("backup\\u1\\", "w.txt", 5, "hello")));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_GT(a.data()["end_at"].get<int64_t>(), 0);
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/w.txt")), "hello");

  a = Post(Body({{"session", testing::kTokenF},
                 {"name", "e.txt"},
                 {"size", "0"},
                 {"todir", "backup\\u1\\new\\"}}));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["len"], 0);
  EXPECT_TRUE(fs::is_regular_file(RootDisk("backup/u1/new/e.txt")));
  EXPECT_EQ(fs::file_size(RootDisk("backup/u1/new/e.txt")), 0u);
  EXPECT_EQ(StoredRows(), "");
  EXPECT_EQ(list().Count(), 0u);

  // A part without a file field cannot be taken.
  a = Post(Body({{"session", testing::kTokenF},
                 {"name", "n.txt"},
                 {"size", "4"},
                 {"todir", "backup\\u1\\"}}));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), -40000);
  EXPECT_EQ(a.msg(), "Parse form file error");
}

TEST_F(UploadTest, OverwriteReplacesInPlaceOtherwiseAFreeNameIsTaken) {
  MakeFile(RootDisk("backup/u1/a.jpg"), 3);
  Answer a = Post(Body(First("backup\\u1\\", "a.jpg", 4, "new1", {{"overwrite", "0"}})));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["name"], "a_1.jpg");
  a = Post(Body(First("backup\\u1\\", "a.jpg", 4, "new2")));
  EXPECT_EQ(a.data()["name"], "a_2.jpg");
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/a.jpg")), "xxx");

  a = Post(Body(First("backup\\u1\\", "a.jpg", 4, "new3", {{"overwrite", "1"}})));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["name"], "a.jpg");
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/a.jpg")), "new3");

  // A folder in the way goes; a link in the way is replaced, its target left alone.
  MakeFile(RootDisk("backup/u1/d/inner.txt"), 1);
  a = Post(Body(First("backup\\u1\\", "d", 2, "ok", {{"overwrite", "1"}})));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/d")), "ok");
  MakeFile(RootDisk("outside.txt"), 2);
  fs::create_symlink(RootDisk("outside.txt"), RootDisk("backup/u1/l.txt"));
  a = Post(Body(First("backup\\u1\\", "l.txt", 2, "in", {{"overwrite", "1"}})));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(fs::is_symlink(RootDisk("backup/u1/l.txt")));
  EXPECT_EQ(ReadFile(RootDisk("outside.txt")), "xx");
}

TEST_F(UploadTest, FailedRenameKeepsTheFileItWouldReplace) {
  MakeFile(RootDisk("backup/u1/keep.txt"), 4);
  model::FileUpload u;
  u.Name = "keep.txt";
  u.Overwrite = "1";
  u.Dir = "backup\\u1\\";
  u.AbsDir = Wire(RootDisk("backup/u1"));
  u.TmpPath = Wire(RootDisk("uploadcache/F/missing.tmpdata"));
  const model::Error err = PlaceUpload(&u);
  EXPECT_EQ(err.code(), -40000);
  EXPECT_EQ(err.msg(), "Rename tmp file error");
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/keep.txt")), "xxxx");
}

TEST_F(UploadTest, MoveAcrossFileSystemsCopiesThenRenames) {
  // /dev/shm is a tmpfs, the test folder usually not (on one file system this is a plain rename).
  const std::string from = RootDisk("move-src.bin");
  db::testing::WriteFile(from, "payload");
  const common::testing::TempDir shm("brevane-upload", "/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  const std::string to = shm / "dst.bin";
  db::testing::WriteFile(to, "old");
  ASSERT_TRUE(MoveFile(from, to).ok());
  EXPECT_EQ(ReadFile(to), "payload");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(std::distance(fs::directory_iterator(shm.path()), fs::directory_iterator()), 1);
}

// /dev/shm is a tmpfs; the test folder may be one too, but another.
bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The copy across file systems runs on the copy jobs' seam: whatever fails, the target is the old
// file or the whole new one, the source stays until the copy took its name, and no part is left.
TEST_F(UploadTest, CopyAcrossFileSystemsUnderDiskFaults) {
  using FaultFs = service::system::testing::FaultFs;
  const common::testing::TempDir shm("brevane-upload", "/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  if (SameFileSystem(RootDisk(""), shm.path())) GTEST_SKIP() << "the test folder is on /dev/shm";
  const std::string data = Pattern(3 * kMiB, 5);
  const std::string from = RootDisk("move-src.bin");
  const std::string to = shm / "dst.bin";
  struct Case {
    const char* name;
    std::function<void(FaultFs&)> arm;
    bool ok;
  };
  const Case cases[] = {
      {"short writes through a buffer",
       [](FaultFs& f) {
         f.buffered_only = true;
         f.write_limit = 4096;
       },
       true},
      {"ENOSPC in the kernel copy", [](FaultFs& f) { f.FailFile(FaultFs::kWrite, 1, ENOSPC); },
       false},
      {"ENOSPC through a buffer",
       [](FaultFs& f) {
         f.buffered_only = true;
         f.FailFile(FaultFs::kWrite, 1, ENOSPC);
       },
       false},
      {"unreadable source", [](FaultFs& f) { f.Fail(FaultFs::kRead, "move-src.bin", EIO); }, false},
      {"failed flush", [](FaultFs& f) { f.FailFile(FaultFs::kSync, 1, EIO); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::testing::WriteFile(from, data);
    db::testing::WriteFile(to, "old");
    FaultFs files;
    c.arm(files);
    EXPECT_EQ(MoveFile(from, to, files).ok(), c.ok);
    EXPECT_TRUE(ReadFile(to) == (c.ok ? data : "old"));
    EXPECT_EQ(fs::exists(from), !c.ok);
    EXPECT_EQ(std::distance(fs::directory_iterator(shm.path()), fs::directory_iterator()), 1);
  }

  // A free name is claimed the same way: a failed copy takes none.
  db::testing::WriteFile(from, data);
  fs::remove(to);
  model::FileUpload u;
  u.Name = "dst.bin";
  u.Dir = "backup\\u1\\";
  u.AbsDir = Wire(shm.path());
  u.TmpPath = Wire(from);
  FaultFs files;
  files.FailFile(FaultFs::kWrite, 1, ENOSPC);
  const model::Error err = PlaceUpload(&u, files);
  EXPECT_EQ(err.code(), -40000);
  EXPECT_EQ(err.msg(), "Rename tmp file error");
  EXPECT_TRUE(ReadFile(from) == data);
  EXPECT_TRUE(fs::is_empty(shm.path()));
}

// Across file systems the bytes are copied before the area lock is taken: a copy of gigabytes
// would hold every command of the area (and of areas sharing its lock) until it ends.
TEST_F(UploadTest, CopyAcrossFileSystemsHoldsNoAreaLock) {
  const common::testing::TempDir shm("brevane-upload", "/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  if (SameFileSystem(RootDisk(""), shm.path())) GTEST_SKIP() << "the test folder is on /dev/shm";
  const std::string data = Pattern(3 * kMiB, 7);
  for (const char* overwrite : {"0", "1"}) {
    SCOPED_TRACE(overwrite);
    const std::string from = RootDisk("move-src.bin");
    db::testing::WriteFile(from, data);
    db::testing::WriteFile(shm / "dst.bin", "old");
    model::FileUpload u;
    u.Name = "dst.bin";
    u.Overwrite = overwrite;
    u.Dir = shm.path() + "/";
    u.FileArea = model::kAreaShare.Int();
    u.AbsDir = Wire(shm.path());
    u.TmpPath = Wire(from);
    service::system::testing::FaultFs files;
    files.buffered_only = true;
    std::future<void> other;  // a command of the same area, asked while the bytes are copied
    bool served = false;
    files.OnWrite([&] {
      if (other.valid()) return;
      other = std::async(std::launch::async, [&] { (void)LockArea(model::kAreaShare, u.AbsDir); });
      served = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    ASSERT_TRUE(PlaceUpload(&u, files).ok());
    ASSERT_TRUE(other.valid());
    other.wait();
    EXPECT_TRUE(served) << "the area lock was held while the bytes were copied";
    EXPECT_EQ(ReadFile(shm / u.Name), data);
    EXPECT_EQ(ReadFile(shm / "dst.bin"), std::string(*overwrite == '1' ? data : "old"));
    fs::remove_all(shm.path());
    fs::create_directory(shm.path());
  }
}

TEST_F(UploadTest, FilePartBeforeItsFieldsIsKeptThenStored) {
  const std::string data = Pattern(3 * kMiB, 11);
  std::vector<Part> parts = First("backup\\u1\\", "late.bin", data.size(), data);
  std::rotate(parts.begin(), parts.end() - 1, parts.end());  // the file first
  const Answer a = Post(Body(parts));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/late.bin")), data);
  // The kept part went with the request.
  for (const auto& e : fs::directory_iterator(RootDisk("uploadcache")))
    EXPECT_TRUE(e.is_directory() && e.path().filename() == "F") << e.path();
}

TEST_F(UploadTest, RoomForEarlyPartsIsTheServersOwn) {
  std::vector<Part> parts = First("backup\\u1\\", "late.bin", 3 * kMiB, Pattern(3 * kMiB, 12));
  std::rotate(parts.begin(), parts.end() - 1, parts.end());  // the file before the session
  UploadOptions options;
  options.spill_per_address = 0;
  Restart(options);
  const Answer refused = Post(Body(parts));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.code(), -40001);
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/late.bin")));
  // Another server's bounds are its own.
  options.spill_per_address = 1;
  Restart(options);
  EXPECT_EQ(Post(Body(parts)).status, 200);
}

TEST_F(UploadTest, CutOffBodyCountsWhatArrived) {
  const std::string data = Pattern(1000000, 5);
  Answer a =
      Post(Body(First("backup\\u1\\", "cut.bin", data.size(), data.substr(0, 300000)), true));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["len"], 300000);
  const std::string pid = a.data()["pid"];
  a = Post(Body(Later(pid, 300000, data.substr(300000))));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/cut.bin")), data);

  // Cut off before any file part: nothing to store.
  std::string body = Body(First("backup\\u1\\", "none.bin", 10, "x"));
  a = Post(body.substr(0, body.find("name=\"file\"")));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.msg(), "Parse form file error");
}

// A form that cannot be read is answered with what is wrong with it, by the upload and by the
// thumbnail upload, before any field of it is acted on.
TEST_F(UploadTest, FormsThatCannotBeReadSayWhatIsWrong) {
  const std::string open = std::string("--") + kBoundary + "\r\n";
  const auto field = [&](const std::string& name, const std::string& value) {
    return open + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  const std::string fields = field("session", testing::kTokenF) + field("name", ".tb_a.jpg") +
                             field("size", "3") + field("todir", "backup\\u1\\");
  const std::string file = open +
                           "Content-Disposition: form-data; name=\"file\"; filename=\"b\"\r\n"
                           "\r\nabc\r\n--" +
                           kBoundary + "--\r\n";
  std::string many = fields;
  for (int i = 0; i < 997; ++i) many += field("x" + std::to_string(i), "1");
  const std::string big_header = open + "Content-Disposition: form-data; name=\"pad\"\r\nX-Pad: " +
                                 std::string(9 * 1024, 'p') + "\r\n\r\n1\r\n";
  const std::string long_name = field(std::string(64 * 1024, 'n'), "1");
  const std::string bad_line = std::string("--") + kBoundary + "  junk\r\n\r\n";
  const struct {
    const char* what;
    std::string body;
    std::string msg;
  } cases[] = {
      {"1,001 parts", many + file, "Too many form parts: more than 1000"},
      {"a part header of 9 KiB", fields + big_header + file,
       "Form part header too large: more than 8192 bytes"},
      {"a part name of 64 KiB", fields + long_name + file,
       "Form part header too large: more than 8192 bytes"},
      {"a broken boundary line", fields + bad_line + file,
       "Malformed form: a boundary line is broken"},
  };
  for (const auto& c : cases) {
    for (const bool thumb : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (thumb ? " (thumbnail)" : " (upload)"));
      const Answer a = Post(c.body, thumb);
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.code(), -40000);
      EXPECT_EQ(a.msg(), c.msg);
    }
  }
  EXPECT_EQ(list().Count(), 0u);
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/.tb_a.jpg")));
  EXPECT_FALSE(fs::exists(RootDisk("thumb/backup/u1/.tb_a.jpg")));
}

// Names of the server's part-file form are the server's alone, and so are its folders: an upload
// neither names a file or a folder so nor writes where the server keeps its own files (the upload
// cache, whose "*.tmpdata" files the next start deletes, the databases, the work folder), not
// even through a link.
TEST_F(UploadTest, NamesAndFoldersOfTheServersOwnAreRefused) {
  const std::string part = utils::PartFileName();
  fs::create_directories(RootDisk("backup/u1/mine/" + part));  // a user's folder from before
  fs::create_directories(RootDisk("uploadcache/A"));
  fs::create_directory_symlink(RootDisk("uploadcache"), tmp_ / "cache");
  const std::string cache = Wire(RootDisk("uploadcache/A")) + "\\";
  const std::string work = Wire(conf::GetCacheConf().Workdir) + "\\";
  const struct {
    std::string todir, name, token, msg;
  } cases[] = {
      {"backup\\u1\\", part, testing::kTokenF,
       "Invalid param 'name': a name of the server's own part-file form"},
      {"safebox\\u1\\", part, testing::kTokenF,
       "Invalid param 'name': a name of the server's own part-file form"},
      // Not of the form itself, but its free name "_1" would be.
      {"backup\\u1\\", ".brevane-.part", testing::kTokenF,
       "Invalid param 'name': a name of the server's own part-file form"},
      {"backup\\u1\\" + part + "\\", "a.txt", testing::kTokenF,
       "Invalid param 'todir': a name of the server's own part-file form"},
      {"backup\\u1\\new\\" + part + "\\x\\", "a.txt", testing::kTokenF,
       "Invalid param 'todir': a name of the server's own part-file form"},
      {cache, "x.tmpdata", testing::kTokenA, "Invalid param 'todir': a folder of the server's own"},
      {cache + "sub\\", "x.tmpdata", testing::kTokenA,
       "Invalid param 'todir': a folder of the server's own"},
      {work, "x.txt", testing::kTokenA, "Invalid param 'todir': a folder of the server's own"},
      {Wire(tmp_ / "cache") + "\\A\\", "x.tmpdata", testing::kTokenA,
       "Invalid param 'todir': a folder of the server's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.todir + c.name);
    const Answer a = Post(Body(First(c.todir, c.name, 3, "abc", {}, c.token)));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.code(), -40002);
    EXPECT_EQ(a.msg(), c.msg);
  }
  EXPECT_EQ(list().Count(), 0u);
  EXPECT_TRUE(fs::is_empty(RootDisk("uploadcache/A")));
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/new")));
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/" + part)));

  // Into a user's folder of that form an upload goes as into any other.
  const Answer a = Post(Body(First("backup\\u1\\mine\\" + part + "\\", "a.txt", 3, "abc")));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/mine/" + part + "/a.txt")), "abc");
}

TEST_F(UploadTest, BytesBeyondSizeAreCut) {
  const Answer a = Post(Body(First("backup\\u1\\", "cap.bin", 10, "0123456789EXTRA")));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["len"], 10);
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/cap.bin")), "0123456789");
}

TEST_F(UploadTest, StoredRecordsReloadAndFinishWithTheirParams) {
  const Answer a = Post(Body(
      First("backup\\u1\\", "r.bin", 6, "abc", {{"cttime", "1600000000"}, {"artist", "ABC"}})));
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string pid = a.data()["pid"];
  Restart();
  uploads_->Load();
  ASSERT_EQ(list().Count(), 1u);
  const UploadPtr e = list().Find(pid);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->record.Params.at("cttime"), "1600000000");
  EXPECT_EQ(e->record.Params.at("artist"), "ABC");
  const Answer done = Post(Body(Later(pid, 3, "def")));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.data()["params"]["cttime"], "1600000000");
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/r.bin")), "abcdef");

  // Another action than "upload" lives in memory only.
  const Answer mem = Post(Body(First("backup\\u1\\", "m.bin", 6, "abc", {{"action", "sync"}})));
  ASSERT_EQ(mem.status, 200) << mem.body;
  EXPECT_EQ(StoredRows(), "");
  Restart();
  uploads_->Load();
  EXPECT_EQ(Post(Body(Later(mem.data()["pid"], 3, "def"))).code(), -42010);
}

TEST_F(UploadTest, ASecondPhotoOfTheLongestNameGetsAFreeNameThatFits) {
  // A phone's photo whose name takes all 255 bytes, uploaded twice: the second took
  // "<name>_1.jpg", 257 bytes, and failed "Rename tmp file error" with its data left behind.
  const std::string name = std::string(251, 'p') + ".jpg";
  for (const char* data : {"first!", "again!"}) {
    const Answer a = Post(Body(First("backup\\u1\\", name, 6, data)));
    ASSERT_EQ(a.status, 200) << a.body;
  }
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/" + name)), "first!");
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/" + std::string(249, 'p') + "_1.jpg")), "again!");
  EXPECT_TRUE(fs::is_empty(RootDisk("uploadcache/F")));
}

TEST_F(UploadTest, AFailedCompletionGoesWithItsDataAndOneAKillCutShortCompletesLater) {
  // The target folder goes before the last part: the completion cannot place the upload.
  const Answer first = Post(Body(First("backup\\u1\\gone\\", "x.bin", 6, "abc")));
  ASSERT_EQ(first.status, 200) << first.body;
  fs::remove_all(RootDisk("backup/u1/gone"));
  const Answer failed = Post(Body(Later(first.data()["pid"], 3, "def")));
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.msg(), "Rename tmp file error");
  EXPECT_EQ(StoredRows(), "");
  EXPECT_TRUE(fs::is_empty(RootDisk("uploadcache/F")));

  // An earlier run's: rows whose files hold every byte (a kill came between the last byte and
  // the completion), a file no row names, and a row still receiving; a file made since this run
  // started stays too.
  const Answer receiving = Post(Body(First("backup\\u1\\", "r.bin", 6, "abc")));
  ASSERT_EQ(receiving.status, 200) << receiving.body;
  const Answer resent = Post(Body(First("backup\\u1\\", "c.bin", 6, "abc")));
  ASSERT_EQ(resent.status, 200) << resent.body;
  const Answer asked = Post(Body(First("backup\\u1\\", "q.bin", 6, "abc")));
  ASSERT_EQ(asked.status, 200) << asked.body;
  const std::string pids[] = {receiving.data()["pid"], resent.data()["pid"], asked.data()["pid"]};
  db::testing::WriteFile(TmpFile(pids[1]), "abcdef");
  db::testing::WriteFile(TmpFile(pids[2]), "abcdeF");
  db::testing::WriteFile(TmpFile("orphan"), "left");
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& f :
       {TmpFile(pids[0]), TmpFile(pids[1]), TmpFile(pids[2]), TmpFile("orphan")})
    fs::last_write_time(f, earlier);
  Restart();
  db::testing::WriteFile(TmpFile("new"), "a first request's, not yet stored");
  uploads_->Load();
  EXPECT_EQ(list().Count(), 3u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(RootDisk("uploadcache/F")))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {"new.tmpdata"};
  for (const std::string& pid : pids) want.push_back(pid + ".tmpdata");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);

  // The client sends its last part again, or asks without one: either completes the upload
  // with the bytes the temporary file holds.
  Answer done = Post(Body(Later(pids[1], 3, "def")));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_GT(done.data()["end_at"].get<int64_t>(), 0);
  EXPECT_EQ(done.data()["len"], 6);
  done = Post(Body({{"pid", pids[2]}, {"offset", "3"}}));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_GT(done.data()["end_at"].get<int64_t>(), 0);
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/c.bin")), "abcdef");
  EXPECT_EQ(ReadFile(RootDisk("backup/u1/q.bin")), "abcdeF");
  EXPECT_EQ(StoredRows(), pids[0] + "|3\n");
  EXPECT_EQ(list().Count(), 1u);
  EXPECT_FALSE(fs::exists(TmpFile(pids[1])));
  EXPECT_FALSE(fs::exists(TmpFile(pids[2])));
}

// Every regular file below `dir` (links not followed), by its path relative to it.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (fs::is_regular_file(fs::symlink_status(e.path())))
      files.push_back(fs::relative(e.path(), dir));
  std::sort(files.begin(), files.end());
  return files;
}

// A local user who can write in the folders swaps a folder on the upload's way for a link to a
// root-only folder between the upload's first part and its last: the completion never follows
// it, fails naming the folder, and writes nothing there nor into the folder moved away.
TEST_F(UploadTest, AFolderSwappedForALinkDuringTheUploadIsNeverFollowed) {
  const std::string secret = RootDisk("secret");
  fs::create_directories(secret + "/b");
  fs::permissions(secret, fs::perms::owner_all);
  struct Case {
    const char* todir;
    const char* swapped;  // below the root, replaced by a link to `secret`
    const char* overwrite;
  };
  const Case cases[] = {
      {"backup\\u1\\sub\\", "backup/u1/sub", "0"},
      {"backup\\u1\\sub\\", "backup/u1/sub", "1"},
      {"backup\\u1\\a\\b\\", "backup/u1/a", "0"},  // a folder above the upload's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.todir) + " overwrite " + c.overwrite);
    const Answer first =
        Post(Body(First(c.todir, "x.bin", 6, "abc", {{"overwrite", c.overwrite}})));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string away = RootDisk(std::string(c.swapped) + "-away");
    fs::rename(RootDisk(c.swapped), away);
    fs::create_symlink(secret, RootDisk(c.swapped));
    const Answer last = Post(Body(Later(first.data()["pid"], 3, "def")));
    EXPECT_EQ(last.status, 400);
    EXPECT_EQ(last.code(), -40000);
    EXPECT_EQ(last.msg(), std::string("Upload folder moved while uploading: ") + c.todir);
    EXPECT_EQ(FilesBelow(secret), std::vector<std::string>{});
    EXPECT_EQ(FilesBelow(away), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(RootDisk("uploadcache/F")));
    EXPECT_EQ(StoredRows(), "");
    fs::remove(RootDisk(c.swapped));
    fs::remove_all(away);
  }
}

// The same through the copy across file systems: the bytes are staged in the folder held at the
// start, and a link put in its place is never written through.
TEST_F(UploadTest, AFolderSwappedForALinkIsNeverFollowedAcrossFileSystems) {
  const common::testing::TempDir shm("brevane-upload", "/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  if (SameFileSystem(RootDisk(""), shm.path())) GTEST_SKIP() << "the test folder is on /dev/shm";
  const std::string secret = shm / "secret";
  fs::create_directories(secret);
  fs::permissions(secret, fs::perms::owner_all);
  fs::create_directories(shm / "sub");
  const std::string data = Pattern(kMiB, 3);
  const std::string from = RootDisk("move-src.bin");
  for (const char* overwrite : {"0", "1"}) {
    SCOPED_TRACE(overwrite);
    db::testing::WriteFile(from, data);
    model::FileUpload u;
    u.Name = "x.bin";
    u.Overwrite = overwrite;
    u.Dir = "backup\\u1\\sub\\";
    u.AbsDir = Wire(shm / "sub");
    u.TmpPath = Wire(from);
    const std::string real = ResolveUploadDir(u);
    ASSERT_FALSE(real.empty());
    fs::rename(shm / "sub", shm / "sub-away");
    fs::create_symlink(secret, shm / "sub");
    const model::Error err = PlaceUpload(&u, service::system::DefaultFileSystem(), real);
    EXPECT_EQ(err.msg(), std::string(kMsgUploadFolderMoved) + ": " + u.Dir);
    EXPECT_TRUE(fs::is_empty(secret));
    EXPECT_TRUE(fs::is_empty(shm / "sub-away"));
    EXPECT_TRUE(ReadFile(from) == data);  // the upload's bytes are not lost to the refusal
    fs::remove(shm / "sub");
    fs::rename(shm / "sub-away", shm / "sub");
  }
}

TEST_F(UploadTest, SweepRemovesExpiredRecordsWithTheirFilesOncePerHour) {
  const int64_t now = 2000000000;
  auto add = [&](const std::string& pid, int64_t update_at) {
    auto e = std::make_shared<UploadEntry>();
    e->record.PID = pid;
    e->record.Action = "upload";
    e->record.UserID = "F";
    e->record.Name = pid;
    e->record.UpdateAt = update_at;
    e->record.TmpPath = Wire(TmpFile(pid));
    MakeFile(TmpFile(pid), 1);
    ASSERT_TRUE(InsertUploadDB(&e->record).ok());
    e->record.UpdateAt = update_at;
    list().Push(e);
  };
  add("old1", now - 86401);
  add("old2", now - 90000);
  add("fresh", now - 86400);
  list().CleanRecords(now);
  EXPECT_EQ(list().Count(), 1u);
  EXPECT_NE(list().Find("fresh"), nullptr);
  EXPECT_FALSE(fs::exists(TmpFile("old1")));
  EXPECT_FALSE(fs::exists(TmpFile("old2")));
  EXPECT_TRUE(fs::exists(TmpFile("fresh")));
  EXPECT_EQ(Shell(BackupDB(), "SELECT pid FROM tb_upload_files;"), "fresh\n");

  // Within the hour nothing more goes; after it the next expired record does.
  list().CleanRecords(now + 3600);
  EXPECT_EQ(list().Count(), 1u);
  list().CleanRecords(now + 3601);
  EXPECT_EQ(list().Count(), 0u);
}

// ---- Safebox uploads: the stored layout is `openssl enc -aes-256-ecb` of the plain file ----

class SafeboxUploadTest : public UploadTest {
 protected:
  std::string Stored(const std::string& name) const {
    return ReadFile(RootDisk("safebox/u1/" + name));
  }
  // Uploads plain in parts of `part` bytes; the last answer.
  Answer Upload(const std::string& name, const std::string& plain, int64_t part,
                const std::string& token = testing::kTokenF) {
    Answer a =
        Post(Body(First("safebox\\u1\\", name, plain.size(), plain.substr(0, part), {}, token)));
    for (int64_t at = part; a.status == 200 && at < static_cast<int64_t>(plain.size()); at += part)
      a = Post(Body(Later(a.data()["pid"], at, plain.substr(at, part))));
    return a;
  }
};

TEST_F(SafeboxUploadTest, StoredBytesEqualOpenSSL) {
  struct Case {
    int64_t size, part, stored;
  } cases[] = {{8192, 8192, 8208},
               {5000, 5000, 5008},
               {3 * kMiB, kMiB, 3 * kMiB + 16},
               {kMiB + 4096 * 3, 4096 * 100, kMiB + 4096 * 3 + 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string plain = Pattern(c.size, static_cast<uint32_t>(c.size));
    const std::string name = "s" + std::to_string(c.size) + ".bin";
    const Answer a = Upload(name, plain, c.part);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Stored(name).size(), static_cast<size_t>(c.stored));
    EXPECT_TRUE(Stored(name) == testing::OpenSSLEncrypt(testing::kPasswordKeyed, plain));
  }
  const Answer empty = Post(Body({{"session", testing::kTokenF},
                                  {"name", "e.bin"},
                                  {"size", "0"},
                                  {"todir", "safebox\\u1\\"}}));
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(Stored("e.bin"), "");
}

TEST_F(SafeboxUploadTest, CutPartKeepsWholePiecesAndResumes) {
  const std::string plain = Pattern(1000000, 9);
  Answer a =
      Post(Body(First("safebox\\u1\\", "c.bin", plain.size(), plain.substr(0, 300000)), true));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["len"], 299008);
  const std::string pid = a.data()["pid"];
  a = Post(Body(Later(pid, 300000, plain.substr(300000))));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), -42012);
  a = Post(Body(Later(pid, 1000, plain.substr(1000))));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), -40002);
  EXPECT_EQ(a.msg(), "Invalid param 'offset'");
  a = Post(Body(Later(pid, 299008, plain.substr(299008))));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(Stored("c.bin") == testing::OpenSSLEncrypt(testing::kPasswordKeyed, plain));
}

TEST_F(SafeboxUploadTest, KeyIsTheTargetDevicesWhoeverUploads) {
  // F signed in on device u3 uploads into u1's safebox: readers use u1's key, so must the upload.
  model::User from_u3 = f_;
  from_u3.UUID = "u3";
  sessions::Save("T-file-F-u3", from_u3, 0);
  const std::string plain = Pattern(5000, 21);
  const Answer a = Upload("dev.bin", plain, 5000, "T-file-F-u3");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.data()["uuid"], "u3");
  EXPECT_TRUE(Stored("dev.bin") == testing::OpenSSLEncrypt(testing::kPasswordKeyed, plain));

  // u3's safebox has no key in the table.
  const Answer refused = Post(Body(First("safebox\\u3\\", "k.bin", 5000, plain)));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.code(), -43001);
  EXPECT_EQ(refused.msg(), "Encrypt file content error");
}

// However a file is cut into parts and each part into writes, the stored file is the
// encryption of the whole, padded only at its end: runs are completed from held bytes, taken
// straight from the writes, and a part that ends inside a piece keeps that piece back.
TEST(PartWriterTest, PartsAndWriteSizesDoNotChangeTheStoredBytes) {
  constexpr int64_t kRun = 128 * 1024;
  struct Case {
    const char* what;
    int64_t size;
    std::vector<int64_t> cuts;   // where parts end, before the file's end
    std::vector<size_t> writes;  // write sizes, used in turn
  } cases[] = {
      {"one part, 1 MiB writes", 2 * kMiB + 5000, {}, {size_t{1} << 20}},
      {"one part, odd writes", 2 * kMiB + 5000, {}, {4097}},
      {"one part, 64 KiB writes", 2 * kMiB + 5000, {}, {65536}},
      {"one write larger than the part", 2 * kMiB + 5000, {}, {3 * kMiB}},
      {"a run begun, then runs whole, then a rest", 2 * kMiB + 5000, {}, {5000, 700000, 9}},
      {"the end on a run's edge", 2 * kMiB, {}, {size_t{1} << 20}},
      {"the end on a run's edge after a held run", 2 * kMiB, {}, {100, size_t{1} << 20}},
      {"a file shorter than a piece", 100, {}, {7}},
      {"parts cut inside pieces and runs",
       2 * kMiB + 5000,
       {100000, kRun * 3 + 5, kMiB + 1, 2 * kMiB},
       {size_t{1} << 20, 333333}},
      {"parts on run edges", 2 * kMiB, {kRun, kMiB}, {size_t{1} << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plain = Pattern(static_cast<size_t>(c.size), 77);
    const std::string path = testing::ScratchDir() + "/writer.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    int64_t at = 0;  // where the next part begins: what the last one stored
    size_t turn = 0;
    std::vector<int64_t> ends = c.cuts;
    ends.push_back(c.size);
    for (int64_t end : ends) {
      ASSERT_EQ(at % 4096, 0);
      PartWriter w(fd, at, c.size, testing::kUuidKeyed);
      for (int64_t from = at; from < end;) {
        const int64_t n =
            std::min<int64_t>(static_cast<int64_t>(c.writes[turn++ % c.writes.size()]), end - from);
        ASSERT_TRUE(w.Write(plain.data() + from, static_cast<size_t>(n)));
        from += n;
      }
      ASSERT_TRUE(w.Finish());
      // A part stores up to its last whole piece, or to the end of the file.
      EXPECT_EQ(w.written(), end == c.size ? end - at : (end - at) / 4096 * 4096);
      at += w.written();
    }
    ::close(fd);
    EXPECT_EQ(at, c.size);
    EXPECT_TRUE(ReadFile(path) == testing::OpenSSLEncrypt(testing::kPasswordKeyed, plain));
  }
}

// A part whose run cannot be stored stops taking bytes, counts none of them as written, and
// names the failure the upload answers with.
TEST(PartWriterTest, AFailedRunStopsThePartAndCountsNothing) {
  const std::string plain = Pattern(static_cast<size_t>(8 * kMiB), 5);
  const std::string path = testing::ScratchDir() + "/failing.bin";
  testing::WriteFile(path, "");
  struct Case {
    const char* what;
    int flags;
    const char* uuid;
    int code;
    const char* msg;
  } cases[] = {
      {"the write fails", O_RDONLY, testing::kUuidKeyed, -40000, "Copy file error"},
      {"the key is missing", O_RDWR, testing::kUuidNoKey, -43001, "Encrypt file content error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = ::open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    {
      PartWriter w(fd, 0, static_cast<int64_t>(plain.size()), c.uuid);
      bool refused = false;
      for (size_t at = 0; at < plain.size() && !refused; at += 65536)
        refused = !w.Write(plain.data() + at, 65536);
      EXPECT_TRUE(refused) << "every write was taken";
      EXPECT_FALSE(w.Finish());
      EXPECT_EQ(w.written(), 0);
      EXPECT_EQ(w.error().code(), c.code);
      EXPECT_EQ(w.error().msg(), c.msg);
    }
    ::close(fd);
    EXPECT_EQ(ReadFile(path), "");
  }
}

}  // namespace
}  // namespace api::file
