/*
 * Checks uploading, replacing, choosing and downloading pictures on real files in a temporary work
 * folder. The fixture points the cache configuration at that folder, stores the sessions T12 and
 * T123 and subscribes to events; Upload and Download then call the handlers directly on a test
 * context. Upload tests look at the folder as well as the answer, because what is left on disk
 * matters as much as the reply. Each successful upload also queues an event, which a test has to
 * take before it can read a later one.
 */
#include "server/api/user/avatar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/testing.h"
#include "server/api/user/user.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/http/form.h"
#include "server/http/testing.h"
#include "server/lib/sessions/sessions.h"
#include "server/service/event/hub.h"
#include "server/service/system/system.h"
#include "server/utils/utils.h"

namespace api::user {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The broken-multipart case below spells this boundary out by hand, so change both together.
constexpr char kBoundary[] = "XbNdRy";

struct Part {
  std::string name;
  std::string value;
  // True adds a filename to the part's header, which makes the form treat it as a file; otherwise
  // it is a plain field.
  bool file = false;
};

// Writes each part as a boundary line, its header, an empty line and the value, then closes with
// "--XbNdRy--". Values go in as they are, so one that holds the boundary line would cut the body
// short.
std::string Multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name +
            "\"" + (p.file ? "; filename=\"blob\"" : "") + "\r\n\r\n" + p.value + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// A file that cannot be opened gives "", so comparing with a text that is not empty also proves
// that the file exists.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The body of a file answer.
std::string FileBody(http::Context& c) {
  // A file answer carries a descriptor, an offset and a length instead of bytes. Reading just that
  // window shows what a range request would send: "bytes=0-9" means 10 bytes from offset 0.
  const auto& f = c.file_answer();
  std::string out(static_cast<size_t>(f.length), '\0');
  EXPECT_EQ(::pread(f.fd, out.data(), out.size(), f.offset), static_cast<ssize_t>(out.size()));
  return out;
}

// Hands over `good` bytes, then fails (or ends, when `fail` is false).
class BrokenReader : public http::FormFileReader {
 public:
  explicit BrokenReader(size_t good, bool fail = true) : good_(good), fail_(fail) {}
  bool Read(char* buf, size_t cap, size_t* n) override {
    *n = 0;
    // True with *n at 0 is the end of the content to the copy loop, and false is a failed read, so
    // fail_ decides which of the two comes after the good bytes.
    if (good_ == 0) return !fail_;
    *n = std::min(cap, good_);
    std::fill(buf, buf + *n, 'p');
    good_ -= *n;
    return true;
  }

 private:
  size_t good_;
  bool fail_;
};

class AvatarRoutesTest : public ::testing::Test {
 protected:
  // Runs once for the suite, ahead of the first Subscribe in SetUp.
  static void SetUpTestSuite() { service::event::EventService(); }

  void SetUp() override {
    // Has to be the AvatarDir that MakeCacheConf derives from the same work folder, since the
    // helpers look here for what the handlers wrote. It is not created here; the first upload does
    // that.
    dir_ = work_.path() + "/avatar";
    conf::CacheConf cache = conf::MakeCacheConf(work_.path());
    conf::SetCacheConf(cache);
    // One id is the beginning of the other on purpose: a search for "12" without the "_" would
    // also catch the files of "123".
    for (const char* uid : {"12", "123"}) {
      model::User u;
      u.UserID = uid;
      sessions::Save(std::string("T") + uid, u, 0);
    }
    // User 12 listens in every test, so an upload by 123 also shows that events reach other users.
    sub_ = std::make_shared<service::event::Subscriber>(next_id_++, "12", "android");
    ASSERT_TRUE(service::event::Subscribe(sub_).ok());
  }
  // The hub outlives the fixture, so the subscriber has to be taken out again.
  void TearDown() override { service::event::Unsubscribe(sub_->ID); }

