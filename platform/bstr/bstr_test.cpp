/*
 * Checks the memory layout of the allocated strings and their edge cases: embedded zeros, null
 * text, zero length and a size the prefix cannot hold.
 */
#include "platform/bstr/bstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Reads the raw bytes before the text rather than calling SysStringLen, so the layout is checked
// independently of the code under test.
uint32_t Prefix(BSTR text) {
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - 4, 4);
  return bytes;
}

TEST(BstrTest, LayoutIsByteLengthTextAndZero) {
  const std::u16string text = u"修复a";
  BSTR s = SysAllocStringLen(text.data(), 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Prefix(s), 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s, 3), text);
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);
}

TEST(BstrTest, EmbeddedZerosCountAndNullTextGivesZeros) {
  const char16_t with_zero[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(with_zero, 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'b');
  SysFreeString(s);

  BSTR blank = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 4u);
  // The bound includes index 4, the terminator after the four zero characters.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(blank[i], 0);
  SysFreeString(blank);

  BSTR empty = SysAllocStringLen(u"", 0);
  // An empty string is a real allocation, distinct from NULL, and has to be freed too.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);
}

TEST(BstrTest, NullAndOversizedRequests) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // 2^31 characters would need a byte length of 2^32.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

}  // namespace
