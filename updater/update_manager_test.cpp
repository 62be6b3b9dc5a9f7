// The update manager: parameters, selection from a local list, downloads against the stand-in
// update host, the check thread. The exports themselves are driven by e2e/test_skelder_exports.py.
#include "updater/update_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "updater/log.h"
#include "updater/test_support.h"
#include "updater/utils.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::UpdateHost;
using testing::WriteFile;

// Above 262144 bytes, the progress count that FailedFinalMoveFailsTheDownload expects below the
// total.
constexpr size_t kPackageSize = 300000;

// One host, one private cache folder and one main log for the whole program.
class ManagerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    const TempDir& d = *dir_;
    mkdir((d / "cache").c_str(), 0700);
    // Must be set before DefaultLogPath is called: MainLog reads the log from this folder.
    setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
    SetLogLevel(DefaultLogPath(), 5);
    testing::ClearProxyEnvironment();
    host_ = testing::StartUpdateHost(UPDATE_HOST_PY, d);
    ASSERT_TRUE(host_) << "the update host did not start";
    WriteFile(d / "root/pkg", testing::PatternBytes(kPackageSize, 5));
  }
  void TearDown() override {
    // The host serves files of the folder, so it goes first.
    host_.reset();
    dir_.reset();
  }

  static ManagerEnvironment* instance;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<UpdateHost> host_;
};

// Registered during static initialisation, before the tests are run; GoogleTest owns the
// environment and deletes it, so this pointer only borrows it.
ManagerEnvironment* ManagerEnvironment::instance =
    static_cast<ManagerEnvironment*>(::testing::AddGlobalTestEnvironment(new ManagerEnvironment));

// The events a manager sent, in order, with the thread that sent them.
class EventLog {
 public:
  UpdateCallback Callback() {
    // The callback holds a bare pointer to this log, so no event may come once the log is gone.
    // The texts are copied, as they are valid only during the call.
    return [this](const char* event, const char* json) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({event, json, std::this_thread::get_id()});
      changed_.notify_all();
    };
  }
  struct Event {
    std::string name, json;
    std::thread::id thread;
  };
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return events_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class UpdateManagerTest : public ::testing::Test {
 protected:
  UpdateHost& host() { return *ManagerEnvironment::instance->host_; }
  std::string MainLog() {
    // All tests of the program share this log, so they search it for a text and cannot rely on a
    // text being absent.
    return ReadFile(ManagerEnvironment::instance->dir_->path() +
                    "/cache/update.updater_manager_test.normal.log");
  }
  std::string PackageMd5() {
    return ToLowerAscii(GetFileMd5(ManagerEnvironment::instance->dir_->path() + "/root/pkg"));
  }
  platform::settings::Updater Settings() {
    platform::settings::Updater s;
    s.host = "up.example:8443";
    s.list_override = dir_ / "list.json";
    // Nothing here makes this folder, so the machine's own DMI data plays no part.
    s.dmi_dir = dir_ / "no-dmi";
    return s;
  }
  // The extra text starts with its own comma, since it is joined before the closing brace. The
  // list address is a local port where no server is expected: when the override is missing or
  // refused, the check ends in kResultListUnreadable.
  std::string Params(const std::string& extra = "") {
    return "{\"appid\": \"a\", \"version\": \"1.0.0.5\", \"channel\": \"rc2\", \"configaddr\": "
           "\"http://127.0.0.1:1/none\", \"downloadpath\": \"" +
           (dir_ / "dl/") + "\"" + extra + "}";
  }
  // A list of one eligible entry for the package on the host.
  std::string OneEntryList(const std::string& md5) {
    return "[{\"version\": \"1.0.0.7\", \"appid\": \"a\", \"url\": \"" + host().Url("/pkg") +
           "\", \"md5\": \"" + md5 + "\"}]";
  }

  TempDir dir_;
};