  std::pair<int, std::string> Upload(const std::vector<Part>& parts, std::string body = "") {
    http::TestRequest r;
    r.target = "/quorrelapi/v1/user/avatar";
    r.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}};
    // A raw body that is not empty replaces the parts, which lets a test send a form that
    // Multipart would not write.
    r.body = body.empty() ? Multipart(parts) : body;
    r.temp_dir = work_.path();
    http::TestContext t(r);
    RouterSetAvatarAPI(t.ctx());
    return {t->ResponseStatus(), t->ResponseBody()};
  }
  std::pair<int, std::string> Upload(const std::string& session, const std::string& name,
                                     const std::string& content) {
    return Upload({{"session", session}, {"name", name}, {"file", content, true}});
  }

  // The context is handed back alive, because FileBody still reads from the descriptor in its
  // answer.
  std::unique_ptr<http::TestContext> Download(const std::string& query,
                                              http::HeaderList headers = {}) {
    http::TestRequest r;
    r.method = "GET";
    r.target = "/quorrelapi/v1/user/avatar" + query;
    r.headers = std::move(headers);
    auto t = std::make_unique<http::TestContext>(r);
    RouterGetAvatarAPI(t->ctx());
    return t;
  }

  // Names in the avatar folder beginning with prefix, symlinks included.
  std::vector<std::string> Entries(const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with(prefix)) out.push_back(n);
    }
    // Directory order is not defined, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Asks FindAvatar, so it gives the picture the server itself would choose. When there is none
  // the expectation fails and the test goes on with "".
  std::string Own(const std::string& uid) {
    std::string name;
    EXPECT_TRUE(FindAvatar(dir_, uid, &name)) << uid;
    return name;
  }
  // The form in which events and the user list give a picture's path.
  std::string Wire(const std::string& name) {
    std::string out;
    EXPECT_TRUE(utils::to_virtual(dir_ + "/" + name, &out).ok());
    return out;
  }
  std::string NextEvent() {
    service::event::EventText text;
    // Takes one event off the queue in order of arrival. Call it only when an upload has
    // succeeded, as it waits for an event.
    EXPECT_TRUE(sub_->Notify.WaitPop(&text));
    return text ? *text : "";
  }

  // Static, so each test in the process subscribes under a new id.
  static inline int next_id_ = 1;
  common::testing::TempDir work_;
  std::string dir_;
  std::shared_ptr<service::event::Subscriber> sub_;
};

constexpr char kOk[] = R"({"result":true,"data":{}})";

TEST_F(AvatarRoutesTest, UploadReplacesOnlyTheOwnPictureAndTellsEveryone) {
  ASSERT_EQ(Upload("T123", "b.jpg", "jpeg-123"), std::make_pair(200, std::string(kOk)));
  // Takes the event of 123 off the queue, so that the next one read belongs to the upload of 12.
  NextEvent();
  const std::string file_123 = Own("123");

  // Only the last element, "x.png", may survive; the rest would lead out of the folder.
  ASSERT_EQ(Upload("T12", "../../x.png", "png-1"), std::make_pair(200, std::string(kOk)));
  const std::string first = Own("12");
  EXPECT_TRUE(std::regex_match(first, std::regex("12_[0-9A-Za-z]{8}_x\\.png"))) << first;
  EXPECT_EQ(ReadFile(dir_ + "/" + first), "png-1");
  EXPECT_EQ(json::parse(NextEvent()), json({{"channel", "user"},
                                            {"uid", "ALL"},
                                            {"action", "avatar"},
                                            {"content", {{"uid", "12"}, {"path", Wire(first)}}}}));

  // The backslash separates as well, so the picture name is "y.png".
  ASSERT_EQ(Upload("T12", R"(a\b\y.png)", "png-2").first, 200);
  const std::vector<std::string> mine = Entries("12_");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_TRUE(mine[0].ends_with("_y.png")) << mine[0];
  // "12_" takes three characters, so the eight from index 3 are the random part. Two draws from 62
  // characters agree about once in 2 * 10^14 uploads.
  EXPECT_NE(mine[0].substr(3, 8), first.substr(3, 8));
  EXPECT_EQ(ReadFile(dir_ + "/" + mine[0]), "png-2");
  EXPECT_EQ(ReadFile(dir_ + "/" + file_123), "jpeg-123") << "123 shares the prefix 12";
  // Both modes are exact whatever the umask: the handler sets the folder's with chmod, and the
  // temporary file is created with ignore_umask.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(fs::status(dir_ + "/" + mine[0]).permissions() & fs::perms::all, fs::perms(0640));

  // An empty name is allowed. The file then ends in its second "_" and is still found, since the
  // search needs only "12_".
  ASSERT_EQ(Upload("T12", "", "png-3").first, 200);
  EXPECT_TRUE(std::regex_match(Own("12"), std::regex("12_[0-9A-Za-z]{8}_")));
}

