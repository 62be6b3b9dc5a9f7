/*
 * Checks that the functions appending straight to a string write byte for byte what JSONText gives
 * for the same value held in a JSON tree. Each test produces both texts and compares them, so
 * JSONText supplies the expected result and no escaped text is spelled out here.
 */
#include "server/base/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace model {
namespace {

// The "x" plays the part of text written earlier; had the call replaced it, substr(1) would cut a
// real character and the comparison would fail.
std::string Appended(std::string_view s) {
  std::string out = "x";  // appends, never replaces
  AppendJSONString(s, &out);
  return out.substr(1);
}

std::string ViaTree(std::string_view s) { return JSONText(nlohmann::json(std::string(s))); }

TEST(AppendJSONStringTest, WritesWhatTheTreeWriterWrites) {
  // The case that begins with a zero byte needs its explicit length, as a plain literal would end
  // there.
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "<b>&amp;</b>",
      std::string("\0\x01\x1f\x7f", 4),
      "\b\t\n\f\r",
      "中文 ü €",
      "\xF0\x9F\x98\x80 astral",
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 above U+10FFFF",
      "cut \xE4\xB8",
      "\xFF\xFE bad lead",
      "a\x80z lone continuation",
  };
  for (const std::string& s : cases) EXPECT_EQ(Appended(s), ViaTree(s)) << s;
}

TEST(AppendJSONStringTest, RandomBytesMatchTheTreeWriter) {
  // Short texts over bytes that matter to UTF-8 and to escaping.
  const unsigned char alphabet[] = {'a',  '"',  '\\', '<',  '&',  0x00, 0x1f, 0x7f, 0x80, 0xbf,
                                    0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xa0, 0x9f};
  // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 7.
    std::string s(rng() % 8, '\0');
    for (char& c : s) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    ASSERT_EQ(Appended(s), ViaTree(s)) << testing::PrintToString(s);
  }
}

TEST(AppendJSONIntTest, WritesWhatTheTreeWriterWrites) {
  for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{42}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    std::string out;
    AppendJSONInt(n, &out);
    EXPECT_EQ(out, JSONText(nlohmann::json(n)));
  }
}

}  // namespace
}  // namespace model
