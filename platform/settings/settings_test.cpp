/*
 * Writes small JSON files into a temporary folder and checks what LoadFile, RegistryRoot and Load
 * make of them: the fields filled in, the defaults kept and the wording of each refusal. Write
 * creates a file with a chosen mode, and Refusal turns a load into its error text. The environment
 * variable belongs to the whole process, so the fixture clears it around each test. Load keeps one
 * result per process, so a single test holds all the calls to it.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/testing/testing.h"

namespace platform::settings {
namespace {

namespace fs = std::filesystem;

// A recognisable text used as a value in the files; finding it in an error means that a value
// leaked. The JSON texts below spell it out, so both must change together, or the search in the
// refusal test would look for something no file contains.
constexpr char kSentinel[] = "K3Y-SENTINEL";

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    // A variable inherited from the shell that runs the tests would otherwise decide which file is
    // read.
    unsetenv("BREVANE_SETTINGS");
  }
  void TearDown() override { unsetenv("BREVANE_SETTINGS"); }

  std::string Write(const std::string& text, mode_t mode = 0600,
                    const std::string& name = "settings.json") {
    const std::string path = dir_ + "/" + name;
    // Two calls with the same name write the same file, and the second replaces the first. A test
    // that needs two files at once must pass different names.
    std::ofstream(path, std::ios::trunc) << text;
    // The stream creates the file with a mode that depends on the umask, often 0644, which
    // LoadFile refuses. Setting the mode here makes the result the same everywhere.
    chmod(path.c_str(), mode);
    return path;
  }

  // Loads as the file named by BREVANE_SETTINGS would be; returns the error or "".
  std::string Refusal(const std::string& path, bool allow_registry_root = true) {
    Settings s;
    std::string error;
    // An accepted file gives "". Searching that for an expected message finds nothing, so a test
    // that expects a refusal fails as it should.
    if (LoadFile(path, true, allow_registry_root, &s, &error)) return "";
    return error;
  }

  common::testing::TempDir temp_{"settings_test"};
  std::string dir_;
};

TEST_F(SettingsTest, ReadsEveryKey) {
  // The values differ from the defaults and from one another within each object, so a key stored
  // in the wrong field, or not stored at all, shows up below.
  const std::string path = Write(R"({
    "listen": "127.0.0.1:8080",
    "registry_root": "/r/reg", "service_root": "/r/svc", "dataprotect_root": "/r/dp",
    "smbios_table": "/r/smbios.bin", "smb_product_prefixes": ["SMB-", "PRO-"],
    "token_prefix": "tk", "file_clean_interval": 5, "upload_scan_interval": 7,
    "cloud": {"scheme": "http", "host": "cloud.test", "port": 8443, "ca_file": "/r/ca.pem",
              "sign_format": "%s&%s", "release": {"appid": "r1", "appkey": "K3Y-SENTINEL"},
              "staging": {"appid": "s1", "appkey": "k2"}},
    "updater": {"host": "up.test", "list_override": "/r/list", "debug_config": "/r/dbg",
                "ca_file": "/r/uca.pem", "dmi_dir": "/r/dmi", "machine_table": "/r/mt"},
    "m2m": {"call_log": "/r/calls", "control_socket": "/r/m2m.sock", "fail": ["Start"],
            "standby_seconds": 3, "standby_repeat_seconds": 1},
    "http": {"body_timeout": 2, "io_timeout": 7, "body_budget_mib": 3, "sending_per_address": 4,
             "spill_per_address": 0, "spill_total_mib": 6}
  })");
  Settings s;
  std::string error;
  ASSERT_TRUE(LoadFile(path, true, true, &s, &error)) << error;
  EXPECT_EQ(s.listen, "127.0.0.1:8080");
  EXPECT_EQ(s.registry_root, "/r/reg");
  EXPECT_EQ(s.service_root, "/r/svc");
  EXPECT_EQ(s.dataprotect_root, "/r/dp");
  EXPECT_EQ(s.smbios_table, "/r/smbios.bin");
  EXPECT_EQ(s.smb_product_prefixes, (std::vector<std::string>{"SMB-", "PRO-"}));
  EXPECT_EQ(s.token_prefix, "tk");
  EXPECT_EQ(s.file_clean_interval, 5);
  EXPECT_EQ(s.upload_scan_interval, 7);
  EXPECT_EQ(s.http.body_timeout, 2);
  EXPECT_EQ(s.http.io_timeout, 7);
  EXPECT_EQ(s.http.body_budget_mib, 3);
  EXPECT_EQ(s.http.sending_per_address, 4);
  // Zero is a legal value for this limit and differs from its default of 4, so this also shows
  // that the key was read.
  EXPECT_EQ(s.http.spill_per_address, 0);
  EXPECT_EQ(s.http.spill_total_mib, 6);
  EXPECT_EQ(s.cloud.scheme, "http");
  EXPECT_EQ(s.cloud.host, "cloud.test");
  EXPECT_EQ(s.cloud.port, 8443);
  EXPECT_EQ(s.cloud.ca_file, "/r/ca.pem");
  EXPECT_EQ(s.cloud.sign_format, "%s&%s");
  EXPECT_EQ(s.cloud.release.appid, "r1");
  EXPECT_EQ(s.cloud.release.appkey, kSentinel);
  EXPECT_EQ(s.cloud.staging.appid, "s1");
  EXPECT_EQ(s.cloud.staging.appkey, "k2");
  EXPECT_EQ(s.updater.host, "up.test");
  EXPECT_EQ(s.updater.list_override, "/r/list");
  EXPECT_EQ(s.updater.debug_config, "/r/dbg");
  EXPECT_EQ(s.updater.ca_file, "/r/uca.pem");
  EXPECT_EQ(s.updater.dmi_dir, "/r/dmi");
  EXPECT_EQ(s.updater.machine_table, "/r/mt");
  EXPECT_EQ(s.m2m.call_log, "/r/calls");
  EXPECT_EQ(s.m2m.control_socket, "/r/m2m.sock");
  EXPECT_EQ(s.m2m.fail, (std::vector<std::string>{"Start"}));
  EXPECT_EQ(s.m2m.standby_seconds, 3);
  EXPECT_EQ(s.m2m.standby_repeat_seconds, 1);
  EXPECT_EQ(s.file, path);
}

TEST_F(SettingsTest, ReadsTheUninstallerObject) {
  Settings s;
  std::string error;
  // An empty object is a complete settings file; the members then keep their defaults.
  ASSERT_TRUE(LoadFile(Write("{}"), true, true, &s, &error)) << error;
  EXPECT_EQ(s.uninstaller.applications_dir, "/usr/share/applications");
  EXPECT_EQ(s.uninstaller.machine_data_dir, "");

  const std::string path = Write(R"({"uninstaller": {
    "firewall_root": "/r/fw", "cert_root": "/r/certs", "root_certificate_name": "Varnek CA",
    "cert_refresh": ["/bin/true", "-x"], "applications_dir": "/r/apps",
    "machine_data_dir": "/r/machine"}})");
  // Reuses the struct of the first load. LoadFile assigns it as a whole, so nothing of the earlier
  // result remains.
  ASSERT_TRUE(LoadFile(path, true, true, &s, &error)) << error;
  EXPECT_EQ(s.uninstaller.firewall_root, "/r/fw");
  EXPECT_EQ(s.uninstaller.cert_root, "/r/certs");
  EXPECT_EQ(s.uninstaller.root_certificate_name, "Varnek CA");
  EXPECT_EQ(s.uninstaller.cert_refresh, (std::vector<std::string>{"/bin/true", "-x"}));
  EXPECT_EQ(s.uninstaller.applications_dir, "/r/apps");
  EXPECT_EQ(s.uninstaller.machine_data_dir, "/r/machine");

  // A misspelt key is an error, not ignored, and is reported with the object it sits in.
  EXPECT_NE(Refusal(Write(R"({"uninstaller": {"cert_rot": "/x"}})"))
                .find("unknown key \"uninstaller.cert_rot\""),
            std::string::npos);
  // A lone string is not taken as a list of one.
  EXPECT_NE(Refusal(Write(R"({"uninstaller": {"cert_refresh": "/bin/true"}})"))
                .find("key \"uninstaller.cert_refresh\" must be an array of strings"),
            std::string::npos);
}

TEST_F(SettingsTest, AbsentKeysAndMissingDefaultFileGiveDefaults) {
  Settings s;
  std::string error;
  // With must_exist false the absent file is a success, not an error.
  ASSERT_TRUE(LoadFile(dir_ + "/none.json", false, false, &s, &error)) << error;
  EXPECT_EQ(s.listen, "127.0.0.1:80");
  EXPECT_EQ(s.registry_root, std::string(kDefaultPlatformRoot) + "/registry");
  EXPECT_EQ(s.service_root, std::string(kDefaultPlatformRoot) + "/services");
  EXPECT_EQ(s.dataprotect_root, std::string(kDefaultPlatformRoot) + "/dataprotect");
  EXPECT_EQ(s.cloud.port, 443);
  EXPECT_EQ(s.updater.dmi_dir, "/sys/class/dmi/id");
  // An empty name tells these defaults apart from settings that were read from a file.
  EXPECT_EQ(s.file, "");

  // The file sets one key only; the rest must still come from the defaults.
  ASSERT_TRUE(LoadFile(Write(R"({"token_prefix": "t"})"), false, false, &s, &error)) << error;
  EXPECT_EQ(s.listen, "127.0.0.1:80");
  EXPECT_EQ(s.service_root, std::string(kDefaultPlatformRoot) + "/services");
}

// Every refusal names the file and what is wrong, and never a value from the file.
TEST_F(SettingsTest, RefusalsNameFileAndKeyButNoValue) {
  // A fragment without outer braces, so that the cases can place it in a whole object, next to
  // another key or cut short.
  const std::string secret = R"("cloud": {"release": {"appkey": "K3Y-SENTINEL"}})";
  struct Case {
    const char* name;
    std::string text;
    // One bit for group or others is enough for a refusal: 0640 opens the file to the group only,
    // and 0602 & 077 leaves just the write bit for others.
    mode_t mode;
    const char* expect;
  } cases[] = {
      {"mode 0644", "{" + secret + "}", 0644, "mode 0644"},
      {"mode 0640", "{" + secret + "}", 0640, "mode 0640"},
      {"mode 0602", "{" + secret + "}", 0602, "mode 0602"},
      {"truncated", "{\n  \"listen\": \"127.0.0.1:1\",\n  " + secret.substr(0, 40), 0600,
       "bad JSON at line 3"},
      {"garbage", "{" + secret + "}\nK3Y-SENTINEL", 0600, "bad JSON at line 2"},
      {"unknown key", "{\"lisen\": \"K3Y-SENTINEL\"}", 0600, "unknown key \"lisen\""},
      {"unknown nested", "{\"cloud\": {\"relase\": {\"appkey\": \"K3Y-SENTINEL\"}}}", 0600,
       "unknown key \"cloud.relase\""},
      {"listen number", "{\"listen\": 80, " + secret + "}", 0600,
       "key \"listen\" must be a string"},
      {"appkey number", "{\"cloud\": {\"release\": {\"appkey\": 123}}}", 0600,
       "key \"cloud.release.appkey\" must be a string"},
      {"port text", "{\"cloud\": {\"port\": \"K3Y-SENTINEL\"}}", 0600,
       "key \"cloud.port\" must be an integer"},
      {"port range", "{\"cloud\": {\"port\": 70000}}", 0600, "key \"cloud.port\" must be a port"},
      {"prefixes", "{\"smb_product_prefixes\": [\"K3Y-SENTINEL\", 1]}", 0600,
       "key \"smb_product_prefixes\" must be an array of strings"},
      {"cloud not object", "{\"cloud\": \"K3Y-SENTINEL\"}", 0600,
       "key \"cloud\" must be an object"},
      {"updater key", "{\"updater\": {\"hots\": \"K3Y-SENTINEL\"}}", 0600,
       "unknown key \"updater.hots\""},
      {"not an object", "[\"K3Y-SENTINEL\"]", 0600, "top level must be an object"},
      {"standby negative", "{\"m2m\": {\"standby_seconds\": -1}}", 0600,
       "key \"m2m.standby_seconds\" must be 0-86400 seconds"},
      {"interval zero", "{\"file_clean_interval\": 0}", 0600,
       "key \"file_clean_interval\" must be 1-86400 seconds"},
      {"no body time", "{\"http\": {\"body_timeout\": 0}}", 0600,
       "key \"http.body_timeout\" must be 1-86400"},
      {"http key", "{\"http\": {\"budget\": 1}}", 0600, "unknown key \"http.budget\""},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, since the cases share the assertions below.
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.text, c.mode);
    const std::string error = Refusal(path);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    // The file and the problem must be in the text, the value must not. The cases put the sentinel
    // in different places, among them a wrongly typed value, an unknown key's value and text after
    // the document.
    EXPECT_EQ(error.find(kSentinel), std::string::npos) << error;
  }
}

TEST_F(SettingsTest, RefusesFilesThatAreNotPrivateRegularFiles) {
  // Acceptable by itself, so the refusal below can come only from reaching it through a link.
  const std::string target = Write("{}");
  const std::string link = dir_ + "/link.json";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_NE(Refusal(link).find(link + ": not a regular file"), std::string::npos);

  const std::string sub = dir_ + "/sub.json";
  // Mode 0700 gives nothing to group or others, so the file type alone is the reason for the
  // refusal.
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_NE(Refusal(sub).find("not a regular file"), std::string::npos);

  const std::string missing = dir_ + "/missing.json";
  // Refusal loads with must_exist true, so absence is reported with the system's own error text.
  EXPECT_NE(Refusal(missing).find(missing + ": No such file"), std::string::npos);
}

TEST_F(SettingsTest, RefusesAnotherOwner) {
  // Only a privileged process may give a file to another user, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  const std::string path = Write("{}");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // Root could read the file regardless of its owner, so the refusal comes from the comparison
  // with the effective uid. Write left the mode at 0600, which rules out the mode as the cause.
  const std::string error = Refusal(path);
  EXPECT_NE(error.find(path + ": owned by uid 65534"), std::string::npos) << error;
}

TEST_F(SettingsTest, RegistryRootOnlyFromTheNamedFile) {
  const std::string path = Write(R"({"registry_root": "/r/reg"})");
  // The same file is refused or accepted depending on the flag alone: further down it loads
  // through the variable.
  EXPECT_NE(Refusal(path, false).find("key \"registry_root\" is not allowed"), std::string::npos);

  std::string root, error;
  // With the variable unset no file is read and the default is returned.
  ASSERT_TRUE(RegistryRoot(&root, &error)) << error;
  EXPECT_EQ(root, std::string(kDefaultPlatformRoot) + "/registry");

  setenv("BREVANE_SETTINGS", path.c_str(), 1);
  EXPECT_EQ(EnvPath(), path);
  // The second call sees the new variable, because RegistryRoot keeps nothing between calls.
  ASSERT_TRUE(RegistryRoot(&root, &error)) << error;
  EXPECT_EQ(root, "/r/reg");

  // A file that is named but absent is an error; there is no silent return to the default root.
  setenv("BREVANE_SETTINGS", (dir_ + "/missing.json").c_str(), 1);
  EXPECT_FALSE(RegistryRoot(&root, &error));
  EXPECT_NE(error.find("missing.json"), std::string::npos);
}

TEST_F(SettingsTest, LoadKeepsTheFirstResult) {
  const std::string env_file = Write(R"({"listen": "127.0.0.1:7001"})", 0600, "env.json");
  // Both files are valid and differ in the port, so the listen address tells which one was read:
  // 7001 for the named file, 7002 for the default one.
  const std::string default_file = Write(R"({"listen": "127.0.0.1:7002"})", 0600, "def.json");
  setenv("BREVANE_SETTINGS", env_file.c_str(), 1);
  Settings s;
  std::string error;
  // Must be the first call of Load in the process. An earlier call from another test would have
  // fixed the result already.
  ASSERT_TRUE(Load(default_file, &s, &error)) << error;
  EXPECT_EQ(s.listen, "127.0.0.1:7001");
  EXPECT_EQ(s.file, env_file);

  // Without the variable a fresh load would take def.json and give port 7002, so getting 7001
  // again shows that the first result was kept.
  unsetenv("BREVANE_SETTINGS");
  Settings again;
  ASSERT_TRUE(Load(default_file, &again, &error)) << error;
  EXPECT_EQ(again.listen, "127.0.0.1:7001");
}

}  // namespace
}  // namespace platform::settings