TEST_F(AvatarRoutesTest, RefusedUploadsKeepTheOldPicture) {
  ASSERT_EQ(Upload("T12", "old.png", "old").first, 200);
  const std::string old = Own("12");
  const std::string not_parsed =
      R"({"result":false,"error":{"code":-40000,"msg":"Parse form file error"}})";
  const std::string bad_name =
      R"({"result":false,"error":{"code":-40002,"msg":"Invalid param 'name'"}})";
  // Each case stops the upload at a different step or check. A missing session field reads as ""
  // and is refused with status 200, while form and name failures give 400. The part called "file"
  // in the second case has no filename, so it is a plain field, and the broken body ends before
  // its closing boundary.
  struct {
    const char* what;
    std::vector<Part> parts;
    std::string raw_body;
    int status;
    std::string body;
  } cases[] = {
      {"no session field",
       {{"file", "new", true}},
       "",
       200,
       R"({"result":false,"error":{"code":-40001,"msg":"Invalid session ''"}})"},
      {"no file part", {{"session", "T12"}, {"file", "not a file"}}, "", 400, not_parsed},
      {"broken multipart",
       {},
       "--XbNdRy\r\nContent-Disposition: form-data; name=\"session\"\r\n",
       400,
       not_parsed},
      {"control character",
       {{"session", "T12"}, {"name", "a\tb.png"}, {"file", "new", true}},
       "",
       400,
       bad_name},
      {"invalid UTF-8",
       {{"session", "T12"}, {"name", "a\xff.png"}, {"file", "new", true}},
       "",
       400,
       bad_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Upload(c.parts, c.raw_body), std::make_pair(c.status, c.body));
    // Comparing the whole list catches both a lost old picture and a new file left beside it.
    EXPECT_EQ(Entries("12_"), std::vector<std::string>{old});
    EXPECT_EQ(ReadFile(dir_ + "/" + old), "old");
  }
}

TEST_F(AvatarRoutesTest, BrokenCopyLeavesTheOldPictureAndNoPartialFile) {
  ASSERT_EQ(Upload("T12", "old.png", "old").first, 200);
  const std::string old = Own("12");
  // The copy reads 1 MiB at a time, so 3 MiB make three good reads and the fourth fails, when the
  // temporary file already holds data.
  BrokenReader reader(3 << 20);  // a few chunks arrive, then the read fails
  std::string path;
  // Called directly, so that the reader can be made to fail partway.
  const model::Error err =
      SaveAvatar(reader, dir_, work_.path(), "12", "12_abcdefgh_new.png", &path);
  EXPECT_EQ(err.code(), -40000);
  EXPECT_FALSE(err.msg().empty());
  EXPECT_EQ(Entries("12_"), std::vector<std::string>{old});
  EXPECT_EQ(ReadFile(dir_ + "/" + old), "old");
  // A complete copy that cannot be moved in is cleaned up the same way.
  BrokenReader whole(100, false);
  // The folder "gone" does not exist, so the content is copied in full and only the rename fails.
  EXPECT_EQ(
      SaveAvatar(whole, dir_ + "/gone", work_.path(), "12", "12_abcdefgh_new.png", &path).code(),
      -40000);
  // Temporary files are made in the work folder under names that begin with ".avatar-". The
  // picture folder "avatar" has no leading dot, so it does not trip the check.
  for (const auto& e : fs::directory_iterator(work_.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".avatar")) << e.path();
  }
}

TEST_F(AvatarRoutesTest, SymlinksAndFoldersAreNeverChosen) {
  ASSERT_EQ(Upload("T12", "a.png", "real").first, 200);
  const std::string real = Own("12");
  // "0" is the lowest character a random part can hold, so a choice made by name alone would take
  // the link, and after it the folder, before the real picture.
  fs::create_symlink("/etc/hostname", dir_ + "/12_00000000_a.png");  // sorts first
  fs::create_directory(dir_ + "/12_00000001_dir");
  EXPECT_EQ(Own("12"), real);

  auto t = Download("?session=T12");
  ASSERT_EQ((*t)->ResponseStatus(), 200);
  EXPECT_EQ(FileBody(t->ctx()), "real");

  // The user list names a picture as well, so it has to pass over the link and the folder in the
  // same way.
  http::TestRequest r;
  r.target = "/quorrelapi/v1/user";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"method":"info","session":"T12","params":{"user":"all"}})";
  http::TestContext info(r);
  service::system::SystemTasks tasks;
  UserRouter (&tasks)(info.ctx());
  const json listed = json::parse(info->ResponseBody())["data"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["avatar"], Wire(real));

  ASSERT_EQ(Upload("T12", "b.png", "again").first, 200);
  // After the rename an upload unlinks only the name that FindAvatar gave it, which is the old
  // regular file. is_symlink looks at the link itself, not at its target.
  EXPECT_TRUE(fs::is_symlink(dir_ + "/12_00000000_a.png")) << "an upload never removes a link";
  EXPECT_TRUE(fs::is_directory(dir_ + "/12_00000001_dir"));
}

