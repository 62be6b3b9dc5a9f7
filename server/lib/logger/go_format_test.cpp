/*
 * Checks the text that log messages and durations turn into, comparing whole strings. Most cases
 * go through Msg, which packs its arguments as the logging templates do and calls FormatMessage,
 * so they cover both the choice between format and plain text and the verbs themselves. Durations
 * are also tested directly through Arg::FormatDuration. No log output is set up or written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/lib/logger/logger.h"

namespace logger {
namespace {

using namespace std::chrono_literals;

// Stands in for the types that Arg accepts through their ToString method.
struct OneLetterError {
  std::string ToString() const { return "e"; }
};

template <class... A>
std::string Msg(std::string_view text, const A&... a) {
  // The extra Arg("") keeps the array from having zero length when there are no values; the count
  // passed on leaves it out.
  const Arg args[] = {Arg(a)..., Arg("")};
  return FormatMessage(text, args, sizeof...(A));
}

TEST(FormatMessageTest, SystemMessages) {
  // Texts the server logs, with the values they are given.
  EXPECT_EQ(Msg("Init cache dir error:", "v"), "Init cache dir error: v");
  // The text ends in a blank and appending a value adds another, hence the two blanks expected.
  EXPECT_EQ(Msg("Init bios error: ", OneLetterError{}), "Init bios error:  e");
  EXPECT_EQ(Msg("Sleep %v then try again ..", 2s), "Sleep 2s then try again ..");
  EXPECT_EQ(Msg("Registry is exist, host: %v, port: %v, sn: %v", "h", "5301", ""),
            "Registry is exist, host: h, port: 5301, sn: ");
  EXPECT_EQ(Msg("Brevane workdir:", "/r/brevane"), "Brevane workdir: /r/brevane");
}

TEST(FormatMessageTest, WhenTheTextIsAFormat) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The got strings are computed while the table is built and own their text, so no borrowed
  // argument is needed by the time they are compared.
  const std::vector<Case> cases = {
      {Msg("no values, 100% plain"), "no values, 100% plain"},
      {Msg("rate %d%%", 5), "rate %d%% 5"},  // "%%" makes it a plain text
      {Msg("plain", 1, "x", true), "plain 1 x true"},
      {Msg("a %d b %s", 1, "x"), "a 1 b x"},
      {Msg("%03d", 7), "007"},
      {Msg("%05d", -42), "-0042"},
      {Msg("[%12v]", "ab"), "[          ab]"},
      {Msg("[%-5s]", "ab"), "[ab   ]"},
      {Msg("[%4v]", "µµ"), "[  µµ]"},  // widths count characters, not bytes
      {Msg("%x %X %x", 255, 255u, "hi"), "ff FF 6869"},
      {Msg("%x", -255), "-ff"},
      {Msg("%#x %o %b", 255, 8, 5), "0xff 10 101"},
      {Msg("%+d % d", 5, 5), "+5  5"},
      {Msg("%q", "a\"b\n\x01"), R"("a\"b\n\x01")"},
      {Msg("%q", "é\xff"), R"("é\xff")"},
      {Msg("%c%q", 65, 66), "A'B'"},
      {Msg("%t %v", true, false), "true false"},
      {Msg("%v %v %v", 1.5, 1e6, 123456.0), "1.5 1e+06 123456"},
      {Msg("%v %v", 0.0001, 0.00001), "0.0001 1e-05"},
      {Msg("%.2f|%5.1f|%e|%g", 3.14159, 3.14159, 1.0, 0.5), "3.14|  3.1|1.000000e+00|0.5"},
      {Msg("%.3s|%.1s", "abcdef", "µx"), "abc|µ"},
      {Msg("%v", int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {Msg("%v", uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Msg("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all the failing cases.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatMessageTest, FaultsShowAsGoShowsThem) {
  // The name in the fault comes from the kind of the value, and the value itself is printed in its
  // default form.
  EXPECT_EQ(Msg("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Msg("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Msg("%s", 7u), "%!s(uint=7)");
  EXPECT_EQ(Msg("%d", true), "%!d(bool=true)");
  EXPECT_EQ(Msg("%d", 1.5), "%!d(float64=1.5)");
  EXPECT_EQ(Msg("%z", 1), "%!z(int=1)");
  EXPECT_EQ(Msg("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Msg("%d", 1, 2, "x"), "1%!(EXTRA int=2, string=x)");
  EXPECT_EQ(Msg("end %", 1), "end %!(NOVERB)%!(EXTRA int=1)");
  // The text "w" is consumed as the width, so 1 goes to the verb and nothing is left over to be
  // listed as extra.
  EXPECT_EQ(Msg("%*d", "w", 1), "%!(BADWIDTH)1");
}

TEST(FormatDurationTest, GoText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // The cases cover the unit changes at a microsecond, a millisecond and a second, dropped
  // trailing zeros, zero minutes and seconds after hours, and the lowest int64_t, which has no
  // positive counterpart.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {250us, "250µs"},
      {1500ns, "1.5µs"},
      {1500us, "1.5ms"},
      {2s, "2s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {100h + 1min + 1001ms, "100h1m1.001s"},
      {-2s, "-2s"},
      {-1500us, "-1.5ms"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    // The count in nanoseconds is printed on failure to identify the case.
    EXPECT_EQ(Arg::FormatDuration(c.d.count()), c.want) << c.d.count();
  }
  // Any duration type converts.
  EXPECT_EQ(Arg(std::chrono::milliseconds(1500)).text(), "1.5s");
}

}  // namespace
}  // namespace logger
