/*
 * Compares the two Explorer text helpers with literal results; neither helper needs a desktop or a
 * Windows system.
 */
#include "platform/shell/open_url.h"

#include <gtest/gtest.h>

namespace platform::shell {
namespace {

TEST(ExplorerNames, LookAlikesInOrderThenDriveColonBack) {
  const struct {
    const char* path;
    const char* converted;
  } kCases[] = {
      {"D:/docs/a:b?.txt", "D:\\docs\\a：b？.txt"},
      {"D:/x/a*b\"c<d>e|f", "D:\\x\\a×b、c《d》e｜f"},
      // Any colon before "/" turns back, not only the drive's.
      {"D:/a:/b", "D:\\a:\\b"},
      {"/srv/S/普通.txt", "\\srv\\S\\普通.txt"},
  };
  // The text goes in and comes out as UTF-8, so look-alikes are compared by their UTF-8 bytes.
  for (const auto& c : kCases)
    EXPECT_EQ(explorerLookAlikePath(QString::fromUtf8(c.path)).toStdString(), c.converted)
        << c.path;
}

// The quotes and the space before "/select" belong to the expected text.
TEST(ExplorerNames, SelectParametersQuoteTheConvertedPath) {
  EXPECT_EQ(explorerSelectParameters(QString::fromUtf8("D:/docs/a:b?.txt")).toStdString(),
            " /select,\"D:\\docs\\a：b？.txt\"");
}

}  // namespace
}  // namespace platform::shell
