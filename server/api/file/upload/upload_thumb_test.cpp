/*
 * Drives the thumbnail upload handler in process: a form becomes raw multipart text, goes to
 * RouterUploadThumbAPI through a test context, and the answer is compared together with what then
 * lies on disk. Tests start from one acceptable form and change a field or the file, so the
 * outcome can be traced to that change. Disk checks look below "thumb" in the backup root, and in
 * a second temporary folder where a link could lead a write astray. The last test goes beyond
 * uploading and follows stored thumbnails through download, attributes, rename and delete.
 */
#include "server/api/file/upload/upload_thumb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/api/file/file_testing.h"
#include "server/api/file/thumbnail.h"
#include "server/conf/conf.h"
#include "server/http/testing.h"
#include "server/lib/db/db_testing.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using testing::kTokenF;

// Goes into both the Content-Type header and the body's delimiters, which must agree. No value
// sent by a test may contain it after "--", or the parser would end that part early.
constexpr char kThumbBoundary[] = "thumb-test-boundary";

// The map emits the fields in name order (name, session, todir), and Body puts the file last. The
// handler's check order therefore does not come from the order of the parts.
struct ThumbForm {
  std::map<std::string, std::string> fields;
  std::optional<std::string> file;  // the "file" part's content; none: no file part
};

// Builds the multipart body by hand, so that values such as a CR or a byte that is not UTF-8 reach
// the server unescaped. With no fields and no file, only the closing delimiter is left, which is
// still a complete form.
std::string Body(const ThumbForm& form) {
  std::string body;
  for (const auto& [name, value] : form.fields) {
    body += std::string("--") + kThumbBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            name + "\"\r\n\r\n" + value + "\r\n";
  }
  if (form.file) {
    body += std::string("--") + kThumbBoundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n" +
            *form.file + "\r\n";
  }
  return body + "--" + kThumbBoundary + "--\r\n";
}

// Calls the handler directly, without a route table or socket, so the system-task gate plays no
// part in these tests.
class UploadThumbTest : public testing::FileServer {
 protected:
  // Hides the base class's Post, which takes a JSON request; code that needs that one has to name
  // testing::FileServer::Post.
  std::pair<int, nlohmann::json> Post(const ThumbForm& form) {
    http::TestRequest r;
    r.target = "/quorrelapi/v1/file/uploadthumb";
    r.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kThumbBoundary}};
    r.body = Body(form);
    http::TestContext t(r);
    RouterUploadThumbAPI(t.ctx());
    // parse throws on a body that is not JSON, so a request left without an answer cannot pass
    // unnoticed.
    return {t->ResponseStatus(), nlohmann::json::parse(t->ResponseBody())};
  }

  // A form the handler accepts as it stands. The folder is in wire form, with backslashes and a
  // trailing one.
  static ThumbForm Good(std::string todir = "backup\\u1\\photos\\",
                        std::string name = ".tb_a.jpg") {
    return {{{"todir", todir}, {"name", name}, {"session", kTokenF}}, "JPEGDATA"};
  }

  std::string Thumb(const std::string& rel) const { return RootDisk("thumb/" + rel); }

  db::testing::TempDir outside_;
};

TEST_F(UploadThumbTest, StoresAndReplacesTheThumbnail) {
  auto [status, body] = Post(Good());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, nlohmann::json::parse(R"({"result":true,"data":{}})"));
  EXPECT_EQ(db::testing::ReadFile(Thumb("backup/u1/photos/.tb_a.jpg")), "JPEGDATA");

  // The first upload had to make the folders; this one finds the old file and takes the handler's
  // delete branch. "NEW" is shorter than "JPEGDATA" on purpose: writing over the old bytes without
  // truncating would leave "NEWGDATA".
  ThumbForm again = Good();
  again.file = "NEW";
  EXPECT_EQ(Post(again).first, 200);
  EXPECT_EQ(db::testing::ReadFile(Thumb("backup/u1/photos/.tb_a.jpg")), "NEW");
}

