#include "server/utils/part_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/testing.h"
#include "server/utils/utils.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using common::testing::ReadFile;
using common::testing::WriteFile;

class PartJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp_ / "share"); }

  std::string Journal() const { return tmp_ / "work/parts"; }
  std::string User(const std::string& name) const { return tmp_ / ("share/" + name); }
  // Entries still to sweep, and those set aside.
  size_t Entries(bool aside = false) const {
    if (!fs::is_directory(fs::symlink_status(Journal()))) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Journal()))
      n += e.path().filename().string().starts_with("aside-") == aside;
    return n;
  }
  // What stands beside the journal folder after it was set aside.
  size_t JournalsAside() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp_ / "work"))
      n += e.path().filename().string().starts_with("parts.aside-");
    return n;
  }

  enum class Kind { kFile, kScratch, kTree };
  // Entries as a crash of an earlier run leaves them: written by Add, the item made (an empty
  // file or folder) and its identity noted, never struck off.
  void Crash(const std::vector<std::string>& parts, Kind kind = Kind::kFile) {
    std::set<std::string> before;
    if (fs::is_directory(fs::symlink_status(Journal())))
      for (const auto& e : fs::directory_iterator(Journal())) before.insert(e.path());
    std::map<std::string, std::string> written;
    {
      std::vector<std::unique_ptr<PartJournal::Entry>> entries;
      for (const std::string& part : parts) {
        entries.push_back(std::make_unique<PartJournal::Entry>());
        PartJournal::Entry* entry = entries.back().get();
        ASSERT_TRUE((kind == Kind::kScratch ? journal_.AddFolder(part, entry)
                     : kind == Kind::kTree  ? journal_.AddTree(part, entry)
                                            : journal_.Add(part, entry))
                        .ok())
            << part;
        const int fd = kind == Kind::kFile
                           ? ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                           : (fs::create_directory(part), ::open(part.c_str(), O_PATH | O_CLOEXEC));
        ASSERT_GE(fd, 0) << part;
        ASSERT_TRUE(entry->Made(fd).ok()) << part;
        ::close(fd);
      }
      for (const auto& e : fs::directory_iterator(Journal()))
        if (!before.contains(e.path())) written[e.path().filename()] = ReadFile(e.path());
    }
    // Named as another run's: a sweep leaves this run's own entries alone.
    for (const auto& [name, text] : written)
      ASSERT_TRUE(WriteFile(Journal() + "/earlier-" + name, text));
  }

  common::testing::TempDir tmp_;
  PartJournal journal_{Journal()};
};

