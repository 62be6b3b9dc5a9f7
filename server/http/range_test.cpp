/*
 * Checks range parsing, HTTP dates and the extension lookup against fixed expected values. Range
 * cases run from one table that pairs a header and a body size with the expected error and spans.
 * Dates are checked in both directions around a single instant. The extension test reads the
 * machine's own MIME table, so its outcome depends on what is installed there.
 */
#include "server/http/range.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Spans are {start, length}, not {first, last}: "0-99" is expected as {0, 100}. The sizes of 0
// show that even "bytes=0-" cannot overlap an empty body.
TEST(HttpParseRangeTest, HeadersAgainstASize) {
  struct {
    std::string header;
    int64_t size;
    RangeError error;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"", 1000, RangeError::kNone, {}},
      {"bytes=0-99", 1000, RangeError::kNone, {{0, 100}}},
      {"bytes=-100", 1000, RangeError::kNone, {{900, 100}}},
      {"bytes=900-", 1000, RangeError::kNone, {{900, 100}}},
      {"bytes=0-5000", 1000, RangeError::kNone, {{0, 1000}}},
      {"bytes=-5000", 1000, RangeError::kNone, {{0, 1000}}},
      {"bytes= 0-1 , 5-6", 1000, RangeError::kNone, {{0, 2}, {5, 2}}},
      {"bytes=1000-,0-1", 1000, RangeError::kNone, {{0, 2}}},
      {"bytes=", 1000, RangeError::kNone, {}},
      {"bytes=,,", 1000, RangeError::kNone, {}},
      {"bytes=-", 1000, RangeError::kInvalid, {}},
      {"bytes=5-2", 1000, RangeError::kInvalid, {}},
      {"bytes=--5", 1000, RangeError::kInvalid, {}},
      {"bytes=5", 1000, RangeError::kInvalid, {}},
      {"bytes=a-b", 1000, RangeError::kInvalid, {}},
      {"bytes=+1-2", 1000, RangeError::kInvalid, {}},
      {"bytes=1-2-3", 1000, RangeError::kInvalid, {}},
      {"Bytes=0-1", 1000, RangeError::kInvalid, {}},
      {"items=0-1", 1000, RangeError::kInvalid, {}},
      {"bytes=99999999999999999999-", 1000, RangeError::kInvalid, {}},
      {"bytes=0-99999999999999999999", 1000, RangeError::kInvalid, {}},
      {"bytes=1000-", 1000, RangeError::kNoOverlap, {}},
      {"bytes=1000-2000, 3000-", 1000, RangeError::kNoOverlap, {}},
      // A zero-length suffix selects nothing, also on an empty file.
      {"bytes=-0", 1000, RangeError::kNoOverlap, {}},
      {"bytes=-5", 0, RangeError::kNoOverlap, {}},
      {"bytes=0-", 0, RangeError::kNoOverlap, {}},
  };
  for (const auto& c : cases) {
    // Starts with a stale entry, so a case expecting no spans fails unless ParseRange clears the
    // vector itself.
    std::vector<ByteRange> got{{7, 7}};
    EXPECT_EQ(ParseRange(c.header, c.size, &got), c.error) << c.header;
    EXPECT_EQ(got, c.ranges) << c.header;
  }
}

// Builds "0-0,2-2," and so on up to "1998-1998,", single bytes with gaps between them. The comma
// at the end leaves an empty item, which must not count as an error or a range.
TEST(HttpParseRangeTest, AThousandRangesAreAllKept) {
  std::string header = "bytes=";
  for (int i = 0; i < 1000; ++i)
    header += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
  std::vector<ByteRange> got;
  ASSERT_EQ(ParseRange(header, 5000, &got), RangeError::kNone);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.back(), (ByteRange{1998, 1}));
}

TEST(HttpDateTest, FormatsAndReadsTheThreeForms) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    int64_t t = 0;
    EXPECT_TRUE(ParseHttpDate(text, &t)) << text;
    EXPECT_EQ(t, 784111777) << text;
  }
  int64_t t;
  // The junk case matches the first layout in full and fails only on its length. "Foo" and day 32
  // scan correctly and are refused later, by the field checks.
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 GMT junk",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT"})
    EXPECT_FALSE(ParseHttpDate(bad, &t)) << bad;
}

// The upper-case name relies on the second, lower-case lookup. In "dir.d/noext" the only dot
// belongs to the directory, so no type is expected.
TEST(HttpTypeByExtensionTest, SystemTable) {
  EXPECT_EQ(TypeByExtension("a.jpg"), "image/jpeg");
  EXPECT_EQ(TypeByExtension("C:/x/A.JPG"), "image/jpeg");
  EXPECT_EQ(TypeByExtension("v.mp4"), "video/mp4");
  EXPECT_EQ(TypeByExtension("notes.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(TypeByExtension("Makefile"), "");
  EXPECT_EQ(TypeByExtension("dir.d/noext"), "");
  EXPECT_EQ(TypeByExtension("x.no-such-type"), "");
}

}  // namespace
}  // namespace http