TEST_F(UploadThumbTest, UploadsOfOneThumbnailAtOnceEachLeaveAWholeFile) {
  // Devices sending the same picture's thumbnail together: each is answered success, and what
  // stays is one of them whole. The windows between the look, the delete and the write are
  // short: many small rounds, each writer let go at once.
  constexpr int kWriters = 6;
  // Lengths run from 3000 to 5500 bytes and letters from 'a' to 'f', one pair for each writer. A
  // file with one writer's length and another's bytes thus equals none of them.
  std::vector<std::string> sent;
  for (int i = 0; i < kWriters; ++i) sent.push_back(std::string(3000 + i * 500, 'a' + i));
  for (int round = 0; round < 200; ++round) {
    std::vector<int> status(kWriters);
    std::vector<std::thread> writers;
    // A start barrier: a writer builds its form, counts itself in, then spins until all six are
    // there, so thread start-up time does not spread the requests out.
    std::atomic<int> ready{0};
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        ThumbForm form = Good();
        form.file = sent[i];
        ++ready;
        while (ready.load() < kWriters) std::this_thread::yield();
        // Each thread writes its own element of a vector sized beforehand, and the joins come
        // before the reads, so no lock is needed.
        status[i] = Post(form).first;
      });
    }
    for (std::thread& t : writers) t.join();
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(status[i], 200) << "round " << round;
    // The file stays for the next round. Only round 0 races to create the folders; later rounds
    // race to delete and replace.
    const std::string kept = db::testing::ReadFile(Thumb("backup/u1/photos/.tb_a.jpg"));
    EXPECT_NE(std::find(sent.begin(), sent.end(), kept), sent.end())
        << "round " << round << ": " << kept.size() << " bytes, a mix";
  }
  // The iterator lists dot files too, so a leftover ".tb_part_" temporary would raise the count
  // above 1.
  EXPECT_EQ(std::distance(fs::directory_iterator(Thumb("backup/u1/photos")), {}), 1);
}

TEST_F(UploadThumbTest, SharedFolderThumbnailsMirrorTheWirePath) {
  // The administrator may name any folder outside the backup root.
  const std::string share = outside_ / "share";
  fs::create_directories(share);
  ThumbForm form = Good(Wire(share) + "\\", ".tb_min_b.png.jpg");
  form.fields["session"] = testing::kTokenA;
  ASSERT_EQ(Post(form).first, 200);
  // substr(1) drops the leading slash: a share at /tmp/x/share has its thumbnails in
  // thumb/tmp/x/share.
  EXPECT_EQ(db::testing::ReadFile(Thumb(share.substr(1) + "/.tb_min_b.png.jpg")), "JPEGDATA");
}

// Several cases break more than one thing at once; the code that comes back shows which check ran
// first.
TEST_F(UploadThumbTest, RefusalsInCheckOrder) {
  struct Case {
    const char* what;
    ThumbForm form;
    int status;
    int code;
    std::string msg;
  };
  const std::string param_todir = "Invalid param 'todir'";
  const std::string param_name = "Invalid param 'name'";
  // Both helpers take the form by value and return the changed copy, so cases can be nested and do
  // not affect each other.
  auto without = [](ThumbForm f, const char* field) {
    f.fields.erase(field);
    return f;
  };
  auto with = [](ThumbForm f, const char* field, std::string value) {
    f.fields[field] = std::move(value);
    return f;
  };
  ThumbForm no_file = Good();
  no_file.file.reset();
  const std::vector<Case> cases = {
      {"no todir, nothing else", {{}, std::nullopt}, 200, -40002, param_todir},
      {"no name, no session", with(without(Good(), "name"), "session", "bad"), 200, -40002,
       param_name},
      {"bad session", with(Good(), "session", "bad"), 200, -40001, "Invalid session 'bad'"},
      {"refused todir before a missing file",
       [&] {
         // Two faults at once: -40003 instead of -40000 shows that the path access rule runs
         // before the file part is looked for.
         ThumbForm f = with(Good(), "todir", "\\etc\\");
         f.file.reset();
         return f;
       }(),
       400, -40003, "Permission denied"},
      {"another member's safebox", with(Good(), "todir", "safebox\\u2\\"), 400, -40003,
       "Permission denied"},
      {"no file part", no_file, 400, -40000, "Parse form file error"},
      {"name with a backslash", with(Good(), "name", "a\\b.jpg"), 200, -40002, param_name},
      {"name with a slash", with(Good(), "name", "a/b.jpg"), 200, -40002, param_name},
      {"name ..", with(Good(), "name", ".."), 200, -40002, param_name},
      {"name with CR", with(Good(), "name", "a\rb"), 200, -40002, param_name},
      {"name not UTF-8", with(Good(), "name", "a\xff.jpg"), 200, -40002, param_name},
      {"name longer than a long file's thumbnail",
       with(Good(), "name", std::string(kMaxThumbName + 1, 'n')), 200, -40002, param_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [status, body] = Post(c.form);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body["result"], false);
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_EQ(body["error"]["msg"], c.msg);
  }
  // The access rule runs before any folder is made, so a refused "todir" must not leave its mirror
  // folder in the tree.
  EXPECT_FALSE(fs::exists(RootDisk("thumb/etc")));
  EXPECT_FALSE(fs::exists(RootDisk("thumb/safebox/u2")));
}

