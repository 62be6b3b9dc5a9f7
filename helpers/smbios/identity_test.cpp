// The machine identity: fixture tables against dmidecode, the edge cases of the table walk, and
// damaged tables fed through the override file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "helpers/smbios/smbios.h"
#include "helpers/smbios/smbios_test_util.h"

namespace helpers::smbios::testing {
namespace {

namespace fs = std::filesystem;

// Feeds SMBIOS tables to the library through the override file and checks what its getters return.
// A table is written first, then init reads it, and the seven getters are read by index: BIOS
// version, product, version, serial, UUID, board product, board version. Expected text comes from
// dmidecode for the generated table and from hand-built cases for the edges of the walk. The
// linked library keeps its fields from one init to the next, so tests that depend on untouched
// fields or on a missing init load a fresh copy instead.
constexpr char kNull[] = "Null String";

// The checked-in generator's table, in both forms.
struct Fixture {
  std::string table;
  // The path of the dump, handed to dmidecode, whereas `table` holds the bytes themselves.
  std::string dump;
};
const Fixture& GeneratedFixture() {
  // The static runs the generator once per process, so a failed run is reported only in the test
  // that calls this first.
  static const Fixture f = [] {
    const std::string dir = MakeTempDir();
    int status = -1;
    RunCommand(std::string("/usr/bin/python3 ") + SMBIOS_FIXTURE_SCRIPT + " " + dir, &status);
    EXPECT_EQ(status, 0);
    return Fixture{ReadFile(dir + "/table.bin"), dir + "/dump.bin"};
  }();
  return f;
}

Bytes FixtureTable() {
  const std::string& t = GeneratedFixture().table;
  return Bytes(t.begin(), t.end());
}

TEST(SmbiosIdentityTest, FixtureReadsAsDmidecodeDoes) {
  WriteTable(FixtureTable());
  // Set to a non-zero value beforehand, so the zero below proves that init clears errno.
  errno = EINVAL;
  EXPECT_EQ(smbios_init(), 0);
  EXPECT_EQ(errno, 0);
  const std::vector<Field> got = ReadAll(LinkedGetters());
  const char* keywords[7] = {
      "bios-version", "system-product-name",    "system-version",   "system-serial-number",
      "system-uuid",  "baseboard-product-name", "baseboard-version"};
  for (int i = 0; i < 7; ++i) {
    std::string want =
        RunCommand("dmidecode --from-dump " + GeneratedFixture().dump + " -s " + keywords[i]);
    // An empty result must stop the test here, since pop_back on an empty string is undefined.
    ASSERT_FALSE(want.empty()) << keywords[i];
    want.pop_back();  // dmidecode's line end
    std::string text = got[i].text;
    if (i == 4) {  // dmidecode writes the UUID in lower case
      for (char& c : text) c = static_cast<char>(std::tolower(c));
    }
    EXPECT_EQ(text, want) << keywords[i];
    EXPECT_EQ(got[i].rc, static_cast<int32_t>(got[i].text.size())) << keywords[i];
  }
  // The two trailing spaces belong to the serial and must survive.
  EXPECT_EQ(got[3].text, "SN-2024-0001  ");
  // The loop compared a lower-case copy, so this line is what pins the upper-case digits.
  EXPECT_EQ(got[4].text, "00112233-4455-6677-8899-AABBCCDDEEFF");
}

// One table in a library fresh from loading; unset expectations are not checked.
struct TableCase {
  const char* what;
  Bytes table;
  // In getter order; {} leaves a getter unchecked, while "" demands empty text.
  std::optional<std::string> want[7];
  int32_t serial_rc = -2;  // -2: the length of the serial text
};

// Sixteen consecutive values, so each byte's place in the printed UUID shows how the groups were
// ordered.
Bytes Uuid(uint8_t first) {
  Bytes b;
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}

// Type 1 fields after the handle: product 1, version 2, serial 3, then `tail`.
Bytes SystemFields(uint8_t product, uint8_t version, uint8_t serial, const Bytes& tail = {}) {
  // The leading 1 is the string number of the field before the product, "Maker" in the sets below.
  // With the 4-byte structure header these four bytes make a formatted length of 8, so a UUID in
  // `tail` starts at offset 8.
  Bytes f = {1, product, version, serial};
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

std::vector<TableCase> Cases() {
  const Bytes end = Structure(127, {}, {});
  // 16 UUID bytes and 3 more: the formatted length becomes 8 + 19 = 27.
  const Bytes uuid_tail = [] {
    Bytes t = Uuid(0);
    t.insert(t.end(), {6, 0, 0});
    return t;
  }();
  const std::vector<std::string> strings = {"Maker", "Prod", "Ver", "Serial"};
  std::vector<TableCase> cases;
  cases.push_back({"serial string 0",
                   Table({Structure(1, SystemFields(2, 3, 0), strings), end}),
                   {{}, "Prod", "Ver", kNull, {}, {}, {}}});
  cases.push_back({"empty string set",
                   Table({Structure(1, SystemFields(2, 3, 4), {}), end}),
                   {{}, kNull, kNull, kNull, {}, {}, {}}});
  // Text is "" where nothing was ever stored and "Null String" where a present structure lacks the
  // string, so the UUID and the other types' fields must be empty here.
  cases.push_back({"type 1 of length 8 has no UUID",
                   Table({Structure(1, SystemFields(2, 3, 4), strings), end}),
                   {"", "Prod", "Ver", "Serial", "", "", ""}});
  // The first three groups are little-endian: 00 01 02 03 prints as 03020100, 04 05 as 0504 and 06
  // 07 as 0706. The last eight bytes keep their order.
  cases.push_back({"UUID bytes 00..0F",
                   Table({Structure(1, SystemFields(2, 3, 4, uuid_tail), strings), end}),
                   {{}, {}, {}, {}, "03020100-0504-0706-0809-0A0B0C0D0E0F", {}, {}}});
  cases.push_back({"two baseboards: the second counts",
                   Table({Structure(2, {1, 2, 3}, {"M", "Board A", "1.0"}),
                          Structure(2, {1, 2, 3}, {"M", "Board B", "2.0"}), end}),
                   {{}, {}, {}, {}, {}, "Board B", "2.0"}});
  // The getters' buffer holds 256 bytes, so 255 characters and the zero are the most that fit.
  cases.push_back(
      {"300-byte serial comes back cut to 255",
       Table({Structure(1, SystemFields(2, 3, 4), {"Maker", "Prod", "Ver", std::string(300, 's')}),
              end}),
       {{}, {}, {}, std::string(255, 's'), {}, {}, {}},
       255});
  cases.push_back({"BIOS version",
                   Table({Structure(0, {1, 2}, {"Vendor", "BV 1.0"}), end}),
                   {"BV 1.0", {}, {}, {}, {}, {}, {}}});
  // Fields beyond the formatted area are string 0, never the bytes that follow.
  cases.push_back({"type 1 of length 6",
                   Table({Structure(1, {1, 2}, strings), end}),
                   {{}, "Prod", kNull, kNull, "", {}, {}}});
  cases.push_back({"string number beyond the set",
                   Table({Structure(1, SystemFields(2, 3, 9), strings), end}),
                   {{}, "Prod", "Ver", kNull, {}, {}, {}}});
  // The structure claims 27 bytes but only 8 are there. The walk stops before storing anything, so
  // even the product stays "" rather than "Null String".
  cases.push_back({"UUID field of a short structure at the table's end",
                   Table({Bytes{1, 27, 0, 0, 1, 2, 3, 4}}),
                   {"", "", "", "", "", "", ""}});
  // The UUID ends at 8 + 16 = 24, the shortest formatted length that holds all of it.
  cases.push_back({"formatted length 24 is enough for the UUID",
                   Table({Structure(1, SystemFields(2, 3, 4, Uuid(0x10)), strings), end}),
                   {{}, {}, {}, {}, "13121110-1514-1716-1819-1A1B1C1D1E1F", {}, {}}});
  {
    Bytes unterminated = Table({Structure(1, SystemFields(2, 3, 4), strings)});
    unterminated.resize(unterminated.size() - 3);  // "Serial" loses its end and the set's
    // The header's length must shrink with the bytes, or init would refuse the table before the
    // walk starts. The body goes from 31 bytes to 28, so changing the low byte is enough.
    unterminated[4] -= 3;
    cases.push_back(
        {"a string running past the end", unterminated, {{}, "Prod", "Ver", kNull, {}, {}, {}}});
  }
  // The second structure declares length 2. What came before it is kept, and the baseboard behind
  // it is never reached.
  cases.push_back({"length below 4 ends the walk",
                   Table({Structure(0, {1, 2}, {"V", "B1"}), Structure(5, {}, {}, 2),
                          Structure(2, {1, 2, 3}, {"M", "Board", "3"}), end}),
                   {"B1", {}, {}, {}, {}, "", ""}});
  cases.push_back(
      {"end of table ends the walk",
       Table({Structure(0, {1, 2}, {"V", "B1"}), end, Structure(0, {1, 2}, {"V", "B2"})}),
       {"B1", {}, {}, {}, {}, {}, {}}});
  // The extra field makes the length 5, and the walk passes over the structure like any other
  // type.
  cases.push_back({"type 127 of another length does not end it",
                   Table({Structure(127, {0}, {}), Structure(0, {1, 2}, {"V", "B2"})}),
                   {"B2", {}, {}, {}, {}, {}, {}}});
  return cases;
}

TEST(SmbiosIdentityTest, TableCasesInAFreshLibrary) {
  for (const TableCase& c : Cases()) {
    WriteTable(c.table);
    // A new copy for each case, because a field that a table does not set would still show the
    // previous case's text.
    FreshSmbios lib;
    errno = EINVAL;
    EXPECT_EQ(lib.getters().init(), 0) << c.what;
    EXPECT_EQ(errno, 0) << c.what;
    const std::vector<Field> got = ReadAll(lib.getters());
    for (int i = 0; i < 7; ++i) {
      if (c.want[i]) {
        EXPECT_EQ(got[i].text, *c.want[i]) << c.what << ": " << kGetterNames[i];
      }
    }
    // Only the cut 300-byte serial sets this, to 255.
    if (c.serial_rc != -2) {
      EXPECT_EQ(got[3].rc, c.serial_rc) << c.what;
    }
  }
}

TEST(SmbiosIdentityTest, GettersRefuseBeforeInitAndNullBuffers) {
  WriteTable(FixtureTable());
  FreshSmbios lib;
  const Getters g = lib.getters();
  for (int i = 0; i < 7; ++i) {
    char buf[256] = {};
    std::string out = StdoutDuring([&] { EXPECT_EQ(g.get[i](buf), -1) << kGetterNames[i]; });
    // The buffer is valid, so the refusal can only come from the missing init.
    EXPECT_EQ(out, "error:Not Init SMBIOS \n") << kGetterNames[i];
  }
  ASSERT_EQ(g.init(), 0);
  const char* messages[7] = {"error:Version==NULL \n",  "error:Product==NULL \n",
                             "error:pVersion==NULL \n", "error:pStrSn==NULL \n",
                             "error:pStrUUID==NULL \n", "error:Product==NULL \n",
                             "error:Version==NULL \n"};
  for (int i = 0; i < 7; ++i) {
    std::string out = StdoutDuring([&] { EXPECT_EQ(g.get[i](nullptr), -1) << kGetterNames[i]; });
    EXPECT_EQ(out, messages[i]) << kGetterNames[i];
  }
}

TEST(SmbiosIdentityTest, UnreadableTableLeavesLibraryUninitialised) {
  const Bytes good = FixtureTable();
  struct Case {
    const char* what;
    std::optional<Bytes> file;  // none: no file at all
  };
  // The 3 and 7 byte files end inside the 8-byte header. The last one has a whole header whose
  // length claims one byte more than the file holds.
  const Case cases[] = {{"missing file", std::nullopt},
                        {"0 bytes", Bytes{}},
                        {"3 bytes", Bytes(good.begin(), good.begin() + 3)},
                        {"7 bytes", Bytes(good.begin(), good.begin() + 7)},
                        {"length beyond the file", Bytes(good.begin(), good.end() - 1)}};
  for (const Case& c : cases) {
    // Clears the table left by the case or test before, which "missing file" would otherwise read.
    fs::remove(TablePath());
    if (c.file) WriteTable(*c.file);
    FreshSmbios lib;
    errno = 0;
    // Init returns 0 even on failure; errno and the refusing getters are what tell the caller.
    EXPECT_EQ(lib.getters().init(), 0) << c.what;
    EXPECT_NE(errno, 0) << c.what;
    char buf[256];
    StdoutDuring([&] { EXPECT_EQ(lib.getters().get[3](buf), -1) << c.what; });
  }
}

// Damaged copies of the fixture, fed through the override file to the linked library: the
// sanitizers fail the test on any read outside the table.
TEST(SmbiosIdentityTest, TwentyThousandMutationsReadNothingOutside) {
  const Bytes good = FixtureTable();
  const size_t body = good.size() - 8;
  std::vector<size_t> starts;  // where each structure begins
  for (size_t p = 8; p + 1 < good.size();) {
    starts.push_back(p);
    // The strings start after the formatted area and end at the first two zeros in a row, which
    // also covers an empty set. The next structure begins right behind that pair.
    size_t q = p + good[p + 1];
    while (q + 1 < good.size() && (good[q] || good[q + 1])) ++q;
    p = q + 2;
  }
  // Cuts the body to n bytes and writes n, little-endian, into header bytes 4 to 7, so that init
  // accepts the shorter table and the walk itself meets the cut.
  auto with_length = [](Bytes t, size_t n) {
    t.resize(8 + n);
    for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return t;
  };

  std::vector<Bytes> mutations;
  for (size_t n = 0; n <= body; ++n) mutations.push_back(with_length(good, n));  // every cut
  for (size_t s : starts) {
    // 0 to 3 are too short for the structure's own 4-byte header; 255 is the largest value the
    // byte can hold.
    for (uint8_t len : {0, 1, 2, 3, 255}) {
      Bytes t = good;
      t[s + 1] = len;
      mutations.push_back(t);
    }
  }
  for (size_t i = 8; i < good.size(); ++i) {  // each zero gone: strings run on
    if (good[i] != 0) continue;
    Bytes t = good;
    t[i] = 'x';
    mutations.push_back(t);
  }
  // A fixed seed, with raw generator output rather than a distribution, gives the same tables on
  // every run.
  std::mt19937 rng(20240314);
  while (mutations.size() < 20000) {
    Bytes t = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    // Offsets start at 8, leaving the header intact so that the damage reaches the walk.
    for (int k = 0; k < flips; ++k) t[8 + rng() % body] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) t = with_length(t, rng() % (body + 1));
    mutations.push_back(t);
  }

  const Getters g = LinkedGetters();
  int initialised = 0;
  for (const Bytes& t : mutations) {
    WriteTable(t);
    smbios_init();
    for (int i = 0; i < 7; ++i) {
      char buf[256];
      const int32_t rc = g.get[i](buf);
      // Text is not compared, as a damaged table may leave fields from an earlier one. The range
      // check comes first because it keeps buf[rc] inside the 256 bytes.
      ASSERT_TRUE(rc >= 0 && rc <= 255) << kGetterNames[i];
      ASSERT_EQ(buf[rc], '\0');
    }
    ++initialised;
  }
  EXPECT_EQ(initialised, 20000);
}

TEST(SmbiosLibraryTest, OnlyTheExportsAreVisible) {
  const std::string lib = LibraryOf(reinterpret_cast<const void*>(&smbios_init));
  EXPECT_THAT(lib, ::testing::EndsWith("/libs/smbios.so"));
  // Compares the whole set, so an additional exported name fails the test just as a missing one
  // does.
  EXPECT_EQ(ExportedNames(lib),
            (std::set<std::string>{"music_info", "smbios_board_product", "smbios_board_version",
                                   "smbios_bios_version", "smbios_init", "smbios_sn",
                                   "smbios_sysinfo_product", "smbios_sysinfo_version",
                                   "smbios_uuid", "video_info"}));
}

}  // namespace
}  // namespace helpers::smbios::testing