TEST_F(PartJournalTest, AnEntryLivesAsLongAsItsPart) {
  const std::string part = User(PartFileName());
  struct stat st {};
  {
    PartJournal::Entry entry;
    ASSERT_TRUE(journal_.Add(part, &entry).ok());
    EXPECT_EQ(Entries(), 0u);  // written once the part is made
    ASSERT_TRUE(WriteFile(part, "x"));
    ASSERT_EQ(::lstat(part.c_str(), &st), 0);
    EXPECT_FALSE(PartJournal::Holds(st));  // made, but not known as made yet
    const int fd = ::open(part.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_TRUE(entry.Made(fd).ok());
    ::close(fd);
    EXPECT_EQ(Entries(), 1u);
    EXPECT_TRUE(PartJournal::Holds(st));
    journal_.Sweep();  // this run's entry: its part is being written
    EXPECT_EQ(Entries(), 1u);
    EXPECT_TRUE(fs::exists(part));
  }
  EXPECT_EQ(Entries(), 0u);
  EXPECT_FALSE(PartJournal::Holds(st));
  // Only a part file's plain absolute path is ever noted: the sweep could not tell it for sure.
  PartJournal::Entry entry;
  for (const std::string& refused :
       {User("a.txt"), PartFileName(), User("") + "/", User("../share/" + PartFileName()),
        User("./" + PartFileName()), User("x\n/" + PartFileName()),
        User(std::string(5000, 'a') + "/" + PartFileName()), User("missing/" + PartFileName())})
    EXPECT_FALSE(journal_.Add(refused, &entry).ok()) << refused;
  EXPECT_EQ(Entries(), 0u);
}

// A part MakePart makes is on the journal before it has a name: a kill right after its open
// leaves no named part at all, a kill once it is made a part the next start removes. Where the
// file system has no unnamed files the part is named first, and a kill right after its open
// leaves it, empty, as a user's file: the one window left there.
TEST_F(PartJournalTest, AKillWhileAPartIsMadeLeavesNothingUnnoted) {
  struct Case {
    const char* what;
    bool unnamed;     // the file system has unnamed files (O_TMPFILE)
    bool kill_open;   // killed right after the open, else once MakePart is done
    bool left_named;  // a part stands under its name after the kill
    bool left_swept;  // and still after the next start's sweep
  };
  const Case cases[] = {
      {"unnamed, killed after the open", true, true, false, false},
      {"unnamed, killed once made", true, false, true, false},
      {"named, killed after the open", false, true, true, true},
      {"named, killed once made", false, false, true, false},
  };
  const std::string share = User("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = PartFileName();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Killed: nothing is struck off, nothing closed.
      auto* entry = new PartJournal::Entry;
      const int dir = ::open(share.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0 || !journal_.Add(dir, name, entry).ok()) ::_exit(2);
      const int fd =
          MakePart(dir, name, 0600, entry, [&c](int at, const char* n, int flags, mode_t mode) {
            if (!c.unnamed && (flags & O_TMPFILE) == O_TMPFILE) return -EOPNOTSUPP;
            const int made = ::openat(at, n, flags | O_CLOEXEC, mode);
            if (c.kill_open) ::_exit(0);
            return made < 0 ? -errno : made;
          });
      ::_exit(fd >= 0 ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's entries, as an earlier run's.
    if (fs::is_directory(Journal())) {
      for (const auto& e : fs::directory_iterator(Journal())) {
        const std::string entry = e.path().filename();
        if (!entry.starts_with("earlier-") && !entry.starts_with("aside-"))
          fs::rename(e.path(), Journal() + "/earlier-" + entry);
      }
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(User(name))), c.left_named);
    journal_.Sweep();
    EXPECT_EQ(fs::exists(fs::symlink_status(User(name))), c.left_swept);
    EXPECT_EQ(Entries(), 0u);
    fs::remove(User(name));
  }
  EXPECT_TRUE(fs::is_empty(share));
}

// MakePart on this file system as the server calls it: a part under its name, open for writing,
// held by its entry, and refused under a name that is taken, which stays as it was.
TEST_F(PartJournalTest, MakePartNamesANotedPart) {
  const int dir = ::open(User("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const std::string name = PartFileName();
  {
    PartJournal::Entry entry;
    ASSERT_TRUE(journal_.Add(dir, name, &entry).ok());
    const int fd = MakePart(dir, name, 0600, &entry);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    EXPECT_EQ(ReadFile(User(name)), "abc");
    struct stat st {};
    ASSERT_EQ(::lstat(User(name).c_str(), &st), 0);
    EXPECT_TRUE(PartJournal::Holds(st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Entries(), 1u);

    PartJournal::Entry taken;
    ASSERT_TRUE(journal_.Add(dir, name, &taken).ok());
    EXPECT_EQ(MakePart(dir, name, 0600, &taken), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(User(name)), "abc");
  }
  EXPECT_EQ(Entries(), 0u);
  ::close(dir);
}

TEST_F(PartJournalTest, ASweepRemovesOnlyTheListedPartFiles) {
  const std::string listed = User(PartFileName()), linked = User(PartFileName()),
                    folder = User(PartFileName()), gone = User(PartFileName());
  const std::string lookalike = User(PartFileName());  // the user's own, never listed
  Crash({listed, linked, folder, gone});
  for (const std::string& f : {linked, folder, gone}) fs::remove(f);
  // An entry a crash cut short names no part, in either form.
  const std::string cut = User(".brevane-0123456789abcdef.part");
  ASSERT_TRUE(WriteFile(Journal() + "/cut", cut.substr(0, cut.size() - 2)));
  ASSERT_TRUE(WriteFile(Journal() + "/cut-line", cut));
  ASSERT_TRUE(WriteFile(Journal() + "/cut-head", "part-journal 2\n1 2\n"));
  // Entries of earlier versions, the path alone or with its folder's identity: they cannot tell
  // the part is the one the server made, so it stays.
  const std::string old = User(PartFileName()), old2 = User(PartFileName());
  ASSERT_TRUE(WriteFile(Journal() + "/old", old + "\n"));
  struct stat share {};
  ASSERT_EQ(::stat(User("").c_str(), &share), 0);
  ASSERT_TRUE(WriteFile(Journal() + "/old2", "part-journal 2\n" + std::to_string(share.st_dev) +
                                                 " " + std::to_string(share.st_ino) + "\n" + old2 +
                                                 "\n"));
  for (const std::string& f :
       {listed, lookalike, cut, cut.substr(0, cut.size() - 2), User("a.txt"), old, old2}) {
    ASSERT_TRUE(WriteFile(f, "x"));
  }
  fs::create_symlink(User("a.txt"), linked);
  fs::create_directory(folder);
  ASSERT_TRUE(WriteFile(folder + "/inner", "x"));
  EXPECT_EQ(Entries(), 9u);

  journal_.Sweep();
  EXPECT_FALSE(fs::exists(fs::symlink_status(listed)));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(ReadFile(folder + "/inner"), "x");
  for (const std::string& f :
       {lookalike, cut, cut.substr(0, cut.size() - 2), User("a.txt"), old, old2})
    EXPECT_EQ(ReadFile(f), "x") << f;
  EXPECT_EQ(Entries(), 0u);
  EXPECT_EQ(Entries(true), 0u);
  journal_.Sweep();  // nothing listed, nothing to do; no journal at all neither
  fs::remove_all(Journal());
  journal_.Sweep();
}

// A part noted through a link above its folder is found where it really lies, and a link put
// in the place of a folder on the way later is never walked: the user's file behind it stays,
// and the entry waits until the real folder is back.
TEST_F(PartJournalTest, NothingIsRemovedThroughALink) {
  fs::create_directories(User("sub"));
  fs::create_directory_symlink(User("sub"), User("via"));
  const std::string name = PartFileName();
  Crash({User("via/" + name)});

  fs::rename(User("sub"), User("sub-renamed"));
  fs::create_directories(User("other"));
  ASSERT_TRUE(WriteFile(User("other/" + name), "the user's"));
  fs::create_directory_symlink(User("other"), User("sub"));
  journal_.Sweep();
  EXPECT_EQ(ReadFile(User("other/" + name)), "the user's");
  EXPECT_TRUE(fs::exists(User("sub-renamed/" + name)));
  EXPECT_EQ(Entries(), 1u);

  fs::remove(User("sub"));
  fs::rename(User("sub-renamed"), User("sub"));
  journal_.Sweep();
  EXPECT_FALSE(fs::exists(User("sub/" + name)));
  EXPECT_EQ(ReadFile(User("other/" + name)), "the user's");
  EXPECT_EQ(Entries(), 0u);
}

// A folder that is away (a disk not mounted) or stands again as another folder at the same path
// (an empty mount point) cannot show the part is gone: the entry stays until the part is found.
TEST_F(PartJournalTest, AnEntryStaysWhileItsFolderIsAway) {
  fs::create_directories(User("disk/share"));
  const std::string deep = User("disk/share/" + PartFileName());
  const std::string top = User("disk/" + PartFileName());
  Crash({deep, top});

  fs::rename(User("disk"), User("unmounted"));
  fs::create_directory(User("disk"));  // the empty mount point
  for (int start = 0; start < 2; ++start) {
    journal_.Sweep();
    EXPECT_EQ(Entries(), 2u);
  }
  fs::remove(User("disk"));
  fs::rename(User("unmounted"), User("disk"));
  journal_.Sweep();
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(Entries(), 0u);
}

// A scratch folder of empty files goes with them; one holding anything else, or a file where the
// folder was, is not the server's and stays.
TEST_F(PartJournalTest, AScratchFolderGoesWithItsEmptyFiles) {
  const std::string scratch = User(PartFileName()), used = User(PartFileName()),
                    file = User(PartFileName());
  Crash({scratch, used, file}, Kind::kScratch);
  fs::remove(file);
  for (const std::string& f : {scratch, used}) {
    for (const char* name : {"a.txt", "B.TXT"}) ASSERT_TRUE(WriteFile(f + "/" + name, ""));
  }
  ASSERT_TRUE(WriteFile(used + "/kept", "x"));
  fs::create_symlink(User("a.txt"), used + "/link");
  ASSERT_TRUE(WriteFile(file, "x"));
  journal_.Sweep();
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(ReadFile(used + "/kept"), "x");
  EXPECT_TRUE(fs::is_symlink(used + "/link"));
  EXPECT_EQ(ReadFile(file), "x");
  EXPECT_EQ(Entries(), 0u);
}

// A folder of a copy being built goes with everything below it; a link in it goes itself, never
// what it points to, and a file where the folder was is not the server's and stays.
TEST_F(PartJournalTest, AStagedCopyGoesWhole) {
  const std::string tree = User(PartFileName()), file = User(PartFileName());
  Crash({tree, file}, Kind::kTree);
  fs::remove(file);
  fs::create_directories(tree + "/a/b");
  ASSERT_TRUE(WriteFile(tree + "/a/b/c.txt", "x"));
  ASSERT_TRUE(WriteFile(tree + "/top.txt", "y"));
  fs::create_directories(User("outside"));
  ASSERT_TRUE(WriteFile(User("outside/keep.txt"), "keep"));
  fs::create_directory_symlink(User("outside"), tree + "/a/link");
  ASSERT_TRUE(WriteFile(file, "x"));
  journal_.Sweep();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(ReadFile(User("outside/keep.txt")), "keep");
  EXPECT_EQ(ReadFile(file), "x");
  EXPECT_EQ(Entries(), 0u);
}

// A user who can rename in the folder gives the part's name to something else (root's own
// folder, a file they cannot delete): that stays whole, and so does the item made, wherever it
// went. The sweep removes only the very item it noted.
TEST_F(PartJournalTest, WhatTookAPartsNameStays) {
  for (const Kind kind : {Kind::kFile, Kind::kScratch, Kind::kTree}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string part = User(PartFileName());
    Crash({part}, kind);
    fs::rename(part, User("made-by-the-server"));
    fs::create_directories(User("rootdocs/sub"));
    ASSERT_TRUE(WriteFile(User("rootdocs/sub/doc.txt"), "root's"));
    ASSERT_TRUE(WriteFile(User("rootdocs/empty.txt"), ""));
    fs::rename(User("rootdocs"), part);
    journal_.Sweep();
    EXPECT_EQ(ReadFile(part + "/sub/doc.txt"), "root's");
    EXPECT_TRUE(fs::exists(part + "/empty.txt"));
    EXPECT_TRUE(fs::exists(User("made-by-the-server")));
    EXPECT_EQ(Entries(), 0u);  // the name is another item's now: nothing left to sweep
    // A file the user gives the name is kept as well.
    fs::remove_all(part);
    fs::remove_all(User("made-by-the-server"));
    Crash({part}, kind);
    fs::remove_all(part);
    ASSERT_TRUE(WriteFile(part, "the user's"));
    journal_.Sweep();
    EXPECT_EQ(ReadFile(part), "the user's");
    EXPECT_EQ(Entries(), 0u);
    fs::remove(part);
  }
}

// What a replace set aside goes back under its name after a crash, or beside it under a free
// numbered name when something took that name meanwhile; the emptied folder goes.
TEST_F(PartJournalTest, AnItemSetAsideComesBackAfterACrash) {
  // Taken: its name by a file; linked: the first numbered name too, by a link to a file outside.
  const struct { bool taken, linked; } cases[] = {{false, false}, {true, false}, {true, true}};
  const std::string outside = User("../outside.txt");
  for (const auto [taken, linked] : cases) {
    SCOPED_TRACE(!taken ? "its name free" : linked ? "a link at the next" : "its name taken");
    const std::string folder = PartFileName();
    std::map<std::string, std::string> written;
    {
      const int dir = ::open(User("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      PartJournal::Entry entry;
      ASSERT_TRUE(journal_.AddAside(dir, folder, "X.txt", &entry).ok());
      ::close(dir);
      fs::create_directory(User(folder));
      ASSERT_TRUE(WriteFile(User(folder + "/X.txt"), "old"));
      const int fd = ::open(User(folder).c_str(), O_PATH | O_CLOEXEC);
      ASSERT_TRUE(entry.Made(fd).ok());
      ::close(fd);
      for (const auto& e : fs::directory_iterator(Journal()))
        written[e.path().filename()] = ReadFile(e.path());
    }
    for (const auto& [name, text] : written)
      ASSERT_TRUE(WriteFile(Journal() + "/earlier-" + name, text));
    if (taken) ASSERT_TRUE(WriteFile(User("X.txt"), "new"));
    if (linked) {
      ASSERT_TRUE(WriteFile(outside, "outside"));
      fs::create_symlink(outside, User("X_1.txt"));
    }
    // What names the item elsewhere (the index) hears where it went, when not under its name.
    std::vector<std::pair<std::string, std::string>> renamed;
    journal_.Sweep(
        [&](const std::string& was, const std::string& now) { renamed.emplace_back(was, now); });
    const std::string back = linked ? "X_2.txt" : "X_1.txt";
    EXPECT_EQ(ReadFile(User("X.txt")), taken ? "new" : "old");
    if (taken) EXPECT_EQ(ReadFile(User(back)), "old");
    if (linked) {
      EXPECT_TRUE(fs::is_symlink(User("X_1.txt")));
      EXPECT_EQ(ReadFile(outside), "outside");
    }
    const std::string share = fs::canonical(User(""));
    using Renames = std::vector<std::pair<std::string, std::string>>;
    const Renames want = taken ? Renames{{share + "/X.txt", share + "/" + back}} : Renames{};
    EXPECT_EQ(renamed, want);
    EXPECT_FALSE(fs::exists(User(folder)));
    EXPECT_EQ(Entries(), 0u);
    for (const char* name : {"X.txt", "X_1.txt", "X_2.txt"}) fs::remove(User(name));
    fs::remove(outside);
  }
}

// A journal that is not as the server writes it is set aside with a log line: nothing is removed
// on its word, and the start and later parts go on with a fresh one.
TEST_F(PartJournalTest, ADamagedJournalIsSetAside) {
  const std::string keep = User("keep.txt");
  struct Case {
    const char* what;
    std::function<void()> damage;
    size_t entries_aside;  // else the whole folder is
  };
  const std::vector<Case> cases = {
      {"parts is a link to a folder of the user's",
       [&] { fs::create_directory_symlink(User(""), Journal()); }, 0},
      {"parts is a plain file", [&] { ASSERT_TRUE(WriteFile(Journal(), "x")); }, 0},
      {"an entry climbs out",
       [&] {
         fs::create_directories(Journal());
         ASSERT_TRUE(WriteFile(Journal() + "/up", User("../.brevane-0123456789.part") + "\n"));
         ASSERT_TRUE(WriteFile(Journal() + "/up-new",
                               "part-journal 2\n1 2\n" + User("../.brevane-01234.part") + "\n"));
       },
       2},
      {"an entry of 4 GiB",
       [&] {
         fs::create_directories(Journal());
         ASSERT_TRUE(WriteFile(Journal() + "/huge", keep + "\n"));
         fs::resize_file(Journal() + "/huge", 4ull << 30);
       },
       1},
      {"entries that are a folder, a link and garbage",
       [&] {
         fs::create_directories(Journal() + "/folder");
         fs::create_symlink(keep, Journal() + "/link");
         ASSERT_TRUE(
             WriteFile(Journal() + "/garbage", "part-journal 2\nx y\n/a/.brevane-1.part\n"));
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_ / "work");
    fs::create_directories(tmp_ / "work");
    ASSERT_TRUE(WriteFile(keep, "the user's"));
    ASSERT_TRUE(WriteFile(User(".brevane-0123456789.part"), "the user's"));
    // What the climbing entries name.
    ASSERT_TRUE(WriteFile(tmp_ / ".brevane-0123456789.part", "x"));
    ASSERT_TRUE(WriteFile(tmp_ / ".brevane-01234.part", "x"));
    c.damage();
    journal_.Sweep();
    EXPECT_EQ(ReadFile(keep), "the user's");
    EXPECT_EQ(ReadFile(User(".brevane-0123456789.part")), "the user's");
    EXPECT_EQ(ReadFile(tmp_ / ".brevane-0123456789.part"), "x");
    EXPECT_EQ(ReadFile(tmp_ / ".brevane-01234.part"), "x");
    EXPECT_EQ(Entries(true), c.entries_aside);
    EXPECT_EQ(Entries(), 0u);
    EXPECT_EQ(JournalsAside(), c.entries_aside == 0 ? 1u : 0u);
    // Parts go on being noted and swept.
    const std::string part = User(PartFileName());
    Crash({part});
    journal_.Sweep();
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(Entries(), 0u);
    EXPECT_EQ(ReadFile(keep), "the user's");
  }
}

// Add makes a fresh journal where a link or a file stands at its name, so that no part is
// refused for it.
TEST_F(PartJournalTest, AddSetsAsideWhatStandsInItsPlace) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    fs::remove_all(tmp_ / "work");
    fs::create_directories(tmp_ / "work");
    if (link) {
      fs::create_directory_symlink(User(""), Journal());
    } else {
      ASSERT_TRUE(WriteFile(Journal(), "x"));
    }
    PartJournal::Entry entry;
    const std::string part = User(PartFileName());
    ASSERT_TRUE(journal_.Add(part, &entry).ok());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_TRUE(entry.Made(fd).ok());
    ::close(fd);
    fs::remove(part);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(Journal())));
    EXPECT_EQ(Entries(), 1u);
    EXPECT_EQ(JournalsAside(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(User("")), {}), 0);
  }
}

}  // namespace
}  // namespace utils
