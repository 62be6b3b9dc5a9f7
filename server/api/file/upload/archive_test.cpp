#include "server/api/file/upload/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/api/file/copy_move.h"
#include "server/api/file/upload/upload_store.h"
#include "server/base/codes.h"
#include "server/lib/db/db_testing.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;

enum class Format { kTar, kZip };

struct Item {
  std::string name;
  char type = 'f';  // 'f' file, 'd' folder, 'l' symlink, 'h' hard link
  std::string content;
  std::string link;  // what a link entry points at
};

Item Dir(std::string name) { return {std::move(name), 'd', "", ""}; }
Item File(std::string name, std::string content) {
  return {std::move(name), 'f', std::move(content), ""};
}
Item Link(std::string name, char type, std::string target) {
  return {std::move(name), type, "", std::move(target)};
}

// Writes an archive with the items in order, through the library's writer. `stored`: zip entries
// uncompressed, so a test can find and spoil their bytes.
void BuildArchive(const std::string& path, Format format, const std::vector<Item>& items,
                  bool stored = false) {
  std::unique_ptr<archive, decltype(&archive_write_free)> owner(archive_write_new(),
                                                                archive_write_free);
  archive* a = owner.get();
  if (format == Format::kTar) {
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_zip(a);
    if (stored) ASSERT_EQ(archive_write_set_format_option(a, "zip", "compression", "store"), 0);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Item& item : items) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry* e = entry.get();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_perm(e, 0644);
    switch (item.type) {
      case 'd':
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.link.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.link.c_str());
        break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << item.name;
    if (!item.content.empty()) {
      ASSERT_EQ(archive_write_data(a, item.content.data(), item.content.size()),
                static_cast<la_ssize_t>(item.content.size()));
    }
  }
  archive_write_close(a);
}

std::string Wire(const std::string& disk) {
  std::string out;
  EXPECT_TRUE(utils::to_virtual(disk, &out).ok()) << disk;
  return out;
}

// A target folder "dst" with a sibling "outside" that no entry may reach.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "dst");
    fs::create_directories(tmp_ / "outside");
    upload_.AbsDir = Wire(tmp_ / "dst") + "\\";
    upload_.TmpPath = Wire(tmp_ / "up.tmpdata");
    upload_.Overwrite = "0";
  }

  // Options on a disk with room to spare (the machine's own may be nearly full), unless the
  // test brings its own space query.
  static UnpackOptions Roomy(UnpackOptions options = {}) {
    if (!options.disk_space) {
      options.disk_space = [](const std::string&, uint64_t* total, uint64_t* avail) {
        *total = uint64_t{1} << 40;
        *avail = *total / 2;
        return model::Error();
      };
    }
    return options;
  }

  model::Error Unpack(Format format, const std::vector<Item>& items,
                      const UnpackOptions& options = {}) {
    BuildArchive(tmp_ / "up.tmpdata", format, items);
    return format == Format::kTar ? DecompressTarFile(upload_, Roomy(options))
                                  : DecompressZipFile(upload_, Roomy(options));
  }

  // Bytes of the regular files below dst, part files included.
  uint64_t BytesBelowDst() const {
    uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "dst")) {
      if (e.is_regular_file()) n += e.file_size();
    }
    return n;
  }

  std::string Dst(const std::string& rel) const { return tmp_ / ("dst/" + rel); }
  std::string Read(const std::string& rel) const { return db::testing::ReadFile(Dst(rel)); }
  bool IsRegular(const std::string& rel) const {
    return fs::is_regular_file(fs::symlink_status(Dst(rel)));
  }
  // Part files anywhere below dst.
  std::vector<std::string> PartsLeft() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "dst")) {
      if (IsPartName(e.path().filename().string())) out.push_back(e.path().string());
    }
    return out;
  }
  bool OutsideEmpty() const {
    return fs::is_empty(tmp_ / "outside") && !fs::exists(tmp_ / "x.txt");
  }

  db::testing::TempDir tmp_;
  model::FileUpload upload_;
};

