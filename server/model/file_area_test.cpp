/*
 * Exercises the virtual path functions at three levels: pure text, real files in a temporary
 * folder, and whole access decisions against a backup root and SQLite databases. Disk paths pass
 * through Wire before they reach the functions under test, because those take the "\" form. The
 * text tests run on a fixed root and touch no disk. The later fixtures build folders, symlinks and
 * database rows first, then call the code as a handler would. Most tests are tables of inputs and
 * expected results, and a failure prints the input that caused it.
 */
#include "server/model/file_area.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/lib/db/db.h"
#include "server/lib/db/db_testing.h"
#include "server/lib/db/mapper.h"
#include "server/model/model_testing.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/utils/utils.h"

namespace model {
namespace {

namespace fs = std::filesystem;

// A failed conversion is recorded as a non-fatal failure naming the disk path, and the test goes
// on with whatever text is in out.
std::string Wire(const std::string& disk) {
  std::string out;
  EXPECT_TRUE(utils::to_virtual(disk, &out).ok()) << disk;
  return out;
}

// Pure path texts: a backup root that needs no disk.
class PathTextTest : public ::testing::Test {
 protected:
  // The trailing "\" matters: ExpandPath and RelativePath must give the same results for a root
  // stored with it, with no doubled separator.
  static constexpr char kRoot[] = "\\srv\\store\\";
};

TEST_F(PathTextTest, CleanPathResolvesElementsButKeepsDrivesAndNetworkForms) {
  // Only the part after the kept prefix is cleaned. For "\\host\s\..\t" the prefix is the first
  // "\", and the rest, "\host\s\..\t", cleans to "\host\t". In "\\..\etc" the ".." therefore drops
  // at a root and the two leading separators survive. "c:" has nothing after its prefix, so the
  // empty rest becomes ".".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"a//b/./c/..", "a\\b"},
      {"a\\..\\..", ".."},
      {"..\\a", "..\\a"},
      {"\\..\\x", "\\x"},
      {"\\", "\\"},
      {"x\\", "x"},
      {"C:\\Windows\\..\\x", "C:\\x"},
      {"c:", "c:."},
      {"\\\\host\\s\\..\\t", "\\\\host\\t"},
      {"//host/s", "\\\\host\\s"},
      {"\\\\..\\etc", "\\\\etc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST_F(PathTextTest, ClearPathKeepsOnlyATrailingBackslash) {
  // "a\.\" first cleans to "a" and then gets its "\" back, while "\" already ends with one and is
  // not doubled.
  const std::pair<const char*, const char*> cases[] = {
      {"backup/abc/", "backup\\abc"},  // a trailing "/" is not kept
      {"backup\\abc\\", "backup\\abc\\"}, {"backup\\", "backup\\"}, {"\\", "\\"}, {"a\\.\\", "a\\"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ClearPath(in), want) << in;
}

TEST_F(PathTextTest, ExpandPathPicksTheAreaAfterCleaning) {
  struct Case {
    const char* in;
    int32_t area;
    const char* path;
  };
  // The area words match with their separator, so bare "backup" is a share path but "backup\" is
  // area 0. Matching follows cleaning: "backup\..\safebox\x" becomes "safebox\x" and lands in area
  // 2, and "backup\a\..\..\etc" becomes "etc" and leaves the backup area. Joining to the root
  // cleans once more, which is why the trailing "\" is missing from the area 0 and 3 results yet
  // kept for "\srv\share\".
  const Case cases[] = {
      {"backup\\", 0, "\\srv\\store\\backup"},
      {"backup", 1, "backup"},
      {"backup/abc/", 0, "\\srv\\store\\backup\\abc"},
      {"backup\\a\\..\\..\\etc", 1, "etc"},
      {"backup\\..\\..\\etc", 1, "..\\etc"},
      {"backup\\..\\safebox\\x", 2, "\\srv\\store\\safebox\\x"},
      {"safebox\\u1\\a.jpg", 2, "\\srv\\store\\safebox\\u1\\a.jpg"},
      {"thumb\\backup\\u1\\.tb_a.jpg", 3, "\\srv\\store\\thumb\\backup\\u1\\.tb_a.jpg"},
      {"thumb\\", 3, "\\srv\\store\\thumb"},
      {"Thumb\\x", 1, "Thumb\\x"},
      {"Backup\\u1", 1, "Backup\\u1"},
      {"\\srv\\share\\", 1, "\\srv\\share\\"},
      {"\\\\host\\s", 1, "\\\\host\\s"},
  };
  for (const Case& c : cases) {
    const ExpandedPath e = ExpandPath(kRoot, c.in);
    EXPECT_EQ(e.area.Int(), c.area) << c.in;
    EXPECT_EQ(e.path, c.path) << c.in;
  }
  EXPECT_TRUE(ExpandPath(kRoot, "backup\\x").area.IsBackupFile());
  EXPECT_FALSE(ExpandPath(kRoot, "safebox\\x").area.IsBackupFile());
}

TEST_F(PathTextTest, FormatDirPathFileUUIDAndRelativePath) {
  EXPECT_EQ(FormatDirPath("backup/u1/pics"), "backup\\u1\\pics\\");
  EXPECT_EQ(FormatDirPath("backup\\u1\\"), "backup\\u1\\");
  EXPECT_EQ(FormatDirPath(""), "\\");

  const std::pair<const char*, const char*> uuids[] = {
      {"backup\\u1\\pics\\a.jpg", "u1"}, {"backup", ""}, {"backup\\", ""}, {"safebox/u2", "u2"},
      {"safebox\\u2\\..\\u3\\x", "u3"},
  };
  for (const auto& [in, want] : uuids) EXPECT_EQ(FileUUID(in), want) << in;

  struct Rel {
    FileArea area;
    const char* abs;
    const char* want;
  };
  // Against the base \srv\store, "\srv\other\x" shares one element. The one base element left over
  // becomes "..", and "other\x" follows. "D:\x" has a drive where the base has none, so it comes
  // back unchanged. Share and thumbnail areas return their input before any comparison.
  const Rel rels[] = {
      {kAreaBackup, "\\srv\\store\\backup\\u1\\a.jpg", "backup\\u1\\a.jpg"},
      {kAreaSafebox, "\\srv\\store\\\\safebox\\u1\\", "safebox\\u1"},
      {kAreaBackup, "\\srv\\other\\x", "..\\other\\x"},
      {kAreaBackup, "\\srv\\Store\\backup\\x", "..\\Store\\backup\\x"},  // no case folding
      {kAreaBackup, "D:\\x", "D:\\x"},                                   // no relative form
      {kAreaShare, "D:\\x", "D:\\x"},
      {kAreaThumb, "\\srv\\store\\thumb\\a", "\\srv\\store\\thumb\\a"},
  };
  for (const Rel& r : rels) EXPECT_EQ(RelativePath(kRoot, r.area, r.abs), r.want) << r.abs;
}

TEST(GenUniquePathTest, SkipsEveryTakenNameAndNeverReturnsTheNameItself) {
  db::testing::TempDir tmp;
  for (const char* name : {"a.txt", "a_1.txt", "README"}) db::testing::WriteFile(tmp / name, "x");
  // A dangling link still takes its name.
  ASSERT_EQ(symlink("/nonexistent", (tmp / "l_1.txt").c_str()), 0);
  const std::string folder = Wire(tmp.path());
  // Numbering starts at 1 and stops at the first free name, so "a.txt" passes over the existing
  // a_1.txt. The split is at the last dot, which leaves "archive.tar" as a base and gives
  // ".profile" an empty one. "free.txt" is numbered although nothing holds that name.
  const std::pair<const char*, const char*> cases[] = {
      {"a.txt", "a_2.txt"},       {"archive.tar.gz", "archive.tar_1.gz"},
      {"README", "README_1"},     {".profile", "_1.profile"},
      {"free.txt", "free_1.txt"}, {"l.txt", "l_2.txt"},
  };
  for (const auto& [name, want] : cases) {
    const UniqueName u = GenUniquePath(folder, name);
    EXPECT_EQ(u.name, want) << name;
    EXPECT_EQ(u.path, folder + "\\" + want) << name;
  }
  // The starting number is itself a candidate: a_0.txt is free, so the taken a_1.txt is never
  // reached.
  EXPECT_EQ(UniquePath(folder, "a", ".txt", 0).name, "a_0.txt");
}

TEST(NumberedNameTest, FitsTheFileSystemsLimitWithoutSplittingACharacter) {
  const std::string jpg(251, 'p');  // "<251>.jpg": 255 bytes
  std::string chars;                // 83 characters of 3 bytes: 249 bytes
  for (int i = 0; i < 83; ++i) chars += "照";
  struct Case {
    std::string name;
    int64_t n;
    std::string want;
  };
  // The suffix is reserved first and the base gets what remains of 255 bytes: "_1.jpg" takes 6 and
  // leaves 249, "_12.jpg" takes 7 and leaves 248. With the 3-byte characters, 248 falls inside the
  // last one, so the cut moves back to 246. The 255-byte extension cannot fit beside "_3", so base
  // and extension are cut together to 253 bytes.
  const Case cases[] = {
      {"a.txt", 1, "a_1.txt"},
      {jpg + ".jpg", 1, std::string(249, 'p') + "_1.jpg"},
      {jpg + ".jpg", 12, std::string(248, 'p') + "_12.jpg"},
      {chars + ".jpg", 1, chars + "_1.jpg"},  // 255: fits as it is
      // One byte more than fits: the whole last character goes, never a part of it.
      {chars + ".jpg", 10, chars.substr(0, 246) + "_10.jpg"},
      // An extension that leaves no room: cut with the base.
      {"." + std::string(254, 'e'), 3, "." + std::string(252, 'e') + "_3"},
  };
  for (const Case& c : cases) {
    const std::string got = NumberedName(c.name, c.n);
    EXPECT_EQ(got, c.want) << c.name.size() << " bytes, " << c.n;
    EXPECT_LE(got.size(), 255u);
  }
}

TEST(IsExistTest, DescribesTheItemWithoutFollowingLinks) {
  db::testing::TempDir tmp;
  db::testing::WriteFile(tmp / "f", "12345");
  ASSERT_EQ(symlink((tmp / "f").c_str(), (tmp / "link").c_str()), 0);
  FileStat st;
  ASSERT_TRUE(IsExist(Wire(tmp / "f"), &st));
  EXPECT_TRUE(st.is_regular);
  EXPECT_EQ(st.size, 5);
  EXPECT_GT(st.mod_time, 0);
  // The same st is reused, so a false is_regular shows that the link's own status replaced that of
  // the file it points to.
  ASSERT_TRUE(IsExist(Wire(tmp / "link"), &st));
  EXPECT_FALSE(st.is_regular);
  EXPECT_TRUE(IsExist(Wire(tmp.path()), &st));
  EXPECT_TRUE(st.is_dir);
  EXPECT_FALSE(IsExist(Wire(tmp / "missing")));
  // A refused conversion and a failed status call both give false, so callers cannot tell a
  // malformed path from a missing item.
  EXPECT_FALSE(IsExist("C:\\Windows"));
  EXPECT_FALSE(IsExist(Wire(tmp.path()) + "\\bad\nname"));
}

class ServerPathsTest : public testing::ServerFolders {
 protected:
  // The default folder tests build absolute paths from this one. CreateDefaultDir and
  // CreateThumbDir only check that the root they are given is not empty.
  std::string RootDisk() const { return tmp_ / "root"; }

  // Names of the folders below a disk folder, sorted, one "a/b" per line.
  std::string Tree(const std::string& disk) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing folder from throwing: the loop does not run and the
    // result is "", the same as for an empty folder.
    for (auto it = fs::recursive_directory_iterator(disk, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      names.push_back(fs::relative(it->path(), disk).string());
    }
    // Directory order is unspecified, so names are sorted by bytes. Expected trees must list the
    // Chinese names in UTF-8 byte order, not in the order they are created.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
  }
};

TEST_F(ServerPathsTest, DefaultFoldersByClientKind) {
  UseBackupRoot();
  struct Case {
    const char* kind;
    bool backup, safebox;
    const char* backup_tree;
    const char* safebox_tree;
  };
  const char* kAndroid = "其它\n图片\n文档\n视频\n音乐\n";
  // A false flag passes "" for that folder, which must be skipped. The second "win" row does pass
  // a safebox folder and still expects it empty, since that kind gets default folders only under
  // backup. "server" matches no kind.
  const Case cases[] = {
      {"android", true, true, kAndroid, kAndroid},
      {"ios", true, false, "图片\n视频\n", ""},
      {"win", false, true, "", ""},
      {"win", true, true, "上传\n备份\n", ""},
      {"server", true, true, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string b = RootDisk() + "/backup/c" + std::to_string(n);
    // The number advances only here, so both folders of a case share it and no case sees folders
    // left by an earlier one. The mode check below relies on c0 being the android case.
    const std::string s = RootDisk() + "/safebox/c" + std::to_string(n++);
    CreateDefaultDir(Root(), c.kind, c.backup ? Wire(b) : "", c.safebox ? Wire(s) : "");
    EXPECT_EQ(Tree(b), c.backup_tree) << c.kind;
    EXPECT_EQ(Tree(s), c.safebox_tree) << c.kind;
  }
  struct stat st;
  ASSERT_EQ(stat((RootDisk() + "/backup/c0/图片").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "default folders are not open to everyone";

  CreateThumbDir(Root(), "android", Wire(RootDisk() + "/thumb/backup/t"),
                 Wire(RootDisk() + "/thumb/safebox/t"));
  CreateThumbDir(Root(), "win", Wire(RootDisk() + "/thumb/backup/w"), "");
  // The parents "backup" and "safebox" appear because missing parents are made too. There is no
  // "safebox/w", as the "win" call passed an empty safebox folder.
  EXPECT_EQ(Tree(RootDisk() + "/thumb"),
            "backup\nbackup/t\nbackup/t/图片\nbackup/t/视频\nbackup/w\nbackup/w/上传\n"
            "backup/w/备份\nsafebox\nsafebox/t\nsafebox/t/图片\nsafebox/t/视频\n");

  EXPECT_EQ(UserUploadCacheDir(Root(), "u9"), Root() + "uploadcache\\u9");
  DropBackupRoot();
  CreateDefaultDir(Root(), "android", Wire(tmp_ / "late"), "");
  EXPECT_FALSE(fs::exists(tmp_ / "late")) << "nothing is made without a backup root";
}

// Users F ("android", owner of safebox u1) and A (administrator on the PC, "server"), a backup
// root R, a shared folder S with a link leading out of it, and a shared folder P that holds R.
class CheckPathAccessTest : public testing::ServerFolders {
 protected:
  // Tables must exist before AddSafebox and AddShare insert their rows. F owns u1 and G owns u2,
  // so F has one safebox to open and one to be refused.
  void SetUp() override {
    testing::ServerFolders::SetUp();
    UseBackupRoot();
    ASSERT_TRUE(InitConfigTables(ConfigDB(), Keys()).ok());
    ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
    f_.UserID = "F";
    f_.LoginClient = "android";
    a_.UserID = "A";
    a_.Admin = 1;
    a_.LoginClient = "server";
    for (const char* d : {"root/safebox/u1", "root/safebox/u2", "S/sub", "outside"}) {
      fs::create_directories(tmp_ / d);
    }
    fs::create_directory_symlink(tmp_ / "outside", tmp_ / "S/link");
    s_ = Wire(tmp_ / "S");
    p_ = Wire(tmp_.path());
    AddSafebox("F", "u1");
    AddSafebox("G", "u2");
    // Shares are stored with a trailing "\", which the access check cleans off before comparing.
    AddShare(FormatDirPath(s_));
    AddShare(FormatDirPath(p_));
  }

  // ASSERT macros return from the function they stand in, so this helper must stay void, and a
  // failure here does not by itself stop SetUp.
  void AddSafebox(const std::string& uid, const std::string& uuid) {
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    SafeboxClient box;
    box.UserID = uid;
    box.UUID = uuid;
    box.Name = uuid;
    ASSERT_TRUE(db::Create(h.DB(), box).ok());
  }

  // The access check reads only the path of a share row, so a share recorded under A is open to F
  // as well.
  void AddShare(const std::string& path) {
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(ConfigDB(), &h).ok());
    ShareDir share;
    share.UserID = "A";
    share.Path = path;
    share.Name = "s";
    share.Type = "dir";
    ASSERT_TRUE(db::Create(h.DB(), share).ok());
  }

  User f_, a_;
  std::string s_, p_;
};

TEST_F(CheckPathAccessTest, FamilyMemberAndOwnersProgram) {
  struct Case {
    std::string path;
    bool f_ok, a_ok;
  };
  const std::string outside = Wire(tmp_ / "outside");
  const std::string upper_s = Wire(tmp_.path()) + "\\s";  // S differs only in case
  // Only S is shared for the first half: P (which holds R) is dropped below.
  const Case cases[] = {
      {"safebox\\u2\\", false, true},
      {"safebox\\u1\\", true, true},
      {"safebox\\u1\\..\\u2\\a", false, true},
      {"safebox\\", false, true},
      {"\\etc", false, true},
      {"\\\\host\\s", false, false},
      {"C:\\Windows", false, false},
      {"..\\etc", false, false},
      {s_, true, true},
      {s_ + "\\sub", true, true},
      {s_ + "\\sub\\not-yet\\x.txt", true, true},
      {s_ + "\\..\\x", false, true},
      {s_ + "\\link\\", false, true},
      {s_ + "\\link\\deeper", false, true},
      {upper_s + "\\sub", false, true},
      {outside, false, true},
      {"thumb\\", false, true},
      {"thumb\\safebox\\u2\\", false, true},
      {"thumb\\safebox", false, true},
      {"thumb\\safebox\\u1\\图片", true, true},
      {"thumb\\backup\\u1\\", true, true},
      // Another spelling of a folder under thumb is that folder on a disk blind to case.
      {"thumb\\SAFEBOX\\u2\\.tb_a.jpg", false, true},
      {"thumb\\Safebox\\u1\\.tb_a.jpg", false, true},
      {"thumb\\BACKUP\\u1\\", false, true},
      {"backup\\u7\\x", true, true},
  };
  {
    // The value must equal the stored text, trailing "\" included. If P's row stayed, "outside"
    // and the target of S\link would lie below a share and F would be let in.
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(ConfigDB(), &h).ok());
    ASSERT_TRUE(db::Delete<ShareDir>(h.DB(), db::Query("`path` = ?", {FormatDirPath(p_)})).ok());
  }
  for (const Case& c : cases) {
    const PathAccess f = CheckPathAccess(Paths(), f_, c.path);
    const PathAccess a = CheckPathAccess(Paths(), a_, c.path);
    EXPECT_EQ(f.ok, c.f_ok) << "F " << c.path;
    EXPECT_EQ(a.ok, c.a_ok) << "A " << c.path;
    // The expanded path is filled in even on refusal, so ok must be checked before the path is
    // used.
    EXPECT_EQ(f.path, ExpandPath(Root(), c.path).path);
  }
}

TEST_F(CheckPathAccessTest, ALinkBelowTheBackupRootIsRefusedForEveryone) {
  fs::create_directories(tmp_ / "root/backup/u1/real");
  fs::create_directories(tmp_ / "root/thumb/backup/u1");
  fs::create_directory_symlink(tmp_ / "outside", tmp_ / "root/backup/u1/lnk");
  fs::create_directory_symlink(tmp_ / "outside", tmp_ / "root/safebox/u1/lnk");
  fs::create_directory_symlink(tmp_ / "outside", tmp_ / "root/thumb/backup/u1/lnk");
  fs::create_symlink(tmp_ / "outside", tmp_ / "root/backup/u1/real/file-link");
  // This link's target is itself below the backup root, and it must still be refused: crossing a
  // link counts, not where it leads.
  fs::create_directory_symlink(tmp_ / "root/backup/u1", tmp_ / "root/backup/u2");
  { std::ofstream(tmp_ / "outside/f.txt") << "x"; }
  fs::create_symlink(tmp_ / "outside/f.txt", tmp_ / "root/backup/u1/real/to-file");
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"backup\\u1\\real\\new\\deeper", true},  // missing elements cross no link
      {"backup\\u1\\real", true},
      {"backup\\u1\\lnk\\a.txt", false},
      {"backup\\u1\\lnk\\missing\\b", false},
      {"backup\\u1\\lnk", false},
      {"backup\\u1\\real\\file-link\\x", false},
      {"backup\\u1\\real\\file-link", false},  // the last element, into a folder
      {"backup\\u1\\real\\to-file", true},     // the method answers for a link to a file
      {"backup\\u2\\real", false},             // a whole client folder that is a link
      {"safebox\\u1\\lnk\\a.txt", false},
      {"thumb\\backup\\u1\\lnk\\a.jpg", false},
      {"thumb\\backup\\u1\\real.jpg", true},
  };
  // F owns u1 and the other paths are in open areas, so the ownership rule passes for both users
  // and the link check alone decides.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPathAccess(Paths(), f_, c.path).ok, c.ok) << c.path;
    EXPECT_EQ(CheckPathAccess(Paths(), a_, c.path).ok, c.ok) << c.path;
  }
}

TEST(IsFolderNameTest, OnlyPlainNamesNameAFolder) {
  for (const char* good : {"1001", "u1", "a.b", "...", "名字"})
    EXPECT_TRUE(IsFolderName(good)) << good;
  // "\xff" passes the character loop and fails only as invalid UTF-8. Names such as "名字" rely on
  // the loop reading bytes as unsigned, since negative values would compare as control characters.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "c:", "a\x01", "\xff"})
    EXPECT_FALSE(IsFolderName(bad)) << bad;
  EXPECT_EQ(UserUploadCacheDir("\\srv\\store\\", "../../evil"), "");
}

TEST_F(CheckPathAccessTest, ASharedParentOfTheBackupRootDoesNotOpenIt) {
  // With P still shared, its row would admit everything below it, so the refusals here come from
  // the backup root check, which runs before the shares are read. "rootless" passes because a
  // match needs a "/" right after the root's name.
  const std::string r = p_ + "\\root";
  const std::pair<std::string, bool> cases[] = {
      {p_ + "\\S", true},
      {p_ + "\\outside", true},
      {r, false},
      {r + "\\safebox\\u2\\", false},
      {r + "\\db\\varnek_backup_v1.db", false},
      {p_ + "\\rootless", true},  // a sibling sharing a prefix of the name
  };
  for (const auto& [path, ok] : cases) {
    EXPECT_EQ(CheckPathAccess(Paths(), f_, path).ok, ok) << path;
    EXPECT_TRUE(CheckPathAccess(Paths(), a_, path).ok) << path;
  }
  // Through a link in the share the root is still refused.
  fs::create_directory_symlink(tmp_ / "root", tmp_ / "S/to-root");
  // The link resolves to the backup root before the comparison, so S being shared does not matter.
  EXPECT_FALSE(CheckPathAccess(Paths(), f_, s_ + "\\to-root\\safebox\\u2").ok);
}

TEST_F(CheckPathAccessTest, NoBackupRootOrNoDatabaseRefuses) {
  DropBackupRoot();
  // An empty root refuses before ownership or login is looked at, so even the "server" login
  // fails.
  for (const char* p : {"backup\\u1", "safebox\\u1", "thumb\\backup\\u1"}) {
    EXPECT_FALSE(CheckPathAccess(Paths(), a_, p).ok) << p;
    EXPECT_FALSE(CheckPathAccess(Paths(), f_, p).ok) << p;
  }
  UseBackupRoot();
  // A configuration database that cannot be opened refuses shared paths for members.
  fs::remove(ConfigDB());
  // A folder in the database's place also keeps an open call from creating a fresh, empty file
  // there.
  fs::create_directory(ConfigDB());
  EXPECT_FALSE(CheckPathAccess(Paths(), f_, s_ + "\\sub").ok);
  // The "server" login is accepted before the share lookup, so it does not depend on this
  // database.
  EXPECT_TRUE(CheckPathAccess(Paths(), a_, s_ + "\\sub").ok);
}

}  // namespace
}  // namespace model