TEST_F(AvatarRoutesTest, DownloadServesTheChosenUsersFileWithRanges) {
  ASSERT_EQ(Upload("T12", "a.png", "png-12").first, 200);
  ASSERT_EQ(Upload("T123", "b.jpg", "0123456789abcdef").first, 200);
  const std::string name_123 = Own("123");

  // A session may fetch another user's picture, so T12 is served the file of 123.
  auto t = Download("?session=T12&uid=123");
  ASSERT_EQ((*t)->ResponseStatus(), 200);
  EXPECT_EQ(FileBody(t->ctx()), "0123456789abcdef");
  EXPECT_EQ((*t)->ResponseHeader("Content-Disposition"),
            "attachment; filename=\"" + name_123 + "\"");

  // The query has no session, so the cookie has to supply it. The range includes both ends: 0-9 is
  // 10 of the 16 bytes.
  auto ranged = Download("?uid=123", {{"Cookie", "session=T12"}, {"Range", "bytes=0-9"}});
  ASSERT_EQ((*ranged)->ResponseStatus(), 206);
  EXPECT_EQ((*ranged)->ResponseHeader("Content-Range"), "bytes 0-9/16");
  EXPECT_EQ(FileBody(ranged->ctx()), "0123456789");

  // Without "uid" the session's own user is taken.
  auto own = Download("?session=T12");
  EXPECT_EQ(FileBody(own->ctx()), "png-12");

  const std::string not_set = R"({"result":false,"error":{"code":-41005,"msg":"avatar not set"}})";
  // User 77 has no picture. The second uid decodes to a path, yet it is only compared with the
  // beginnings of names in the folder. The last looks for "1_", which matches neither "12_" nor
  // "123_".
  for (const char* query :
       {"?session=T12&uid=77", "?session=T12&uid=..%2F..%2Fetc%2Fpasswd", "?session=T12&uid=1"}) {
    auto refused = Download(query);
    EXPECT_EQ((*refused)->ResponseStatus(), 400) << query;
    EXPECT_EQ((*refused)->ResponseBody(), not_set) << query;
  }
  auto bad = Download("?session=zzz");
  // A refused session comes with status 200 and the error in the body, unlike the 400 of a missing
  // picture.
  EXPECT_EQ((*bad)->ResponseStatus(), 200);
  EXPECT_EQ((*bad)->ResponseBody(),
            R"({"result":false,"error":{"code":-40001,"msg":"Invalid session 'zzz'"}})");
}

TEST(AvatarNamesTest, PictureNameAndDisposition) {
  // "dir/" gives "" because nothing follows its last separator. ".." has no separator and comes
  // back whole; in a stored name the user id and the random part stand before it.
  struct {
    std::string field, picture;
  } names[] = {
      {"x.png", "x.png"},
      {"../../x.png", "x.png"},
      {R"(a\b\y.png)", "y.png"},
      {"", ""},
      {"dir/", ""},
      {"..", ".."},
  };
  for (const auto& n : names) {
    std::string got;
    ASSERT_TRUE(PictureName(n.field, &got).ok()) << n.field;
    EXPECT_EQ(got, n.picture) << n.field;
  }
  std::string unused;
  EXPECT_EQ(PictureName("a\nb", &unused).code(), -40002);
  // These two bytes are an overlong encoding of "/", which is not valid UTF-8.
  EXPECT_EQ(PictureName("\xc0\xaf", &unused).code(), -40002);

  EXPECT_EQ(AttachmentDisposition("12_ab_a.png"), R"(attachment; filename="12_ab_a.png")");
  // The quote and the backslash each gain a backslash, while the bytes 0x01 and 0x7f disappear.
  EXPECT_EQ(AttachmentDisposition("a\"b\\c\x01\x7f"), R"(attachment; filename="a\"b\\c")");
}

}  // namespace
}  // namespace api::user
