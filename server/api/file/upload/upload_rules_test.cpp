/*
 * Pins the upload rules that need only plain values: disk space, file names, integer form fields
 * and the pid. Each test calls one or two of the rule functions directly, with no server or disk
 * behind them, and mostly walks a table of edge cases. The tests share no state, so they can run
 * in any order.
 */
#include "server/api/file/upload/upload_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace api::file {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Whole bytes, rounded up: 200.05 GiB is not a whole number of bytes.
uint64_t GiB(double n) { return static_cast<uint64_t>(std::ceil(n * static_cast<double>(kGiB))); }

TEST(UploadFreeSpaceTest, PercentageRoundsHalfUpAndRefusesAtTwentyOrLess) {
  // pct100 counts hundredths of a percent, so 2010 stands for 20.10 %.
  struct Case {
    double available_gib;
    int64_t pct100;
    bool allowed;
  } cases[] = {
      {200, 2000, false},      // 20.00 %
      {201, 2010, true},       // 20.10 %
      {200.049, 2000, false},  // 20.0049 % rounds down
      {200.05, 2001, true},    // 20.005 % rounds up
      {0, 0, false},          {1000, 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available_gib);
    // The ceil in GiB matters for 200.05: cut down to a whole byte it would fall just under 20.005
    // % and give 2000, not 2001.
    EXPECT_EQ(FreePercent100(GiB(1000), GiB(c.available_gib)), c.pct100);
    // Asks for a single byte, so that the percentage alone decides.
    EXPECT_EQ(EnoughSpace(GiB(1000), GiB(c.available_gib), 1), c.allowed);
  }
}

TEST(UploadFreeSpaceTest, SizeBeyondAvailableIsRefusedAndHugeDisksDoNotOverflow) {
  EXPECT_FALSE(EnoughSpace(GiB(1000), GiB(500), static_cast<int64_t>(GiB(500)) + 1));
  EXPECT_TRUE(EnoughSpace(GiB(1000), GiB(500), static_cast<int64_t>(GiB(500))));
  // Multiplying this by 10000 would wrap 64 bits.
  const uint64_t huge = UINT64_MAX / 2;
  EXPECT_EQ(FreePercent100(huge, huge / 2), 5000);
  EXPECT_TRUE(EnoughSpace(0, 0, 100));  // nothing known: unchecked
}

// The reserve counts what is left after the bytes: 20.00 % left is too little.
TEST(UploadFreeSpaceTest, ReserveAfterTheBytes) {
  // With 300 free, 99 bytes_gib leave 201 of 1000 (20.10 %), while 100 leave exactly 20.00 %. In
  // {50, 51} an unchecked unsigned subtraction would wrap to a huge remainder.
  struct Case {
    uint64_t available_gib, bytes_gib;
    bool keeps;
  } cases[] = {
      {300, 99, true}, {300, 100, false}, {200, 0, false}, {201, 0, true}, {50, 51, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available_gib);
    EXPECT_EQ(KeepsReserve(GiB(1000), GiB(c.available_gib), GiB(c.bytes_gib)), c.keeps);
  }
  EXPECT_TRUE(KeepsReserve(0, 0, GiB(1)));  // nothing known: unchecked
}

TEST(UploadRulesTest, Names) {
  for (const char* ok : {"a.jpg", "备份.txt", ".tb_x.jpg", "a b", "..a"})
    EXPECT_TRUE(ValidUploadName(ok)) << ok;
  const std::string too_long(256, 'a');
  // Held as std::string because a const char* would end "a\0b" at its NUL and test the valid name
  // "a".
  for (std::string bad :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string("a\rb"), std::string("a\nb"), std::string("a\x7f"), std::string("\xff\xfe"),
        std::string("a\0b", 3), too_long})
    EXPECT_FALSE(ValidUploadName(bad)) << bad;
  EXPECT_TRUE(ValidUploadName(std::string(255, 'a')));
}

TEST(UploadRulesTest, Int64Fields) {
  int64_t v = 7;
  EXPECT_TRUE(ParseInt64("2621440", &v));
  EXPECT_EQ(v, 2621440);
  EXPECT_TRUE(ParseInt64("-1", &v));
  EXPECT_EQ(v, -1);
  for (const char* bad : {"", "x", "1x", " 1", "+1", "99999999999999999999", "1.5"}) {
    // Reset each turn: a refused text must leave the caller's value untouched.
    v = 7;
    EXPECT_FALSE(ParseInt64(bad, &v)) << bad;
    EXPECT_EQ(v, 7);
  }
}

TEST(UploadRulesTest, PidIsTheMD5OfSessionTimeFolderAndName) {
  // Fixed digests catch a change in the order or text form of the hashed fields.
  EXPECT_EQ(UploadPID("tok", 1600000000, "\\srv\\root\\backup\\u1", "x.bin"),
            "2baeaa14ed5e0592ff5f2fc656afaa00");
  EXPECT_EQ(UploadPID("s", 1, "\\d", "备份.txt"), "4a97edf5cc7f29eb748bd200ae8fd313");
}

}  // namespace
}  // namespace api::file
