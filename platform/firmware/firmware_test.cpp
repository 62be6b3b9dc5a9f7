/*
 * Tests both sources of the SMBIOS table with small files in a temporary folder. WithHeader builds
 * the 8-byte header plus table that serves as override input and as expected output, and Put
 * writes the files under fixed names. The sysfs test points the reader at that folder instead of
 * the system one.
 */
#include "platform/firmware/firmware.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/testing/testing.h"

namespace platform::firmware {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes kTable = {0x7F, 0x04, 0x00, 0x01, 0x00, 0x00};  // an end-of-table structure

// The length is given apart from the table so that a test can state a wrong one. It is stored low
// byte first: 6 becomes 6, 0, 0, 0.
Bytes WithHeader(const Bytes& table, uint32_t length) {
  Bytes b = {0, 3, 4, 0};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
  b.insert(b.end(), table.begin(), table.end());
  return b;
}

class FirmwareTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
  }

  // Opening truncates an older file of the same name, so the loops can reuse one name for each
  // case.
  std::string Put(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  common::testing::TempDir temp_{"firmware_test"};
  std::string dir_;
};

TEST_F(FirmwareTableTest, OverrideFileKeepsTheHeadersLength) {
  Bytes out;
  ASSERT_EQ(ReadSmbiosTable(Put("t.bin", WithHeader(kTable, 6)), &out), 0);
  EXPECT_EQ(out, WithHeader(kTable, 6));
  // Bytes past the stated length are not part of the table.
  ASSERT_EQ(ReadSmbiosTable(Put("t.bin", WithHeader(kTable, 4)), &out), 0);
  // The file has 8 + 6 = 14 bytes but states 4 of table, so 12 are expected back, with the header
  // unchanged.
  Bytes want = WithHeader(kTable, 4);
  want.resize(want.size() - 2);
  EXPECT_EQ(out, want);
}

TEST_F(FirmwareTableTest, BadOverrideFailsWithErrno) {
  const Bytes full = WithHeader(kTable, 6);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The full file holds 6 bytes after the header, so 7 is the smallest length that is too large.
  // 0xFFFFFFFF catches a 32-bit sum: 8 + 0xFFFFFFFF would wrap to 7 and seem to fit.
  const Case cases[] = {
      {"empty", {}},
      {"3 bytes", Bytes(full.begin(), full.begin() + 3)},
      {"7 bytes", Bytes(full.begin(), full.begin() + 7)},
      {"length beyond the file", WithHeader(kTable, 7)},
      {"length 0xFFFFFFFF", WithHeader(kTable, 0xFFFFFFFF)},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that a failed read leaves the output alone.
    Bytes out = {1, 2, 3};
    errno = 0;
    EXPECT_NE(ReadSmbiosTable(Put("bad.bin", c.bytes), &out), 0) << c.what;
    EXPECT_NE(errno, 0) << c.what;
    EXPECT_EQ(out, (Bytes{1, 2, 3})) << c.what;
  }
  Bytes out;
  errno = 0;
  EXPECT_EQ(ReadSmbiosTable(dir_ + "/missing.bin", &out), ENOENT);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(ReadSmbiosTable(dir_, &out), 0);  // a folder is not a table
}

TEST_F(FirmwareTableTest, SysfsEntryPointsGiveTheVersionHeader) {
  Bytes sm3(24, 0);
  std::copy_n("_SM3_", 5, sm3.begin());
  sm3[7] = 3, sm3[8] = 2, sm3[9] = 1;
  Bytes sm2(31, 0);
  std::copy_n("_SM_", 4, sm2.begin());
  sm2[6] = 2, sm2[7] = 8;
  Bytes legacy(15, 0);
  std::copy_n("_DMI_", 5, legacy.begin());
  // One BCD byte: the high digit is major 2, the low digit minor 6.
  legacy[14] = 0x26;
  struct Case {
    Bytes entry;
    Bytes header;
  };
  const Case cases[] = {{sm3, {0, 3, 2, 1}}, {sm2, {0, 2, 8, 0}}, {legacy, {0, 2, 6, 0}}};
  Put("DMI", kTable);
  for (const Case& c : cases) {
    Put("smbios_entry_point", c.entry);
    Bytes out;
    ASSERT_EQ(ReadSmbiosTable("", &out, dir_), 0);
    Bytes want = c.header;
    want.insert(want.end(), {6, 0, 0, 0});
    want.insert(want.end(), kTable.begin(), kTable.end());
    EXPECT_EQ(out, want);
  }
  // One byte short of the 24 that a "_SM3_" entry point needs, so no known form matches.
  Put("smbios_entry_point", Bytes(sm3.begin(), sm3.begin() + 23));
  Bytes out;
  EXPECT_EQ(ReadSmbiosTable("", &out, dir_), EINVAL);
  EXPECT_EQ(ReadSmbiosTable("", &out, dir_ + "/none"), ENOENT);
}

}  // namespace
}  // namespace platform::firmware
