#include "server/utils/part_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
  size_t Entries() const {
    if (!fs::exists(Journal())) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(Journal()), {}));
  }

  // Entries as a crash leaves them: written by Add, never struck off.
  void Crash(const std::vector<std::string>& parts) {
    const std::string saved = tmp_ / "saved";
    {
      std::vector<std::unique_ptr<PartJournal::Entry>> entries;
      for (const std::string& part : parts) {
        entries.push_back(std::make_unique<PartJournal::Entry>());
        ASSERT_TRUE(journal_.Add(part, entries.back().get()).ok()) << part;
      }
      fs::copy(Journal(), saved, fs::copy_options::recursive);
    }
    fs::copy(saved, Journal(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(saved);
  }

  common::testing::TempDir tmp_;
  PartJournal journal_{Journal()};
};

TEST_F(PartJournalTest, AnEntryLivesAsLongAsItsPart) {
  {
    PartJournal::Entry entry;
    ASSERT_TRUE(journal_.Add(User(PartFileName()), &entry).ok());
    EXPECT_EQ(Entries(), 1u);
  }
  EXPECT_EQ(Entries(), 0u);
  // Only a part file's absolute path is ever noted: the sweep could not tell it for sure.
  PartJournal::Entry entry;
  for (const std::string& refused : {User("a.txt"), PartFileName(), User("") + "/"})
    EXPECT_FALSE(journal_.Add(refused, &entry).ok()) << refused;
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(PartJournalTest, ASweepRemovesOnlyTheListedPartFiles) {
  const std::string listed = User(PartFileName()), linked = User(PartFileName()),
                    folder = User(PartFileName()), gone = User(PartFileName());
  const std::string lookalike = User(PartFileName());  // the user's own, never listed
  Crash({listed, linked, folder, gone});
  // An entry a crash cut short names no part.
  const std::string cut = User(".brevane-0123456789abcdef.part");
  ASSERT_TRUE(WriteFile(Journal() + "/cut", cut.substr(0, cut.size() - 2)));
  ASSERT_TRUE(WriteFile(Journal() + "/cut-line", cut));
  for (const std::string& f :
       {listed, lookalike, cut, cut.substr(0, cut.size() - 2), User("a.txt")}) {
    ASSERT_TRUE(WriteFile(f, "x"));
  }
  fs::create_symlink(User("a.txt"), linked);
  fs::create_directory(folder);
  ASSERT_TRUE(WriteFile(folder + "/inner", "x"));
  EXPECT_EQ(Entries(), 6u);

  journal_.Sweep();
  EXPECT_FALSE(fs::exists(fs::symlink_status(listed)));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(ReadFile(folder + "/inner"), "x");
  for (const std::string& f : {lookalike, cut, cut.substr(0, cut.size() - 2), User("a.txt")})
    EXPECT_EQ(ReadFile(f), "x") << f;
  EXPECT_EQ(Entries(), 0u);
  journal_.Sweep();  // nothing listed, nothing to do; no journal at all neither
  fs::remove_all(Journal());
  journal_.Sweep();
}

}  // namespace
}  // namespace utils
