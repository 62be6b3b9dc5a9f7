/*
 * Checks how a machine type is settled: registry value first, then board table, product name and
 * version, down to an empty result. Each test builds its DMI files, table and registry in a
 * temporary folder. Since an object keeps the type it once found, every new situation needs a
 * fresh CMachineType.
 */
#include "updater/machine_type.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/registry/registry.h"
#include "updater/test_support.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::WriteFile;

constexpr char kKey[] = "Software\\Varnek\\Halvick";
// 60 bytes, above kMaxMachineType (55), so a board that maps to this model must give no type.
const std::string kLongModel(60, 'M');

// A DMI folder, a product table and a registry stand-in of its own for each test.
class MachineTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_ / "registry").c_str(), 0700);
    setenv("BREVANE_SETTINGS",
           testing::WriteSettings(dir_.path(), "settings.json",
                                  "{\"registry_root\": \"" + (dir_ / "registry") + "\"}")
               .c_str(),
           1);
    // The empty identifier and the empty family word must not match: otherwise a machine without a
    // bios_version would become "Blank", and every name would hold a family word.
    WriteFile(
        dir_ / "table.json",
        R"({"boards": {"BRD000001": "Model X", "BRD000002": ")" + kLongModel +
            R"(", "": "Blank"}, "families": ["FAM", "ZEN", ""], "placeholder": "To Be Filled"})");
  }
  void TearDown() override { unsetenv("BREVANE_SETTINGS"); }

  // Adds or overwrites files and leaves earlier ones in place. Each value gets a line feed, as in
  // sysfs, which the queries must drop.
  void Dmi(const std::map<std::string, std::string>& attributes) {
    mkdir((dir_ / "dmi").c_str(), 0700);
    for (const auto& [name, value] : attributes) WriteFile(dir_ / ("dmi/" + name), value + "\n");
  }
  platform::registry::Registry Registry() {
    return platform::registry::Registry(dir_ / "registry");
  }
  // Tells a missing value (false) from a stored empty one (true with "").
  bool Stored(std::string* value) {
    return Registry().Read(platform::registry::Hive::kLocalMachine, kKey, "mt", value).ok();
  }

  TempDir dir_;
};