TEST_F(UpdateManagerTest, ParseParamsTakesOnlyKeysOfTheirType) {
  CUpdateManager manager(Settings());
  // A key with the wrong type, a fraction or a number beyond 32 bits is ignored, and key names are
  // case-sensitive. The interval then stays 0 and is raised to 10, as is the 3 of the second case;
  // 30 is kept.
  struct Case {
    const char* extra;
    int32_t interval;
    int32_t delay;
    bool autocheck;
  } cases[] = {
      {"", 10, 0, false},
      {R"(, "checkinterval": 3)", 10, 0, false},
      {R"(, "checkinterval": 30, "autoCheckDelay": 2, "autocheck": true)", 30, 2, true},
      {R"(, "checkinterval": "30", "autoCheckDelay": "2")", 10, 0, false},
      {R"(, "checkinterval": 30.5)", 10, 0, false},
      {R"(, "checkinterval": 4294967296, "autoCheckDelay": -4294967296)", 10, 0, false},
      {R"(, "autocheck": 1, "autocheckdelay": 5)", 10, 0, false},
  };
  for (const Case& c : cases) {
    // Absent keys keep their earlier value, so every case needs a manager without history.
    CUpdateManager fresh(Settings());
    const std::string text =
        "{\"appid\": \"a\", \"version\": \"1.0.0.5\"" + std::string(c.extra) + "}";
    ASSERT_TRUE(fresh.ParseParams(text.c_str())) << text;
    const UpdateParams p = fresh.params();
    EXPECT_EQ(p.checkinterval, c.interval) << text;
    EXPECT_EQ(p.autoCheckDelay, c.delay) << text;
    EXPECT_EQ(p.autocheck, c.autocheck) << text;
    EXPECT_EQ(p.configaddr, "https://up.example:8443/pc-client-update/a.json");
    EXPECT_EQ(p.own_version[3], 5);
  }

  ASSERT_TRUE(manager.ParseParams(R"({"appid": "a", "version": "1.-2"})"));
  for (int part : manager.params().own_version) EXPECT_EQ(part, -1);

  // The first is no JSON, the next two are JSON but no object, and the rest lack an appid or
  // version or have it empty.
  for (const char* bad : {"{", "[1]", "\"a\"", R"({"appid": "a"})", R"({"version": "1"})",
                          R"({"appid": "", "version": "1"})"}) {
    CUpdateManager fresh(Settings());
    EXPECT_FALSE(fresh.ParseParams(bad)) << bad;
  }
  EXPECT_FALSE(manager.ParseParams(nullptr));
}

TEST_F(UpdateManagerTest, InitializeDefaultsTheDownloadFolder) {
  CUpdateManager manager(Settings());
  ASSERT_EQ(manager.Initialize(R"({"appid": "a", "version": "1.0.0.5"})", nullptr), kResultOk);
  const std::string folder = GetTempDir() + "a/";
  EXPECT_EQ(manager.params().downloadpath, folder);
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(manager.check_thread_running());

  CUpdateManager bad(Settings());
  EXPECT_EQ(bad.Initialize("{", nullptr), kResultBadParams);
  EXPECT_NE(MainLog().find("参数错误:{\r\n"), std::string::npos);
}

TEST_F(UpdateManagerTest, IncrementalPackageIsRefusedWithoutEvents) {
  CUpdateManager manager(Settings());
  EventLog events;
  ASSERT_EQ(manager.Initialize(Params().c_str(), events.Callback()), kResultOk);
  // Set by hand: IsEligible refuses every type but 0, so no list can select this entry.
  auto entry = std::make_shared<TUpdateInfo>();
  entry->type = kTypeIncremental;
  entry->url = host().Url("/pkg");
  entry->md5 = PackageMd5();
  entry->local_path = dir_ / "dl/x";
  manager.set_selected(entry);
  // The host is shared by all tests, so its requests are compared with the number before the call:
  // the refusal must come before the network is used.
  const size_t requests = host().Records().size();
  EXPECT_EQ(manager.DownloadUpdate(true), kResultIncremental);
  EXPECT_NE(MainLog().find("暂时不支持增量升级。\r\n"), std::string::npos);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(host().Records().size(), requests);
}

// A package that cannot take its final name is a failed download, never a success.
class UnmovableManager : public CUpdateManager {
 public:
  using CUpdateManager::CUpdateManager;

 protected:
  bool MovePackage(const std::string&, const std::string&) override { return false; }
};

