/*
 * Checks the "list" request from both ends: as JSON through the handler, and as direct calls to
 * ListFolders. One fixture fills the client and share tables and compares the root entries built
 * from them; the other makes real files and folders and compares names, order, paging and counts.
 * The listing has several ways to read and sort a folder, so many tests ask for the same content
 * twice, once whole and once as a page, to force two code paths to agree. Expected values follow
 * from what each test inserts or creates, so changing a fixture row, a file name or a creation
 * time shifts them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/api/file/file.h"
#include "server/api/file/file_testing.h"
#include "server/lib/db/db_testing.h"
#include "server/utils/part_journal.h"
#include "server/utils/utils.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Names of a page as "name" or "name/" (folders), in answer order.
std::vector<std::string> Names(const PageFiles& page) {
  std::vector<std::string> out;
  for (const model::File& f : page.Files) out.push_back(f.Name + (f.Type == "dir" ? "/" : ""));
  return out;
}

// Needs a successful answer: a const json must already hold the key given to operator[], so an
// error answer without "data" breaks here instead of giving an empty list.
std::vector<std::string> Names(const json& answer) {
  std::vector<std::string> out;
  for (const json& f : answer["data"]["files"]) {
    out.push_back(f["name"].get<std::string>() + (f["type"] == "dir" ? "/" : ""));
  }
  return out;
}

using V = std::vector<std::string>;

// ---- Roots ----

class ListRootsTest : public testing::FileServer {
 protected:
  // The creation times of the backup rows decide the default order: w1 at 400, u3 at 300, u2 at
  // 200, then u1 at 100 and 150. u1 ranks last by either of its two rows.
  void SetUp() override {
    testing::FileServer::SetUp();
    AddClient("u1", "android", "Phone1", 0);
    AddClient("u2", "android", "Phone2", 0);
    AddClient("u3", "ios", "Pad", 1);
    AddClient("w1", "win", "PC", 0);
    AddBackup("F", "u1", 100);
    AddBackup("G", "u1", 150);  // a second user of the same device: still one root
    AddBackup("G", "u2", 200);
    AddBackup("F", "u3", 300);
    AddBackup("A", "w1", 400);
  }

  // The all_delete flag comes back as "udelete" in the root entry; only u3 is given 1, so the full
  // record checked below can tell it from a default of 0.
  void AddClient(const std::string& uuid, const std::string& kind, const std::string& name,
                 int8_t all_delete) {
    model::Client c;
    c.UUID = uuid;
    c.CreatorID = "F";
    c.ClientKind = kind;
    c.DisplayName = name;
    c.AllDelete = all_delete;
    Insert(BackupDB(), c);
  }

  // The row's Name is set to the uuid, unlike the client's DisplayName, so an answer that says
  // "Pad" and not "u3" proves which of the two is shown. create_at turns up as both cttime and
  // modtime.
  void AddBackup(const std::string& uid, const std::string& uuid, int64_t create_at) {
    model::BackupClient b;
    b.UserID = uid;
    b.UUID = uuid;
    b.Name = uuid;
    b.Size = 55;
    Insert(BackupDB(), b, create_at);
  }

  static V Uuids(const json& answer) {
    V out;
    for (const json& f : answer["data"]["files"]) out.push_back(f["uuid"]);
    return out;
  }
};

TEST_F(ListRootsTest, BackupClientsByKindNewestFirst) {
  struct Case {
    json params;
    V uuids;
  };
  // Without a usable "client" the PC entry is missing, while an empty string asks for every kind.
  // In a mixed array the number 5 is ignored and "ios" still counts. The name order ignores case:
  // "Pad" comes before "PC" because a sorts before c, whereas plain byte order would put the
  // capital C first.
  const Case cases[] = {
      {json::object(), {"u3", "u2", "u1"}},
      {{{"client", ""}}, {"w1", "u3", "u2", "u1"}},
      {{{"client", "win"}}, {"w1"}},
      {{{"client", json::array({"ios", 5})}}, {"u3"}},
      {{{"client", json::array({5})}}, {"u3", "u2", "u1"}},  // unusable: the default kinds
      {{{"client", ""}, {"order", "name_asc"}}, {"u3", "w1", "u1", "u2"}},  // Pad, PC, Phone1, ..
  };
  for (const Case& c : cases) {
    const json answer = List(c.params);
    EXPECT_EQ(Uuids(answer), c.uuids) << c.params;
    // Roots come as one page holding everything, so the total must equal the number of entries.
    EXPECT_EQ(answer["data"]["page"], 0);
    EXPECT_EQ(answer["data"]["pages"], 1);
    EXPECT_EQ(answer["data"]["total"], c.uuids.size());
  }
  // Every key of the record in its order; udelete is the device's own flag.
  const auto [status, body] =
      Post(R"({"method":"list","session":"T-file-G","params":{"client":"ios"}})");
  // Compared as raw text because parsing into json sorts the keys and undoes escapes, which would
  // hide a changed key order. The values trace back to SetUp: 55 is the size from AddBackup, 300
  // the creation time of u3's row.
  EXPECT_EQ(body,
            R"({"result":true,"data":{"total":1,"page":0,"pages":1,"files":[{"id":0,"uid":"F",)"
            R"("uuid":"u3","client":"","path":"backup\\u3","dir":"","name":"Pad","type":"dir",)"
            R"("size":55,"hidden":0,"md5":"","duration":0,"cttime":300,"modtime":300,"uptime":0,)"
            R"("sttime":0,"star":0,"srcdir":"","album_name":"","artist":"","area":0,"udelete":1,)"
            R"("fdelete":0}]}})");
}

TEST_F(ListRootsTest, SafeboxesOfTheSessionUserOnlyExceptForThePC) {
  // Declared before the requests so that what they log is captured.
  db::testing::LogCapture log;
  EXPECT_EQ(Uuids(List({{"area", 2}}, testing::kTokenF)), (V{"u3", "u1"}));
  EXPECT_EQ(Uuids(List({{"area", 2}}, testing::kTokenG)), (V{"u2"}));
  EXPECT_EQ(Uuids(List({{"area", 2}}, testing::kTokenA)), (V{"u3", "u2", "u1"}));
  // The time 30 and size 7 differ from the 300 and 55 of u3's backup row, so these checks fail if
  // a safebox entry is filled from the backup record.
  const json one = List({{"area", 2}, {"client", "ios"}}, testing::kTokenF)["data"]["files"][0];
  EXPECT_EQ(one["path"], "safebox\\u3");
  EXPECT_EQ(one["cttime"], 30);
  EXPECT_EQ(one["size"], 7);
  // Finding the expected log line first keeps the next check meaningful: with an empty capture,
  // the absence of the key text would prove nothing.
  EXPECT_NE(log.Text().find("List safebox clients:"), std::string::npos);
  EXPECT_EQ(log.Text().find("secret-key-text"), std::string::npos) << "key material logged";
}

TEST_F(ListRootsTest, SharedFoldersThatVanishedAreForgotten) {
  fs::create_directories(tmp_ / "S1");
  MakeFile(tmp_ / "f1.jpg", 3);
  auto share = [&](const std::string& name, const std::string& path, const std::string& type,
                   int64_t size, int64_t at) {
    model::ShareDir s;
    s.UserID = "A";
    s.Path = path;
    s.Name = name;
    s.Type = type;
    s.Size = size;
    Insert(ConfigDB(), s, at);
  };
  // Folder rows carry a trailing "\" and file rows do not, and the answer must return both forms
  // unchanged. "gone" is never created on disk, which makes it the row to be dropped.
  share("S1", Wire(tmp_ / "S1") + "\\", "dir", 0, 10);
  share("gone", Wire(tmp_ / "gone") + "\\", "dir", 0, 20);
  share("f1.jpg", Wire(tmp_ / "f1.jpg"), "pic", 3, 30);

  // The default order is newest first, so the file shared at 30 precedes the folder shared at 10;
  // name_asc further down turns the two around.
  const json answer = List({{"area", 1}});
  EXPECT_EQ(answer["data"]["total"], 2);
  ASSERT_EQ(answer["data"]["files"].size(), 2u);
  const json& file = answer["data"]["files"][0];
  EXPECT_EQ(file["path"], Wire(tmp_ / "f1.jpg"));
  EXPECT_EQ(file["type"], "pic");
  EXPECT_EQ(file["size"], 3);
  EXPECT_EQ(file["cttime"], 30);
  EXPECT_EQ(file["modtime"], 30);
  EXPECT_EQ(answer["data"]["files"][1]["path"], Wire(tmp_ / "S1") + "\\");
  // Counts rows after the listing, since it is the listing that deletes the vanished one. A total
  // of 2 alone could also come from hiding the row while leaving it in the table.
  EXPECT_EQ(Shell(ConfigDB(), "SELECT count(*) FROM tb_share_dirs;"), "2\n");
  EXPECT_EQ(Names(List({{"area", 1}, {"order", "name_asc"}})), (V{"S1/", "f1.jpg"}));
}

TEST_F(ListRootsTest, AreaErrors) {
  struct Case {
    json params;
    const char* msg;
  };
  // All three cases share one code and differ in the message: 3 is rejected for the area itself,
  // while 5 and -1 are rejected as an area without a path. That is why the same area 5 succeeds
  // below once a path is given.
  const Case cases[] = {
      {{{"area", 3}}, "Invalid param 'area'"},
      {{{"area", 5}}, "Invalid param 'area/path'"},
      {{{"area", -1}}, "Invalid param 'area/path'"},
  };
  for (const Case& c : cases) {
    const json answer = List(c.params);
    EXPECT_EQ(answer["result"], false) << c.params;
    EXPECT_EQ(answer["error"]["code"], -40002);
    EXPECT_EQ(answer["error"]["msg"], c.msg);
  }
  MakeFile(RootDisk("backup/u1/a.jpg"));
  EXPECT_EQ(Names(List({{"area", 5}, {"path", "backup\\u1"}})), (V{"a.jpg"}))
      << "with a path the area does not matter";
}

TEST_F(ListRootsTest, DatabaseErrors) {
  // The steps damage the databases one after the other, so their order matters: the backup
  // database first loses a table, then its whole file, while the config database stays intact
  // until the last step. Each failure must give its own code.
  Shell(BackupDB(), "DROP TABLE tb_clients;");
  json answer = List(json::object());
  EXPECT_EQ(answer["result"], false);
  EXPECT_EQ(answer["error"]["code"], -40000);
  EXPECT_NE(answer["error"]["msg"].get<std::string>().find("tb_clients"), std::string::npos);

  // Putting a folder where the database file was makes opening fail, which is a different error
  // from a query on a missing table.
  fs::remove(BackupDB());
  fs::create_directory(BackupDB());
  answer = List({{"area", 2}});
  EXPECT_EQ(answer["error"]["code"], -40013);
  EXPECT_EQ(answer["error"]["msg"], "Open database error");

  Shell(ConfigDB(), "DROP TABLE tb_share_dirs;");
  answer = List({{"area", 1}});
  EXPECT_EQ(answer["error"]["code"], -40014);
  EXPECT_EQ(answer["error"]["msg"], "Query database error");
}

// ---- Folder contents ----

class ListFoldersTest : public testing::FileServer {
 protected:
  PageFiles ListAs(const model::User& user, ListOptions o) { return ListFolders(user, o); }
  // Lists as user f_ without going through the handler, so options reach ListFolders exactly as
  // set. Any paths already in the options are replaced.
  PageFiles ListF(std::vector<std::string> paths, ListOptions o = {}) {
    o.paths = std::move(paths);
    return ListFolders(f_, o);
  }
};

TEST_F(ListFoldersTest, PagesOfAFolderOf250Entries) {
  for (int i = 0; i < 250; ++i) {
    char name[16];
    // The zero-padded number makes name order equal numeric order, so the entry at position n is
    // called f plus n, and the first name of a page can be read off as page times num.
    std::snprintf(name, sizeof name, "f%03d", i);
    MakeFile(RootDisk("backup/u1/many/") + name);
  }
  struct Case {
    int64_t page, num;
    size_t count;
    int64_t want_page, pages;
    const char* first;
  };
  // A page starts at page * num and ends at the total at the latest: page 2 of 100 covers 200 to
  // 249, hence 50 entries, and 250 / 7 rounds up to 36 pages. A num of 0 or less counts as 100,
  // and a negative page means the whole folder as page 0 of 1. In the last case the product
  // overflows 64 bits, which must be treated as past the end, with total and page count still
  // filled in.
  const Case cases[] = {
      {2, 100, 50, 2, 3, "f200"},
      {3, 100, 0, 3, 3, nullptr},
      {-1, 100, 250, 0, 1, "f000"},
      {-7, 3, 250, 0, 1, "f000"},
      {0, 0, 100, 0, 3, "f000"},
      {0, -5, 100, 0, 3, "f000"},
      {1, 7, 7, 1, 36, "f007"},
      {35, 7, 5, 35, 36, "f245"},
      {std::numeric_limits<int64_t>::max() / 2, 100, 0, std::numeric_limits<int64_t>::max() / 2, 3,
       nullptr},
  };
  for (const Case& c : cases) {
    ListOptions o;
    o.page = c.page;
    o.num = c.num;
    const PageFiles page = ListF({"backup\\u1\\many"}, o);
    EXPECT_EQ(page.Total, 250) << c.page << "/" << c.num;
    EXPECT_EQ(page.Files.size(), c.count) << c.page << "/" << c.num;
    EXPECT_EQ(page.Page, c.want_page) << c.page << "/" << c.num;
    EXPECT_EQ(page.Pages, c.pages) << c.page << "/" << c.num;
    // A null first name marks the pages expected to be empty. The second condition avoids indexing
    // an empty vector when the size check above has already failed.
    if (c.first != nullptr && !page.Files.empty()) {
      EXPECT_EQ(page.Files[0].Name, c.first);
    }
  }
  // Through the handler: accessor defaults for values of the wrong kind.
  const json all = List({{"path", "backup/u1/many"}, {"page", "abc"}, {"num", 1e30}});
  // The page "abc" falls back to the whole folder, while the numeric string "1" is accepted as
  // page 1. A num of 1e30 acts like the default of 100, so that page begins at f100.
  EXPECT_EQ(all["data"]["files"].size(), 250u);
  EXPECT_EQ(all["data"]["pages"], 1);
  const json second = List({{"path", "backup/u1/many"}, {"page", "1"}, {"num", 1e30}});
  EXPECT_EQ(second["data"]["files"].size(), 100u);
  EXPECT_EQ(second["data"]["files"][0]["name"], "f100");
  const json empty = List({{"path", "backup/u1/many"}, {"page", 9}});
  // Page 9 would start at 900, beyond the 250 entries. The files must then be an empty array, not
  // null or absent, and the requested page number is echoed. dump() sorts the keys, which makes
  // the text comparable.
  EXPECT_EQ(empty.dump(), R"({"data":{"files":[],"page":9,"pages":3,"total":250},"result":true})");
}

TEST_F(ListFoldersTest, HiddenAndTypeFilters) {
  for (const char* f : {".nomedia", "a.jpg", "b.mp4", "notes.txt"}) {
    MakeFile(RootDisk("backup/u1/mix/") + f);
  }
  fs::create_directories(RootDisk("backup/u1/mix/.thumbnails"));
  fs::create_directories(RootDisk("backup/u1/mix/sub"));
  struct Case {
    int32_t show_hidden;
    std::vector<std::string> ftype;
    V names;
  };
  // Hidden means a leading dot, for folders as well as files. A type filter removes folders too
  // unless "dir" is among the types, and "all" next to any other type lifts the filter. Folders
  // precede files in each result.
  const Case cases[] = {
      {1, {}, {".thumbnails/", "sub/", ".nomedia", "a.jpg", "b.mp4", "notes.txt"}},
      {0, {}, {"sub/", "a.jpg", "b.mp4", "notes.txt"}},
      {1, {"pic"}, {"a.jpg"}},
      {1, {"pic", "dir"}, {".thumbnails/", "sub/", "a.jpg"}},
      {1, {"video", "all"}, {".thumbnails/", "sub/", ".nomedia", "a.jpg", "b.mp4", "notes.txt"}},
      {0, {"dir"}, {"sub/"}},
  };
  for (const Case& c : cases) {
    ListOptions o;
    o.show_hidden = c.show_hidden;
    o.ftype = c.ftype;
    EXPECT_EQ(Names(ListF({"backup\\u1\\mix\\"}, o)), c.names) << c.show_hidden;
  }
  // Through the handler a single string works as the type filter, and the folder path needs no
  // trailing "\", unlike the one used in the loop.
  EXPECT_EQ(Names(List({{"path", "backup\\u1\\mix"}, {"ftype", "video"}})), (V{"b.mp4"}));
}

TEST_F(ListFoldersTest, OrdersAndSeveralPaths) {
  MakeFile(RootDisk("backup/u1/p1/ten"), 10);
  MakeFile(RootDisk("backup/u1/p1/thirty"), 30);
  MakeFile(RootDisk("backup/u1/p2/twenty"), 20);
  fs::create_directories(RootDisk("backup/u1/p1/b"));
  fs::create_directories(RootDisk("backup/u1/p2/A"));
  const std::vector<std::string> both = {"backup\\u1\\p1", "backup\\u1\\p2"};
  ListOptions o;
  // Without a sort key, entries follow the order of the paths and then the bytes of their names,
  // so b/ from p1 comes before A/ from p2. Folders of both paths still precede the files of
  // either.
  EXPECT_EQ(Names(ListF(both, o)), (V{"b/", "A/", "ten", "thirty", "twenty"}));
  // Folders have no size to compare, so both size orders list them by ascending name: A/ stays
  // ahead of b/ even when the files run from 30 down to 10.
  o.order = "size_desc";
  EXPECT_EQ(Names(ListF(both, o)), (V{"A/", "b/", "thirty", "twenty", "ten"}));
  o.order = "size_asc";
  EXPECT_EQ(Names(ListF(both, o)), (V{"A/", "b/", "ten", "twenty", "thirty"}));
  o.order = "name_desc";
  EXPECT_EQ(Names(ListF(both, o)), (V{"b/", "A/", "twenty", "thirty", "ten"}));
  // A missing folder among the paths only loses its own entries.
  o.order = "none";
  // The empty path is skipped outright, and the missing folder fails to open and is only logged.
  // Neither turns the answer into an error.
  EXPECT_EQ(Names(ListF({"backup\\u1\\missing", "", "backup\\u1\\p2"}, o)), (V{"A/", "twenty"}));
}

// A page in name or natural order is picked out of the folder instead of sorting all of it; it
// must be the same slice of the same order as the whole listing, ties, paths and offsets included.
TEST_F(ListFoldersTest, PickedPagesEqualSlicesOfTheWholeListing) {
  // Keys that tie (case, the Kelvin sign lower-cases to "k"), Chinese and four-byte names, dots,
  // folders among files, and a name found in both folders.
  const char* p1_files[] = {"abc",  "ABC", "Abc",        "b.JPG",         "\xe2\x84\xaa",
                            "k",    "K",   "照片_2.jpg", "照片_10.MP4",   "\xf0\x9f\x98\x80.png",
                            ".dot", "_x",  "Zeta.txt",   "z\xc3\xa4.txt", "Z\xc3\x84.txt"};
  const char* p1_dirs[] = {"Sub", "sub2", "SUB", "照片", ".cache"};
  const char* p2_files[] = {"abc", "ABD", "0", "~"};
  const char* p2_dirs[] = {"abc.d", "Sub"};
  // Each p1 file is as long as its name, so an entry given another file's size is likely to show
  // up. The "abc" in p2 also has 3 bytes, which leaves the path to tell those two apart.
  for (const char* f : p1_files) MakeFile(RootDisk("backup/u1/p1/") + f, std::strlen(f));
  for (const char* d : p1_dirs) fs::create_directories(RootDisk("backup/u1/p1/") + d);
  for (const char* f : p2_files) MakeFile(RootDisk("backup/u1/p2/") + f, 3);
  for (const char* d : p2_dirs) fs::create_directories(RootDisk("backup/u1/p2/") + d);

  // The whole listing (sorted in full) against the pages of the same request.
  auto same_pages = [&](const std::vector<std::string>& paths, ListOptions o,
                        const std::vector<std::pair<int64_t, int64_t>>& pages) {
    // Page -1 forces the route that reads every status and sorts everything, which serves as the
    // reference for the picked pages. The options are a copy, so changing them here does not reach
    // the caller.
    o.page = -1;
    const PageFiles all = ListF(paths, o);
    for (const auto& [p, num] : pages) {
      o.page = p;
      o.num = num;
      const PageFiles page = ListF(paths, o);
      const std::string what = o.order + " " + std::to_string(paths.size()) + " paths, page " +
                               std::to_string(p) + " of " + std::to_string(num);
      EXPECT_EQ(page.Total, all.Total) << what;
      EXPECT_EQ(page.Page, p) << what;
      // Both bounds are clamped to the listing, so a page past the end expects zero entries. The
      // size check is an ASSERT because the loop after it would otherwise index beyond a short
      // page; it leaves only this lambda.
      const size_t from = std::min<size_t>(p * num, all.Files.size());
      const size_t to = std::min<size_t>(from + num, all.Files.size());
      ASSERT_EQ(page.Files.size(), to - from) << what;
      for (size_t i = from; i < to; ++i) {
        const model::File& got = page.Files[i - from];
        const model::File& want = all.Files[i];
        // Size and times are compared as well because the two routes read them at different
        // moments: the whole listing while scanning the folder, a picked page only for its own
        // entries.
        EXPECT_TRUE(got.Name == want.Name && got.Path == want.Path && got.Type == want.Type &&
                    got.Size == want.Size && got.ModTime == want.ModTime &&
                    got.CreateTime == want.CreateTime)
            << what << " entry " << i << ": " << got.ToJSON() << " != " << want.ToJSON();
      }
    }
  };
  // Every offset of small pages, up to and past the end.
  auto every_page = [](int64_t total) {
    std::vector<std::pair<int64_t, int64_t>> pages;
    for (const int64_t num : {2, 7, 100}) {
      // For a total of 25 and pages of 7, p runs from 0 to 4, so the last page starts at 28.
      // Running one page beyond the total includes starts that lie past the end of the
      // single-folder listings.
      for (int64_t p = 0; p * num <= total + num; ++p) pages.emplace_back(p, num);
    }
    return pages;
  };
  struct Case {
    std::vector<std::string> paths;
    int32_t show_hidden;
    std::vector<std::string> ftype;
  };
  const std::vector<std::string> one = {"backup\\u1\\p1"};
  const Case cases[] = {
      {one, 1, {}},
      {one, 0, {}},
      {one, 1, {"pic", "dir"}},
      {{"backup\\u1\\p1", "backup\\u1\\p2"}, 1, {}},
      {{"backup\\u1\\p2", "backup\\u1\\p1", "backup\\u1\\p2"}, 1, {}},  // the same folder twice
  };
  for (const Case& c : cases) {
    for (const char* order : {"name_asc", "name_desc", "none", "date_asc"}) {
      ListOptions o;
      o.show_hidden = c.show_hidden;
      o.ftype = c.ftype;
      // None of these pages ends beyond position 200, so picked ones stay within the 4096 entries
      // that the heap of best entries may hold. The large folder further down is what reaches the
      // other picker.
      o.order = order;
      same_pages(c.paths, o, every_page(25));
    }
  }

  // Pages that end far into a large folder keep every entry instead of the best ones.
  // 2,250 pairs of names that differ in case only (equal keys), some of them Chinese.
  for (int i = 0; i < 4500; ++i) {
    // 7919 shares no factor with 2250, so n takes each value from 0 to 2249 once, in scattered
    // order, and i / 2 gives both files of a pair the same n. For example, i = 2 makes
    // img_1169.jpg and i = 3 makes IMG_1169.JPG.
    const int n = (i / 2 * 7919) % 2250;
    const std::string stem = n % 5 == 0 ? (i % 2 ? "照片_A" : "照片_a") : i % 2 ? "IMG_" : "img_";
    MakeFile(RootDisk("backup/u1/big/") + stem + std::to_string(n) + (i % 3 ? ".jpg" : ".JPG"));
  }
  // A folder whose name sorts late must still come first, which moves every file by one position
  // and brings the total to 4501.
  fs::create_directories(RootDisk("backup/u1/big/zz"));
  for (const char* order : {"name_asc", "none"}) {
    ListOptions o;
    o.order = order;
    // The first page ends exactly at 4096, the last size handled by keeping only the best entries.
    // The others end at 6000 and 5000, so every entry is kept and the page selected, starting at
    // 3000 and 4000 and cut off at 4501.
    same_pages({"backup\\u1\\big"}, o, {{0, 4096}, {1, 3000}, {4, 1000}});
  }

  // The ties in one view: folders first, equal keys in byte order, Kelvin next to "k".
  ListOptions o;
  o.order = "name_asc";
  o.page = 0;
  o.num = 100;
  // Names with equal keys fall back to their bytes: K is 0x4b, k is 0x6b and the Kelvin sign
  // starts with 0xe2. Digits are compared one by one, not as numbers, so 照片_10 precedes 照片_2.
  EXPECT_EQ(Names(ListF({"backup\\u1\\p1"}, o)), (V{".cache/",
                                                    "SUB/",
                                                    "Sub/",
                                                    "sub2/",
                                                    "照片/",
                                                    ".dot",
                                                    "_x",
                                                    "ABC",
                                                    "Abc",
                                                    "abc",
                                                    "b.JPG",
                                                    "K",
                                                    "k",
                                                    "\xe2\x84\xaa",
                                                    "Zeta.txt",
                                                    "Z\xc3\x84.txt",
                                                    "z\xc3\xa4.txt",
                                                    "\xf0\x9f\x98\x80.png",
                                                    "照片_10.MP4",
                                                    "照片_2.jpg"}));
}

TEST_F(ListFoldersTest, EntriesCarryTheirVirtualPathAndDiskTimes) {
  const std::string file = RootDisk("backup/u1/pics/a.jpg");
  MakeFile(file, 4);
  fs::create_directories(RootDisk("backup/u1/pics/sub"));
  struct utimbuf times {
    1000000000, 1000000000
  };
  // Set after the file is written, since writing would move the modification time again.
  ASSERT_EQ(utime(file.c_str(), &times), 0);

  // The whole folder reads every status at once; a page only its own entries'.
  ListOptions one_page;
  one_page.page = 0;
  for (const ListOptions& o : {ListOptions{}, one_page}) {
    // The request mixes in forward slashes and a doubled one; entry paths must still come out
    // cleaned, with single "\" separators and a trailing one for folders. The folder's size must
    // be 0 although the disk reports one for directories.
    const PageFiles page = ListF({"backup/u1//pics"}, o);
    ASSERT_EQ(page.Files.size(), 2u);
    EXPECT_EQ(page.Files[0].Path, "backup\\u1\\pics\\sub\\");
    EXPECT_EQ(page.Files[0].Size, 0);
    const model::File& f = page.Files[1];
    EXPECT_EQ(f.Path, "backup\\u1\\pics\\a.jpg");
    EXPECT_EQ(f.Type, "pic");
    EXPECT_EQ(f.Size, 4);
    EXPECT_EQ(f.ModTime, 1000000000);
    // The birth time as stat(1) reports it (0 where the file system keeps none).
    std::string witness;
    if (FILE* p = popen(("stat -c %W '" + file + "'").c_str(), "r")) {
      char buf[64] = {};
      if (fgets(buf, sizeof buf, p)) witness = buf;
      pclose(p);
    }
    // The newline is added because stat prints one. If the command cannot be run, the witness
    // stays empty and this check fails instead of passing unnoticed.
    EXPECT_EQ(std::to_string(f.CreateTime) + "\n", witness);
    EXPECT_EQ(f.FileArea, 0);
    EXPECT_TRUE(f.UUID.empty());
  }
}

TEST_F(ListFoldersTest, NamesTheAnswerCannotCarryAndNonRegularFilesAreLeftOut) {
  const std::string dir = RootDisk("backup/u1/odd/");
  for (const char* name : {"ok.txt", "a\\b.txt", "cr\rlf\n.txt", "bad\xff.txt", "a<b>&.txt"}) {
    MakeFile(dir + name);
  }
  ASSERT_EQ(symlink("/etc", (dir + "link").c_str()), 0);
  // This link leads to a regular file that is itself listed, yet it must be left out: entries are
  // judged without following links.
  ASSERT_EQ(symlink((dir + "ok.txt").c_str(), (dir + "filelink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);

  const auto [status, body] =
      Post(R"({"method":"list","session":"T-file-F","params":{"path":"backup\\u1\\odd"}})");
  const json answer = json::parse(body);  // throws on invalid UTF-8
  EXPECT_EQ(Names(answer), (V{"a<b>&.txt", "ok.txt"}));
  EXPECT_NE(body.find(R"("a\u003cb\u003e\u0026.txt")"), std::string::npos) << body;
}

// Both directory readers (readdir for a whole or stat-ordered listing, getdents for a page the
// names can order) leave out the same names: those no answer can carry, the hidden ones when
// asked and a part the server is writing. Any other item of the part-file name form is a user's.
TEST_F(ListFoldersTest, BothReadersRefuseTheSameNames) {
  const std::string dir = RootDisk("backup/u1/names/");
  // Two names of the same form play opposite roles: one becomes an ordinary file and must be
  // listed, the other is noted in the journal and must not be.
  const std::string part = utils::PartFileName();
  const std::string writing = utils::PartFileName();
  fs::create_directories(dir);
  utils::PartJournal::Entry noted;
  // The journal entry is added before the file exists and then told about the open descriptor. The
  // reader recognises such a part by its file status, not by its name alone, so creating the file
  // without Made would not set up this case. The part must stay hidden after the descriptor is
  // closed.
  ASSERT_TRUE(utils::PartJournal(tmp_ / "parts").Add(dir + writing, &noted).ok());
  const int fd = open((dir + writing).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(noted.Made(fd).ok());
  close(fd);
  const std::string kept[] = {"ok.txt", "a<b>&.txt", "\xe7\x85\xa7\xe7\x89\x87.jpg", ".hidden",
                              part};
  const std::string refused[] = {
      "a\\b.txt",      // a separator of virtual paths
      "cr\rlf\n.txt",  // control characters
      "tab\t.txt",
      "del\x7f.txt",
      "bad\xff.txt",          // invalid UTF-8: a stray byte,
      "over\xc0\xaf.txt",     // an overlong form,
      "half\xe7\x85.txt",     // a cut sequence,
      "sur\xed\xa0\x80.txt",  // a surrogate
  };
  for (const std::string& name : kept) MakeFile(dir + name);
  for (const std::string& name : refused) MakeFile(dir + name);
  ASSERT_EQ(symlink((dir + "ok.txt").c_str(), (dir + "filelink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);

  struct Reader {
    const char* name;
    int64_t page;
    std::string order;
  };
  // Page -1 leads to the readdir route, and page 0 in name order to the getdents one.
  const Reader readers[] = {{"readdir", -1, "none"}, {"getdents", 0, "name_asc"}};
  for (const Reader& r : readers) {
    for (const int32_t hidden : {1, 0}) {
      ListOptions o;
      o.page = r.page;
      o.order = r.order;
      o.show_hidden = hidden;
      std::vector<std::string> names = Names(ListF({"backup\\u1\\names"}, o));
      // The two readers answer in different orders, so both results are sorted by bytes and only
      // the set of names is compared.
      std::sort(names.begin(), names.end());
      V want = {part, ".hidden", "a<b>&.txt", "ok.txt", "\xe7\x85\xa7\xe7\x89\x87.jpg"};
      // Relies on the part name and .hidden being the first two of the sorted list; both start
      // with a dot, so both disappear when hidden names are not wanted.
      if (hidden == 0) want.erase(want.begin(), want.begin() + 2);
      EXPECT_EQ(names, want) << r.name << " show_hidden " << hidden;
    }
  }
}

TEST_F(ListFoldersTest, RefusedPathsAreSkipped) {
  // Real files are placed behind several of the refused paths, so an empty answer there comes from
  // the refusal and not from an empty folder.
  fs::create_directories(tmp_ / "outside");
  MakeFile(tmp_ / "outside/secret.txt");
  MakeFile(RootDisk("safebox/u2/g.jpg"));
  MakeFile(RootDisk("safebox/u1/f.jpg"));
  MakeFile(RootDisk("thumb/safebox/u2/t.jpg"));
  const std::string outside = Wire(tmp_ / "outside");
  const std::vector<std::string> refused = {
      "backup\\..\\..\\etc", "/etc",  "\\\\host\\share", "C:\\Windows",
      "safebox\\u2\\",       outside, "thumb\\",         "backup\\" + std::string(5000, 'a'),
  };
  for (const std::string& p : refused) {
    const json answer = List({{"path", p}});
    // A refused path is no error for the client: the request succeeds with a total of 0 and an
    // empty array.
    EXPECT_EQ(answer["result"], true) << p;
    EXPECT_EQ(answer["data"]["total"], 0) << p;
    EXPECT_EQ(answer["data"]["files"], json::array()) << p;
  }
  // With several paths, a refused one does not affect the rest: the session user may read u1 and
  // still gets its file.
  EXPECT_EQ(Names(List({{"path", json::array({"safebox\\u2", "safebox\\u1"})}})), (V{"f.jpg"}));
  EXPECT_EQ(Names(List({{"path", outside}}, testing::kTokenA)), (V{"secret.txt"}));
  // This user may read both safeboxes. g.jpg comes first because u2 was named first; without a
  // sort key, the order of the paths outranks the names.
  EXPECT_EQ(Names(List({{"path", json::array({"safebox\\u2", "safebox\\u1"})}}, testing::kTokenA)),
            (V{"g.jpg", "f.jpg"}));
}

}  // namespace
}  // namespace api::file