// The cases show precedence and trimming. " BRD000001 " finds its board once trimmed and wins over
// a name with FAM. " Book FAM 14 " comes back trimmed, while " v2 " keeps its spaces. "To Be
// Filled FAM" holds a family word, but the placeholder rules it out and the version is used.
TEST_F(MachineTypeTest, DetectsFromRegistryBoardNameOrVersion) {
  struct Case {
    const char* what;
    const char* stored;  // the registry's "mt" before, or null
    std::map<std::string, std::string> dmi;
    bool dmi_readable;
    std::string type;
  } cases[] = {
      {"kept in the registry", "M1", {}, false, "M1"},
      {"board in the table",
       nullptr,
       {{"bios_version", " BRD000001 "}, {"product_name", "Book FAM 14"}},
       true,
       "Model X"},
      {"family word in the name",
       nullptr,
       {{"product_name", " Book FAM 14 "}},
       true,
       "Book FAM 14"},
      {"family word in any case", nullptr, {{"product_name", "book zen 3"}}, true, "book zen 3"},
      {"maker's vendor",
       nullptr,
       {{"product_name", "INVALID"}, {"sys_vendor", " VARNEK "}, {"product_version", " v2 "}},
       true,
       " v2 "},
      {"family word in the version",
       nullptr,
       {{"product_name", "To Be Filled FAM"}, {"product_version", " Zen 4"}},
       true,
       " Zen 4"},
      {"other vendor",
       nullptr,
       {{"product_name", "INVALID"}, {"sys_vendor", "Other"}, {"product_version", "1.0"}},
       true,
       "INVALID"},
      {"name too long for its field", nullptr, {{"product_name", std::string(60, 'x')}}, true, ""},
      {"model too long for a type", nullptr, {{"bios_version", "BRD000002"}}, true, ""},
      {"registry empty, no DMI", "", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one temporary folder, so the DMI files and registry value of the previous
    // case have to go first.
    std::filesystem::remove_all(dir_ / "dmi");
    Registry().DeleteKey(platform::registry::Hive::kLocalMachine, kKey);
    if (c.stored != nullptr) {
      ASSERT_TRUE(
          Registry().Write(platform::registry::Hive::kLocalMachine, kKey, {{"mt", c.stored}}).ok());
    }
    if (c.dmi_readable) Dmi(c.dmi);
    CMachineType machine(dir_ / "dmi", dir_ / "table.json");
    EXPECT_EQ(machine.GetMachineType(), c.type);
    std::string stored;
    ASSERT_TRUE(Stored(&stored));
    EXPECT_EQ(stored, c.type);
  }
}

TEST_F(MachineTypeTest, KeptForTheProcessOnceKnown) {
  Dmi({{"product_name", "Book FAM 14"}});
  CMachineType machine(dir_ / "dmi", "");
  EXPECT_EQ(machine.GetMachineType(), "Book FAM 14");
  Dmi({{"product_name", "Book FAM 15"}});
  // Both sources now disagree with the cached type, so the next answer shows that neither is
  // consulted again.
  ASSERT_TRUE(Registry().Write(platform::registry::Hive::kLocalMachine, kKey, {{"mt", "R"}}).ok());
  EXPECT_EQ(machine.GetMachineType(), "Book FAM 14");
  // Another process reads the registry first.
  CMachineType other(dir_ / "dmi", "");
  EXPECT_EQ(other.GetMachineType(), "R");
}

TEST_F(MachineTypeTest, QueriesFailOnlyForAnUnreadableFolder) {
  // No DMI folder exists yet. Once it is made below, absent files count as empty fields, not as a
  // failure.
  CMachineType missing(dir_ / "dmi", "");
  ProductRecord product;
  EXPECT_FALSE(missing.QueryComputerSystemProduct(&product));
  std::string vendor;
  EXPECT_FALSE(missing.getVendor(&vendor));
  EXPECT_FALSE(missing.isVarnek());

  Dmi({{"sys_vendor", "VARNEK"}, {"product_uuid", "u"}});
  CMachineType present(dir_ / "dmi", "");
  ASSERT_TRUE(present.QueryComputerSystemProduct(&product));
  EXPECT_EQ(product.vendor, "VARNEK");
  EXPECT_EQ(product.uuid, "u");
  EXPECT_EQ(product.name, "");
  EXPECT_TRUE(present.isVarnek());
  BiosRecord bios;
  EXPECT_TRUE(present.QueryBios(&bios));
  EXPECT_EQ(bios.bios_version, "");
}

TEST_F(MachineTypeTest, TableFileTakesMembersOfTheirType) {
  MachineTable table;
  EXPECT_TRUE(LoadMachineTable("", &table));
  EXPECT_TRUE(table.boards.empty());
  WriteFile(dir_ / "odd.json", R"({"boards": {"A": 1, "B": "b"}, "families": ["x", 2],
                                   "placeholder": 7})");
  ASSERT_TRUE(LoadMachineTable(dir_ / "odd.json", &table));
  EXPECT_EQ(table.boards, (std::map<std::string, std::string>{{"B", "b"}}));
  // The word "x" is kept in upper case, and the number beside it is skipped without failing the
  // load.
  EXPECT_EQ(table.families, std::vector<std::string>{"X"});
  EXPECT_EQ(table.placeholder, "");
  WriteFile(dir_ / "bad.json", "[1]");
  EXPECT_FALSE(LoadMachineTable(dir_ / "bad.json", &table));
  EXPECT_FALSE(LoadMachineTable(dir_ / "missing.json", &table));
}

}  // namespace
}  // namespace updater
