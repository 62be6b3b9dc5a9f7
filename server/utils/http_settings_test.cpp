// The process's client takes its extra CA from the settings. The client is made once per
// process, by its first request, so the requests run in a fresh process: a death test that
// re-executes this program, where no case before this one can have made the client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/utils/test_http_server.h"
#include "server/utils/utils.h"

namespace utils {
namespace {

[[noreturn]] void GetAndPostTrustingTheSettingsCa(const std::string& dir) {
  bool ok = false;
  {
    testing::TestHttpServer server(dir + "/server.pem", dir + "/server.key");
    HttpResponse got, posted;
    const bool get =
        server.port() > 0 && HttpGet(server.Url("https", "/echo"), Values{{"a", {"1"}}}, &got).ok();
    const bool post =
        get && HttpPostForm(server.Url("https", "/form"), {{"a", {"1"}}}, &posted).ok();
    ok = post && got.status == 200 && got.body.find("/echo?a=1") != std::string::npos &&
         posted.status == 200;
    if (!ok) {
      std::fprintf(stderr, "port %d get %d (%ld %s) post %d (%ld)\n", server.port(), get,
                   got.status, got.body.c_str(), post, posted.status);
    }
  }
  std::filesystem::remove_all(dir);  // this process skips the destructors
  std::_Exit(ok ? 0 : 1);
}

TEST(HttpClientSettingsTest, TrustsTheCloudCaFromTheSettings) {
  common::testing::TempDir temp("http_settings_test");
  const std::string& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(common::testing::MakeTestCa(dir));
  const std::string settings = dir + "/settings.json";
  std::ofstream(settings) << "{\"cloud\": {\"ca_file\": \"" << dir << "/ca.pem\"}}";
  chmod(settings.c_str(), 0600);
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(GetAndPostTrustingTheSettingsCa(dir), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  unsetenv("BREVANE_SETTINGS");
}

}  // namespace
}  // namespace utils