TEST_F(UpdateManagerTest, FailedFinalMoveFailsTheDownload) {
  WriteFile(dir_ / "list.json", OneEntryList(PackageMd5()));
  UnmovableManager manager(Settings());
  EventLog events;
  ASSERT_EQ(manager.Initialize(Params().c_str(), events.Callback()), kResultOk);
  ASSERT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultOk);
  EXPECT_EQ(manager.DownloadUpdate(true), kResultDownloadFailed);
  const auto list = events.events();
  ASSERT_EQ(list.size(), 3u);  // two chunks below the total, then the final event
  // The final event repeats the last progress, below the total, with status 3, kStatusFailed.
  EXPECT_EQ(list.back().json, "{\"complete\":262144,\"status\":3,\"total\":300000}\n");
  EXPECT_EQ(manager.selected()->updateStatus, kStatusFailed);
  EXPECT_FALSE(FileExists(manager.selected()->local_path));
}

TEST_F(UpdateManagerTest, OnlyARealDigestNamesThePackage) {
  CUpdateManager manager(Settings());
  ASSERT_EQ(manager.Initialize(Params().c_str(), nullptr), kResultOk);
  const std::string upper = ToUpperAscii(PackageMd5());
  // A path, 31 digits, and 32 characters ending in a g: IsMd5Text refuses each, by length or by
  // digit. The list itself was read, so the answer is kResultNoUpdate.
  for (const std::string& md5 :
       {std::string("../../../../tmp/evil"), upper.substr(1), upper.substr(1) + "g"}) {
    WriteFile(dir_ / "list.json", OneEntryList(md5));
    EXPECT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultNoUpdate) << md5;
  }
  WriteFile(dir_ / "list.json", OneEntryList(upper));
  ASSERT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultOk);
  // An upper-case digest is accepted but names the file in lower case.
  EXPECT_EQ(manager.selected()->local_path, dir_ / ("dl/" + PackageMd5() + ".exe"));
}

// The package folder may be named without its closing slash; the package still goes inside it.
TEST_F(UpdateManagerTest, PackageGoesInsideAFolderNamedWithoutSlash) {
  WriteFile(dir_ / "list.json", OneEntryList(PackageMd5()));
  CUpdateManager manager(Settings());
  // Written out here because Params ends the folder with a slash.
  const std::string params =
      R"({"appid": "a", "version": "1.0.0.5", "downloadpath": ")" + (dir_ / "dl") + R"("})";
  ASSERT_EQ(manager.Initialize(params.c_str(), nullptr), kResultOk);
  ASSERT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultOk);
  EXPECT_EQ(manager.DownloadUpdate(false), kResultOk);
  EXPECT_EQ(manager.selected()->local_path, dir_ / ("dl/" + PackageMd5() + ".exe"));
  EXPECT_TRUE(FileExists(dir_ / ("dl/" + PackageMd5() + ".exe")));
  // Where plain joining of folder and file name would put it.
  EXPECT_FALSE(FileExists(dir_ / ("dl" + PackageMd5() + ".exe")));
}

// Whoever may write the override chooses the package.
TEST_F(UpdateManagerTest, OverrideListOnlyWhenSafe) {
  CUpdateManager manager(Settings());
  ASSERT_EQ(manager.Initialize(Params().c_str(), nullptr), kResultOk);
  const std::string list = OneEntryList(PackageMd5());
  WriteFile(dir_ / "list.json", list, 0600);
  EXPECT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultOk);

  // 0620 lets the group write, which the 022 mask catches. The refused override counts as absent,
  // and the configured address then gives no list.
  WriteFile(dir_ / "list.json", list, 0620);
  EXPECT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultListUnreadable);
  const std::string log = MainLog();
  EXPECT_NE(log.find("list override ignored: " + (dir_ / "list.json")), std::string::npos);
  EXPECT_NE(log.find("cfg read error!"), std::string::npos);

  WriteFile(dir_ / "real.json", list, 0600);
  unlink((dir_ / "list.json").c_str());
  // The target alone would be accepted; O_NOFOLLOW makes the open fail on the link.
  ASSERT_EQ(symlink((dir_ / "real.json").c_str(), (dir_ / "list.json").c_str()), 0);
  EXPECT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultListUnreadable);

  // Only root can give the file to an owner that is neither root nor the effective user. The link
  // is removed first, or the write would land in its target.
  if (geteuid() == 0) {
    unlink((dir_ / "list.json").c_str());
    WriteFile(dir_ / "list.json", list, 0600);
    ASSERT_EQ(chown((dir_ / "list.json").c_str(), 4242, 4242), 0);
    EXPECT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultListUnreadable);
  }
}

