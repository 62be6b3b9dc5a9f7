// The process's client takes its extra CA from the settings. The client is made once per
// process: this case relies on running in a process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "server/utils/test_http_server.h"
#include "server/utils/utils.h"

namespace utils {
namespace {

TEST(HttpClientSettingsTest, TrustsTheCloudCaFromTheSettings) {
  common::testing::TempDir temp("http_settings_test");
  const std::string& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(common::testing::MakeTestCa(dir));
  const std::string settings = dir + "/settings.json";
  std::ofstream(settings) << "{\"cloud\": {\"ca_file\": \"" << dir << "/ca.pem\"}}";
  chmod(settings.c_str(), 0600);
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  {
    testing::TestHttpServer server(dir + "/server.pem", dir + "/server.key");
    ASSERT_GT(server.port(), 0);
    HttpResponse r;
    ASSERT_TRUE(HttpGet(server.Url("https", "/echo"), Values{{"a", {"1"}}}, &r).ok());
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("/echo?a=1"), std::string::npos);
    ASSERT_TRUE(HttpPostForm(server.Url("https", "/form"), {{"a", {"1"}}}, &r).ok());
    EXPECT_EQ(r.status, 200);
  }
  unsetenv("BREVANE_SETTINGS");
}

}  // namespace
}  // namespace utils