TEST_F(UploadThumbTest, NoBackupRootIsBackupRecordNotFound) {
  // Without a root there is no thumbnail tree. The room check before the form then looks at the
  // work folder alone, so the request gets as far as the tree check and its -40004.
  conf::SetBackupRoot("");
  auto [status, body] = Post(Good());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"]["code"], -40004);
  EXPECT_EQ(body["error"]["msg"], "Backup record not found");
}

// Links inside the thumbnail tree never lead a write out of it.
TEST_F(UploadThumbTest, LinksInTheTreeAreNotFollowed) {
  // First a link in the place of a folder. The message asserted below comes from the folder step,
  // which shows that the access rule had let the path through and that opening the folder refused
  // the link.
  fs::create_directories(Thumb("backup"));
  ASSERT_EQ(::symlink(outside_.path().c_str(), Thumb("backup/u9").c_str()), 0);
  auto [status, body] = Post(Good("backup\\u9\\"));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"]["msg"], "Create thumb dir error");
  EXPECT_TRUE(fs::is_empty(outside_.path()));

  // Next a link under the thumbnail's own name. The handler looks at it without following and
  // unlinks the link itself, so the upload succeeds and the target keeps its content.
  db::testing::WriteFile(outside_ / "secret", "keep");
  fs::create_directories(Thumb("backup/u1"));
  ASSERT_EQ(::symlink((outside_ / "secret").c_str(), Thumb("backup/u1/.tb_s.jpg").c_str()), 0);
  ASSERT_EQ(Post(Good("backup\\u1\\", ".tb_s.jpg")).first, 200);
  // symlink_status does not follow links, so this fails if the link is still there, even though
  // its target is a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Thumb("backup/u1/.tb_s.jpg"))));
  EXPECT_EQ(db::testing::ReadFile(outside_ / "secret"), "keep");
}