TEST_F(ArchiveTest, FolderThenFileIsStoredInBothFormats) {
  for (Format format : {Format::kTar, Format::kZip}) {
    fs::remove_all(tmp_ / "dst/a");
    ASSERT_TRUE(Unpack(format, {Dir("a/"), File("a/b.txt", "hello"), File("c.txt", "")}).ok());
    EXPECT_EQ(Read("a/b.txt"), "hello");
    EXPECT_TRUE(IsRegular("c.txt"));
    EXPECT_EQ(Read("c.txt"), "");
    struct stat st;
    ASSERT_EQ(::stat(Dst("a/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0040u);  // not world-readable
    EXPECT_TRUE(PartsLeft().empty());
    fs::remove(Dst("c.txt"));
  }
}

TEST_F(ArchiveTest, BackslashSplitsNamesAndCleaningKeepsInnerDotDot) {
  ASSERT_TRUE(Unpack(Format::kZip, {Dir("a\\"), File("a\\b.txt", "1"), File("a/../c.txt", "2"),
                                    File("/d.txt", "3"), File("./a//e.txt", "4")})
                  .ok());
  EXPECT_EQ(Read("a/b.txt"), "1");
  EXPECT_EQ(Read("c.txt"), "2");
  EXPECT_EQ(Read("d.txt"), "3");  // a leading "/" is joined below the target, not the root
  EXPECT_EQ(Read("a/e.txt"), "4");
}

// Archives as Python writes them (UTF-8 names: pax for tar, the UTF-8 flag for zip), read
// whatever this process's locale is.
TEST_F(ArchiveTest, UnicodeNamesSurvive) {
  const std::string script = tmp_ / "make.py";
  db::testing::WriteFile(script, R"(import io, sys, tarfile, zipfile
out = sys.argv[2]
if sys.argv[1] == "tar":
    with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as t:
        d = tarfile.TarInfo("备份"); d.type = tarfile.DIRTYPE; t.addfile(d)
        f = tarfile.TarInfo("备份/照片.txt"); f.size = 1; t.addfile(f, io.BytesIO(b"x"))
else:
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("备份/", b"")
        z.writestr("备份/照片.txt", b"x")
)");
  for (const char* format : {"tar", "zip"}) {
    SCOPED_TRACE(format);
    const std::string cmd =
        std::string("python3 '") + script + "' " + format + " '" + (tmp_ / "up.tmpdata") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    model::Error err = std::string(format) == "tar" ? DecompressTarFile(upload_, Roomy())
                                                    : DecompressZipFile(upload_, Roomy());
    ASSERT_TRUE(err.ok()) << err.msg();
    EXPECT_EQ(Read("备份/照片.txt"), "x");
    fs::remove_all(tmp_ / "dst/备份");
  }
}

// Entries that would leave the target folder, by name or through a link on disk, end the
// unpacking with an error and write nothing outside; what came before stays.
TEST_F(ArchiveTest, EscapesAreRefused) {
  ASSERT_EQ(::symlink((tmp_ / "outside").c_str(), Dst("out").c_str()), 0);
  struct Case {
    const char* what;
    Format format;
    std::vector<Item> items;
  };
  const std::vector<Case> cases = {
      {"tar ../x.txt", Format::kTar, {File("first.txt", "1"), File("../x.txt", "x")}},
      {"zip ..\\x.txt", Format::kZip, {File("first.txt", "1"), File("..\\x.txt", "x")}},
      {"tar a/../../x.txt", Format::kTar, {File("first.txt", "1"), File("a/../../x.txt", "x")}},
      {"tar file under a link", Format::kTar, {File("first.txt", "1"), File("out/x", "x")}},
      {"zip folder then file under a link",
       Format::kZip,
       {File("first.txt", "1"), Dir("out/"), Dir("out/sub/"), File("out/x", "x")}},
      {"control byte in a name", Format::kTar, {File("first.txt", "1"), File("a\nb", "x")}},
      {"name over 255 bytes",
       Format::kTar,
       {File("first.txt", "1"), File(std::string(256, 'n'), "x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Dst("first.txt"));
    model::Error err = Unpack(c.format, c.items);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(Read("first.txt"), "1");
    EXPECT_TRUE(OutsideEmpty());
  }
  EXPECT_TRUE(fs::is_symlink(Dst("out")));
}

// The target folder swapped for a link after the upload began (its real path taken then): the
// unpacking never follows it and writes nothing behind it.
TEST_F(ArchiveTest, ATargetSwappedForALinkIsNotFollowed) {
  UnpackOptions options;
  options.real_dir = ResolveUploadDir(upload_);
  ASSERT_FALSE(options.real_dir.empty());
  fs::rename(tmp_ / "dst", tmp_ / "dst-away");
  fs::create_symlink(tmp_ / "outside", tmp_ / "dst");
  for (Format format : {Format::kTar, Format::kZip}) {
    EXPECT_FALSE(
        Unpack(format, {Dir("d/"), File("d/x.txt", "x"), File("y.txt", "y")}, options).ok());
    EXPECT_TRUE(OutsideEmpty());
    EXPECT_TRUE(fs::is_empty(tmp_ / "dst-away"));
  }
}

TEST_F(ArchiveTest, LinkEntriesBecomeRegularFiles) {
  ASSERT_TRUE(Unpack(Format::kTar, {File("f.txt", "data"), Link("l", 'l', "/etc/passwd"),
                                    Link("h", 'h', "f.txt"), Link("up", 'l', "../outside")})
                  .ok());
  for (const char* name : {"l", "h", "up"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsRegular(name));
    EXPECT_EQ(Read(name), "");
  }
  EXPECT_EQ(Read("f.txt"), "data");
}

TEST_F(ArchiveTest, MissingParentFolderFailsWithItsLogLine) {
  logger::Init(true, "brevane", "debug", logger::LoggerConf{});  // to the console, captured
  db::testing::LogCapture log;
  model::Error err = Unpack(Format::kTar, {File("a/b.txt", "x")});
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(fs::exists(Dst("a")));
  EXPECT_NE(log.Text().find("Create tar item error:"), std::string::npos) << log.Text();
}

TEST_F(ArchiveTest, BrokenArchivesFail) {
  db::testing::WriteFile(tmp_ / "up.tmpdata", std::string(3000, 'z'));
  EXPECT_FALSE(DecompressZipFile(upload_, Roomy()).ok());
  EXPECT_FALSE(DecompressTarFile(upload_, Roomy()).ok());

  // A tar cut inside the second entry's content keeps the first entry and drops the partial one.
  BuildArchive(tmp_ / "up.tmpdata", Format::kTar,
               {File("one.txt", "1"), File("two.txt", std::string(5000, 't'))});
  fs::resize_file(tmp_ / "up.tmpdata", fs::file_size(tmp_ / "up.tmpdata") - 4096);
  EXPECT_FALSE(DecompressTarFile(upload_, Roomy()).ok());
  EXPECT_EQ(Read("one.txt"), "1");
  EXPECT_FALSE(fs::exists(Dst("two.txt")));

  upload_.TmpPath = Wire(tmp_ / "missing.tmpdata");
  EXPECT_FALSE(DecompressTarFile(upload_, Roomy()).ok());
}

TEST_F(ArchiveTest, ExistingTargetsGetAFreeNameUnlessOverwritten) {
  fs::create_directories(tmp_ / "dst/a");
  db::testing::WriteFile(Dst("a/b.txt"), "old");
  const std::vector<Item> items = {Dir("a/"), File("a/b.txt", "new")};

  ASSERT_TRUE(Unpack(Format::kTar, items).ok());
  EXPECT_EQ(Read("a/b.txt"), "old");
  EXPECT_EQ(Read("a/b_1.txt"), "new");

  upload_.Overwrite = "true";  // only exactly "1" replaces
  ASSERT_TRUE(Unpack(Format::kZip, items).ok());
  EXPECT_EQ(Read("a/b_2.txt"), "new");

  upload_.Overwrite = "1";
  ASSERT_TRUE(Unpack(Format::kTar, items).ok());
  EXPECT_EQ(Read("a/b.txt"), "new");
  EXPECT_FALSE(fs::exists(Dst("a/b_3.txt")));
}

// Replacing a name that is a link, or a hard link to a file elsewhere, must leave what it
// leads to untouched.
TEST_F(ArchiveTest, OverwriteReplacesTheNameNotWhatItLeadsTo) {
  db::testing::WriteFile(tmp_ / "outside/secret", "keep");
  ASSERT_EQ(::symlink((tmp_ / "outside/secret").c_str(), Dst("s.txt").c_str()), 0);
  ASSERT_EQ(::link((tmp_ / "outside/secret").c_str(), Dst("h.txt").c_str()), 0);
  upload_.Overwrite = "1";
  ASSERT_TRUE(Unpack(Format::kTar, {File("s.txt", "new"), File("h.txt", "new")}).ok());
  EXPECT_TRUE(IsRegular("s.txt"));
  EXPECT_EQ(Read("s.txt"), "new");
  EXPECT_EQ(Read("h.txt"), "new");
  EXPECT_EQ(db::testing::ReadFile(tmp_ / "outside/secret"), "keep");

  // A link entry over a link, and a file over a link leading nowhere yet.
  ASSERT_EQ(::symlink((tmp_ / "outside/secret").c_str(), Dst("l.txt").c_str()), 0);
  ASSERT_EQ(::symlink((tmp_ / "outside/made").c_str(), Dst("d.txt").c_str()), 0);
  ASSERT_TRUE(
      Unpack(Format::kTar, {Link("l.txt", 'l', "../outside/secret"), File("d.txt", "new")}).ok());
  EXPECT_TRUE(IsRegular("l.txt"));
  EXPECT_EQ(Read("l.txt"), "");
  EXPECT_TRUE(IsRegular("d.txt"));
  EXPECT_EQ(Read("d.txt"), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "outside/made")));
  EXPECT_EQ(db::testing::ReadFile(tmp_ / "outside/secret"), "keep");
  EXPECT_TRUE(PartsLeft().empty());
}

// An entry cut off or spoilt mid-content fails; the file already under its name stays as it
// was, with or without overwrite, and no part file or free-name copy is left.
TEST_F(ArchiveTest, FailedEntryKeepsTheOldFileAndLeavesNoPart) {
  const std::string big(200000, 't');
  for (const char* overwrite : {"1", "0"}) {
    for (Format format : {Format::kTar, Format::kZip}) {
      SCOPED_TRACE(std::string(overwrite) + (format == Format::kTar ? " tar" : " zip"));
      db::testing::WriteFile(Dst("two.txt"), "old");
      upload_.Overwrite = overwrite;
      const std::string tmp = tmp_ / "up.tmpdata";
      BuildArchive(tmp, format, {File("one.txt", "1"), File("two.txt", big)}, true);
      if (format == Format::kTar) {
        fs::resize_file(tmp, fs::file_size(tmp) - 100000);
      } else {
        // One byte of the stored content changed: the entry's checksum no longer matches.
        std::string bytes = db::testing::ReadFile(tmp);
        const size_t at = bytes.find(big);
        ASSERT_NE(at, std::string::npos);
        bytes[at + big.size() / 2] = 'u';
        db::testing::WriteFile(tmp, bytes);
      }
      model::Error err = format == Format::kTar ? DecompressTarFile(upload_, Roomy())
                                                : DecompressZipFile(upload_, Roomy());
      EXPECT_FALSE(err.ok());
      EXPECT_EQ(Read("two.txt"), "old");
      EXPECT_FALSE(fs::exists(Dst("two_1.txt")));
      EXPECT_TRUE(PartsLeft().empty());
      fs::remove(Dst("one.txt"));
      fs::remove(Dst("one_1.txt"));
    }
  }
}

// With overwrite an empty folder under the entry's name gives way; one with content stays and
// fails the entry.
TEST_F(ArchiveTest, OverwriteOfAFolder) {
  fs::create_directories(tmp_ / "dst/empty");
  fs::create_directories(tmp_ / "dst/full");
  db::testing::WriteFile(Dst("full/in.txt"), "in");
  upload_.Overwrite = "1";
  ASSERT_TRUE(Unpack(Format::kTar, {File("empty", "e")}).ok());
  EXPECT_EQ(Read("empty"), "e");

  model::Error err = Unpack(Format::kZip, {File("full", "f")});
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.msg(), "create: Is a directory");
  EXPECT_EQ(Read("full/in.txt"), "in");
  EXPECT_TRUE(PartsLeft().empty());
}

constexpr uint64_t kArchiveMiB = uint64_t{1} << 20;

// A disk of 100 MiB whose free space is `free_mib` less what dst holds, less what another writer
// takes (`other_mib_per_call` more at each query after the first).
TEST_F(ArchiveTest, EntriesKeepTheUploadReserve) {
  const std::string big(3 * kArchiveMiB, 'z');
  struct Case {
    const char* what;
    uint64_t free_mib;
    uint64_t other_mib_per_call;
    std::vector<Item> items;
    std::vector<std::string> stored;  // whole afterwards
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"declared size past the reserve",
       30,
       0,
       {File("a.bin", std::string(4 * kArchiveMiB, 'a')),
        File("b.bin", std::string(8 * kArchiveMiB, 'b'))},
       {"a.bin"},
       {"b.bin"}},
      {"reserve already reached: even an empty file", 20, 0, {File("e.txt", "")}, {}, {"e.txt"}},
      {"space taken by another writer while an entry is written",
       24,
       1,
       {File("c.bin", big)},
       {},
       {"c.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t calls = 0;
    UnpackOptions options;
    options.disk_space = [&](const std::string&, uint64_t* total, uint64_t* avail) {
      const uint64_t other = calls++ * c.other_mib_per_call * kArchiveMiB;
      *total = 100 * kArchiveMiB;
      *avail = c.free_mib * kArchiveMiB - BytesBelowDst() - other;
      return model::Error();
    };
    for (Format f : {Format::kTar, Format::kZip}) {
      fs::remove_all(tmp_ / "dst");
      fs::create_directories(tmp_ / "dst");
      calls = 0;
      const model::Error err = Unpack(f, c.items, options);
      EXPECT_EQ(err.code(), model::kCodeDiskFull);
      EXPECT_EQ(err.msg(), "Disk available space not enough");
      for (const std::string& name : c.stored) {
        EXPECT_EQ(fs::file_size(Dst(name)), 4 * kArchiveMiB) << name;
      }
      for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(Dst(name))) << name;
      EXPECT_TRUE(PartsLeft().empty());
    }
  }
}

TEST_F(ArchiveTest, AFailedSpaceQueryLeavesTheUnpackingUnchecked) {
  UnpackOptions options;
  options.disk_space = [](const std::string&, uint64_t*, uint64_t*) {
    return model::Error::Plain("no statvfs");
  };
  ASSERT_TRUE(Unpack(Format::kTar, {File("a.txt", "a")}, options).ok());
  EXPECT_EQ(Read("a.txt"), "a");
}

// A stop ends the unpacking at the next entry, also during a folder's pause, and in the middle
// of an entry at its next block; what was unpacked before stays whole, nothing half-written does.
TEST_F(ArchiveTest, StopEndsTheUnpackingBetweenEntriesAndBlocks) {
  {
    utils::StopSignal stop;
    std::vector<Item> items = {File("first.txt", "whole")};
    for (int i = 0; i < 50; ++i) items.push_back(Dir("d" + std::to_string(100 + i)));
    items.push_back(File("last.txt", "x"));
    std::thread stopper([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!fs::exists(Dst("d100")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      stop.Stop();
    });
    UnpackOptions options;
    options.stop = &stop;
    const model::Error err = Unpack(Format::kTar, items, options);
    stopper.join();
    EXPECT_FALSE(err.ok());
    // Fifty folders take five seconds of pauses; the stop cut them short (the last folder and
    // the file after them never came).
    EXPECT_EQ(Read("first.txt"), "whole");
    EXPECT_FALSE(fs::exists(Dst("d149")));
    EXPECT_FALSE(fs::exists(Dst("last.txt")));
  }
  {
    fs::remove_all(tmp_ / "dst");
    fs::create_directories(tmp_ / "dst");
    utils::StopSignal stop;
    int calls = 0;
    UnpackOptions options;
    options.stop = &stop;
    // The third query comes before the second block of big.bin is written.
    options.disk_space = [&](const std::string&, uint64_t* total, uint64_t* avail) {
      if (++calls == 3) stop.Stop();
      *total = *avail = 0;
      return model::Error();
    };
    const model::Error err =
        Unpack(Format::kZip, {File("big.bin", std::string(3 * kArchiveMiB, 'q'))}, options);
    EXPECT_FALSE(err.ok());
    EXPECT_NE(err.code(), model::kCodeDiskFull);
    EXPECT_FALSE(fs::exists(Dst("big.bin")));
    EXPECT_TRUE(PartsLeft().empty());
  }
}

}  // namespace
}  // namespace api::file