// The list comes from the network: a host may send far more than a list. Its start is no list,
// even where it parses.
TEST_F(UpdateManagerTest, ListFromTheHostIsBoundedInSize) {
  const std::string root = ManagerEnvironment::instance->dir_->path() + "/root/";
  const std::string list = OneEntryList(PackageMd5());
  struct Case {
    const char* name;
    size_t padding;  // blanks after the list, which still parses
    int result;
  };
  // No override is written, so the list is fetched. 1000 blanks stay below the limit of 1048576
  // bytes; 2097152 blanks exceed it, and FetchListText returns nothing although the text would
  // parse.
  for (const Case& c : {Case{"small.json", 1000, kResultOk},
                        Case{"huge.json", size_t{2} << 20, kResultListUnreadable}}) {
    WriteFile(root + c.name, list + std::string(c.padding, ' '));
    CUpdateManager manager(Settings());
    const std::string params = R"({"appid": "a", "version": "1.0.0.5", "configaddr": ")" +
                               host().Url("/") + c.name + R"(", "downloadpath": ")" +
                               (dir_ / "dl/") + R"("})";
    ASSERT_EQ(manager.Initialize(params.c_str(), nullptr), kResultOk);
    EXPECT_EQ(manager.CheckUpdate(nullptr, nullptr), c.result) << c.name;
  }
}

// Every check and download waits for the list under the manager lock: a host that sends a byte
// now and then must not hold them for ever.
TEST_F(UpdateManagerTest, ListFromTheHostIsBoundedInTime) {
  // 300000 bytes at 1 KiB a second: far above the low-speed bound, far beyond the time limit.
  CUpdateManager manager(Settings());
  // At 1024 bytes a second the 300000 bytes need about 293 seconds; the limit cuts that to 2, and
  // the 30 allowed below leave room for a slow machine.
  manager.set_list_time_limit_seconds(2);
  const std::string params = R"({"appid": "a", "version": "1.0.0.5", "configaddr": ")" +
                             host().Url("/pkg?rate=1024") + R"("})";
  ASSERT_EQ(manager.Initialize(params.c_str(), nullptr), kResultOk);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(manager.CheckUpdate(nullptr, nullptr), kResultListUnreadable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(UpdateManagerTest, CheckThreadRepeatsUntilAutocheckIsOff) {
  WriteFile(dir_ / "list.json", OneEntryList(PackageMd5()));
  CUpdateManager manager(Settings());
  // The interval of 10 minutes becomes 20 ms.
  manager.set_minute_ms(2);
  EventLog events;
  ASSERT_EQ(manager.Initialize(Params(R"(, "autocheck": true)").c_str(), events.Callback()),
            kResultOk);
  ASSERT_TRUE(events.WaitFor(2));
  const auto first = events.events().front();
  EXPECT_EQ(first.name, kEventNewVersion);
  EXPECT_NE(first.thread, std::this_thread::get_id());
  // Changes autocheck alone; the other parameters stay, so this check still finds the entry. The
  // thread sees the change after its current wait.
  EXPECT_EQ(manager.CheckUpdate(R"({"autocheck": false})", nullptr), kResultOk);
  // Waits up to 30 seconds. The log is declared after the manager and so destroyed before it,
  // which makes it necessary that the thread has ended by then.
  for (int i = 0; i < 3000 && manager.check_thread_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(manager.check_thread_running());
  const std::string log = MainLog();
  EXPECT_NE(log.find("check new version:1.0.0.7"), std::string::npos);
  EXPECT_NE(log.find("check in thread"), std::string::npos);
  EXPECT_NE(log.find("quit check!"), std::string::npos);
}

// The manager is destroyed at process exit; a thread waiting for its next check must not keep it.
TEST_F(UpdateManagerTest, DestroyingStopsAWaitingCheckThread) {
  WriteFile(dir_ / "list.json", "[]");
  auto manager = std::make_unique<CUpdateManager>(Settings());
  ASSERT_EQ(
      manager->Initialize(Params(R"(, "autocheck": true, "autoCheckDelay": 1)").c_str(), nullptr),
      kResultOk);
  EXPECT_TRUE(manager->check_thread_running());
  // The thread is in a delay of 60000 ms; without the wake the destructor would block in its join
  // until that is over.
  manager.reset();
}

}  // namespace
}  // namespace updater