// A file may have any name of up to 255 bytes; its thumbnails' names are longer. Each is stored
// under a name the file system takes, and found there by the download, the rename, the
// attributes of the thumbnail and the delete; short names keep the names they always had.
TEST_F(UploadThumbTest, AThumbnailForEveryNameTheServerAccepts) {
  struct Download {
    int status;
    int64_t length;
  };
  // The length tells which file was served: 10 for the small picture itself, 1 for "T", 3 for
  // "MIN".
  const auto download = [](const std::string& path, const std::string& size) {
    http::TestRequest r;
    r.method = "GET";
    r.target = "/quorrelapi/v1/file/thumbnail?session=" + std::string(kTokenF) +
               "&path=" + utils::QueryEscape(path) + "&size=" + size;
    http::TestContext t(r);
    RouterDownloadThumbAPI(t.ctx());
    return Download{t->ResponseStatus(), t->file_answer().length};
  };
  const auto manage = [](const nlohmann::json& params) {
    const auto [status, body] = testing::FileServer::Post(
        nlohmann::json{{"method", "manage"}, {"session", kTokenF}, {"params", params}}.dump());
    return nlohmann::json::parse(body);
  };
  // 255 bytes, the longest name. The 244-byte name below sits on the edge: ".tb_" and ".jpg" make
  // it 252, which still fits in 255, while ".tb_min_" and ".jpg" make it 256, which does not. For
  // the longest name the two come to 263 and 267.
  const std::string longest = std::string(251, 'p') + ".jpg";
  for (const std::string& name : {std::string("p.jpg"), std::string(240, 'm') + ".jpg", longest}) {
    SCOPED_TRACE(name.size());
    // Both folders start empty for each name, so the listings and the final count cover this name
    // alone.
    fs::remove_all(RootDisk("backup/u1/photos"));
    fs::remove_all(Thumb("backup/u1/photos"));
    const std::string path = "backup\\u1\\photos\\" + name;
    // A small picture without a thumbnail stands in for it; a large one does not.
    MakeFile(RootDisk("backup/u1/photos/" + name), 10);
    EXPECT_EQ(download(path, "").length, 10);
    MakeFile(RootDisk("backup/u1/photos/" + name), 200 * 1024);
    EXPECT_EQ(download(path, "").status, 404);
    ThumbForm unsized = Good("backup\\u1\\photos\\", ".tb_" + name + ".jpg");
    unsized.file = "T";
    ThumbForm small = Good("backup\\u1\\photos\\", ".tb_min_" + name + ".jpg");
    small.file = "MIN";
    ASSERT_EQ(Post(unsized).first, 200);
    ASSERT_EQ(Post(small).first, 200);
    EXPECT_EQ(download(path, "").length, 1);
    EXPECT_EQ(download(path, "min").length, 3);
    std::vector<std::string> stored;
    for (const auto& e : fs::directory_iterator(Thumb("backup/u1/photos")))
      stored.push_back(e.path().filename());
    // Directory order is unspecified; sorted, ".tb_min_" comes before ".tb_p" because 'm' is less
    // than 'p'.
    std::sort(stored.begin(), stored.end());
    if (name == "p.jpg") {
      EXPECT_EQ(stored, (std::vector<std::string>{".tb_min_p.jpg.jpg", ".tb_p.jpg.jpg"}));
    }
    for (const std::string& s : stored) EXPECT_LE(s.size(), kMaxStoredName) << s;

    // The attributes of the stored thumbnail keep it while its file is there.
    const std::string thumb = GenThumbnailName(name, "");
    const nlohmann::json attr =
        manage({{"cmd", "attributes"}, {"path", "thumb\\backup\\u1\\photos\\" + thumb}});
    EXPECT_EQ(attr["result"], true) << attr.dump();
    EXPECT_TRUE(fs::exists(Thumb("backup/u1/photos/" + thumb)));

    // The unsized thumbnail follows a rename; the sized one keeps its name.
    const std::string renamed = "q" + name.substr(1);
    // Changing just the first letter keeps the length, so the new name meets the same limit as the
    // old one.
    ASSERT_EQ(manage({{"cmd", "rename"}, {"path", path}, {"newname", renamed}})["result"], true);
    EXPECT_EQ(download("backup\\u1\\photos\\" + renamed, "").length, 1);
    // The sized thumbnail still carries the old name, and at 200 KiB the picture is too large to
    // be served in its place.
    EXPECT_EQ(download("backup\\u1\\photos\\" + renamed, "min").status, 404);

    // A delete takes the unsized thumbnail with the file's row.
    ASSERT_EQ(manage({{"cmd", "delete"}, {"path", "backup\\u1\\photos\\" + renamed}})["result"],
              true);
    // What remains is the sized thumbnail under the old name: the unsized one moved with the
    // rename and went with the delete.
    EXPECT_EQ(std::distance(fs::directory_iterator(Thumb("backup/u1/photos")), {}), 1);
  }
}

}  // namespace
}  // namespace api::file
