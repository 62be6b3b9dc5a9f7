// Requests against the stand-in update host (testing/cloud/update_host.py), over loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "updater/lib_settings.h"
#include "updater/log.h"
#include "updater/test_support.h"
#include "updater/utils.h"
#include "updater/web_request.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::UpdateHost;
using testing::WriteFile;

// 300000 bytes make two full chunks of 131072 bytes and a rest of 37856, so a download of this
// file also exercises a short last chunk.
constexpr size_t kSmall = 300000;
// Exactly eight chunks of 131072 bytes, so the last chunk ends right on the total.
constexpr size_t kMiB = 1 << 20;

// One host, one settings file and one log folder for the whole test program.
class HostEnvironment : public ::testing::Environment {
 public:
  // The order matters: the files are in place before the host starts, and both environment
  // variables are set before the log path and the settings are first asked for here.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    const TempDir& d = *dir_;
    mkdir((d / "root").c_str(), 0700);
    mkdir((d / "cache").c_str(), 0700);
    WriteFile(d / "root/f", testing::PatternBytes(kSmall, 1));
    WriteFile(d / "root/mib", testing::PatternBytes(kMiB, 2));
    WriteFile(d / "root/big", testing::PatternBytes(4 * kMiB, 3));
    // Sessions start out with libcurl's environment proxies, so a proxy set in the caller's shell
    // would otherwise carry these loopback requests.
    testing::ClearProxyEnvironment();
    host_ = testing::StartUpdateHost(UPDATE_HOST_PY, d);
    ASSERT_TRUE(host_) << "the update host did not start";
    settings_ = WriteSettingsFile("settings.json", host_->ca_file(), d / "no-config.ini");
    setenv("BREVANE_SETTINGS", settings_.c_str(), 1);
    setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
    SetLogLevel(DefaultLogPath(), 5);
    // Confirms that the settings file written above is the one in effect. Without this check a
    // wrong file would only show up later as odd TLS failures.
    ASSERT_EQ(LibSettings().ca_file, host_->ca_file());
  }
  // The host goes first because it was started on the folder that dir_ holds.
  void TearDown() override {
    host_.reset();
    dir_.reset();
  }

  // The paths go into the JSON text unescaped, so they must not contain quotes or backslashes. The
  // file lands in the shared folder, so each caller needs a name of its own or it overwrites
  // another's settings.
  std::string WriteSettingsFile(const std::string& name, const std::string& ca_file,
                                const std::string& debug_config) const {
    return testing::WriteSettings(dir_->path(), name,
                                  "{\"registry_root\": \"" + (*dir_ / "registry") +
                                      "\", \"updater\": {\"ca_file\": \"" + ca_file +
                                      "\", \"debug_config\": \"" + debug_config + "\"}}");
  }

  // Lets the fixture reach the host and the folder. Both members are filled in SetUp, so they are
  // usable only while tests run.
  static HostEnvironment* instance;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<UpdateHost> host_;
  std::string settings_;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here may delete it.
HostEnvironment* HostEnvironment::instance =
    static_cast<HostEnvironment*>(::testing::AddGlobalTestEnvironment(new HostEnvironment));

// Each test gets a new dir_ for its own files, while the host and the folder it serves are shared.
// Nothing here resets the host's records between tests, so a test looks at the last record or
// compares counts taken before and after.
class UpdaterRequestTest : public ::testing::Test {
 protected:
  UpdateHost& host() { return *HostEnvironment::instance->host_; }
  const TempDir& shared() { return *HostEnvironment::instance->dir_; }
  // Reads the expected bytes from the folder the host was given, so a test compares a download
  // with the served file itself.
  std::string Source(const char* name) {
    return ReadFile(shared() / ("root/" + std::string(name)));
  }
  size_t RecordCount() { return host().Records().size(); }
  std::string LastHead() {
    auto records = host().Records();
    return records.empty() ? "" : records.back().head;
  }

  using Progress = std::vector<std::pair<int64_t, int64_t>>;
  struct Fetched {
    bool ok = false;
    int status = 0;
    Progress progress;
  };
  // A download of `path` on the host into `file`, with its progress reports.
  Fetched Fetch(const std::string& path, const std::string& file, bool resume) {
    Fetched f;
    auto request = CreateWebRequest(kHttpGet, host().Url(path));
    // The callback writes into the local f, so it must not run after Fetch returns. That holds
    // because the download ends before its result is stored.
    request->SetProgressCallback(
        [&f](int64_t done, int64_t total) { f.progress.emplace_back(done, total); });
    f.ok = request->DownloadToFile(file, resume);
    f.status = request->status_code();
    return f;
  }

  // Puts the child program in front of the arguments and fills in the two variables a case did not
  // set itself. By default the child shares the settings of this process but keeps its cache in
  // the test's own folder, apart from the main log.
  testing::ProcessResult RunChild(std::vector<std::string> args,
                                  std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), UPDATER_CHILD);
    if (env.count("BREVANE_SETTINGS") == 0)
      env["BREVANE_SETTINGS"] = HostEnvironment::instance->settings_;
    if (env.count("XDG_CACHE_HOME") == 0) env["XDG_CACHE_HOME"] = dir_.path();
    return testing::RunProcess(args, env);
  }

  TempDir dir_;
};

// Each header line of a request head.
std::vector<std::string> HeadLines(const std::string& head) {
  std::vector<std::string> lines;
  SplitText(head, "\r\n", &lines);
  return lines;
}

// Compares whole lines exactly, so spacing and letter case count: "Range:bytes=0-" does not match
// "Range: bytes=0-".
bool HasLine(const std::string& head, const std::string& line) {
  for (const std::string& l : HeadLines(head)) {
    if (l == line) return true;
  }
  return false;
}

// Covers a plain address with a port, a scheme in capitals, and addresses that must be refused
// before anything is sent.
TEST_F(UpdaterRequestTest, AddressForms) {
  std::string body;
  int status = 0;
  const std::string port = std::to_string(host().http_port());
  EXPECT_TRUE(
      HttpRequestString(kHttpGet, "127.0.0.1:" + port + "/f", "text/plain", "", &body, &status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, Source("f"));
  EXPECT_EQ(host().Records().back().listener, "http");

  const std::string secure = "HTTPS://127.0.0.1:" + std::to_string(host().https_port()) + "/f";
  // Cleared so that the next comparison cannot pass on bytes left by the first request.
  body.clear();
  EXPECT_TRUE(HttpRequestString(kHttpGet, secure, "text/plain", "", &body, &status));
  EXPECT_EQ(body, Source("f"));
  EXPECT_EQ(host().Records().back().listener, "https");

  // Taken after the two good requests, so an equal count at the end shows that no refused address
  // reached the host.
  const size_t before = RecordCount();
  for (const std::string& bad : {std::string(""), "ftp://127.0.0.1:" + port + "/f",
                                 "http://127.0.0.1@evil:" + port + "/f"}) {
    // The good requests left 200 here. Starting from 0 shows that a refused address does not come
    // back with a status.
    status = 0;
    EXPECT_FALSE(HttpRequestString(kHttpGet, bad, "text/plain", "", &body, &status)) << bad;
    EXPECT_EQ(status, 0) << bad;
    auto request = CreateWebRequest(kHttpGet, bad);
    EXPECT_FALSE(request->DownloadToFile(dir_ / "bad", false)) << bad;
    EXPECT_FALSE(FileExists(dir_ / "bad")) << bad;
  }
  EXPECT_EQ(RecordCount(), before);
}

// The limit counts requests, the first one included. Four redirects and the final answer make five
// and succeed; with five redirects the fifth request ends on a 301, which is then reported as the
// status. A 307 is not followed and comes back as it is.
TEST_F(UpdaterRequestTest, FollowsOnlyThreeKindsOfRedirectFiveTimesAtMost) {
  struct Case {
    const char* query;
    bool ok;
    int status;
  } cases[] = {
      {"?redirect=301,302,303,302", true, 200},
      {"?redirect=301,302,303,302,301", false, 301},
      {"?redirect=302&hostless=1", false, 400},
      {"?redirect=307", false, 307},
  };
  for (const Case& c : cases) {
    auto request = CreateWebRequest(kHttpGet, host().Url(std::string("/f") + c.query));
    EXPECT_EQ(request->Send(), c.ok) << c.query;
    EXPECT_EQ(request->status_code(), c.status) << c.query;
    if (c.ok) {
      EXPECT_EQ(request->GetResponseBody(), Source("f"));
    }
  }
  // The log is matched byte for byte, with its full-width commas and colons and its line ends, so
  // a change to the message text must be made here too.
  const std::string main_log = ReadFile(shared() / "cache/update.updater_request_test.normal.log");
  EXPECT_NE(main_log.find("http request failed，address:" + host().Url("/f?redirect=307") +
                          ",code：307, error:0\r\n"),
            std::string::npos);
  EXPECT_NE(main_log.find("http request failled，address:" +
                          host().Url("/f?redirect=302&hostless=1") + ",code：400 error:-4\r\n"),
            std::string::npos);

  // The same broken redirect through the download path must leave no file behind and report the
  // connect error, although the host did answer the first request.
  auto hostless = CreateWebRequest(kHttpGet, host().Url("/f?redirect=302&hostless=1"));
  EXPECT_FALSE(hostless->DownloadToFile(dir_ / "hostless", false));
  EXPECT_FALSE(FileExists(dir_ / "hostless"));
  EXPECT_EQ(hostless->last_error(), kErrorConnect);
}

// A redirect's body is dropped unread, but it is still read: one that does not end would hold
// the download for ever without writing a byte.
TEST_F(UpdaterRequestTest, RedirectBodyIsBounded) {
  struct Case {
    const char* query;
    bool ok;
  } cases[] = {
      {"?redirect=302,301&redirectbody=1000", true},
      {"?redirect=302&redirectbody=300000000&nolength=1", false},
  };
  for (const Case& c : cases) {
    // Both cases use one file name, so the file is deleted at the end of each pass. Otherwise the
    // good file of the first case would still be there when the second checks that none exists.
    const std::string file = dir_ / "redirected";
    const Fetched f = Fetch(std::string("/mib") + c.query, file, false);
    EXPECT_EQ(f.ok, c.ok) << c.query;
    if (c.ok) {
      // An exact match also shows that the 1000 bytes sent with each redirect did not get into the
      // file.
      EXPECT_EQ(ReadFile(file), Source("mib")) << c.query;
    } else {
      EXPECT_FALSE(FileExists(file)) << c.query;
    }
    ForceDeleteFile(file);
  }
}

TEST_F(UpdaterRequestTest, FreshDownloadSendsTheHeadersAsWritten) {
  auto request = CreateWebRequest(kHttpGet, host().Url("/f"));
  // The folders sub and dir do not exist yet, so the download has to create them.
  ASSERT_TRUE(request->DownloadToFile(dir_ / "sub/dir/f", false));
  EXPECT_EQ(ReadFile(dir_ / "sub/dir/f"), Source("f"));
  const std::string head = LastHead();
  EXPECT_TRUE(head.starts_with("GET /f HTTP/1.1\r\n")) << head;
  // The Host line carries no port although the host listens on one of its own, and a fresh
  // download still asks for a range, from byte 0.
  for (const char* line : {"Range:bytes=0-", "Accept: */*", "Host: 127.0.0.1",
                           "User-Agent: PC-WIN7", "Content-Type: application/oct-stream"}) {
    EXPECT_TRUE(HasLine(head, line)) << line << " missing in\n" << head;
  }
  // Six lines are the request line and the five headers above, so a header added by libcurl itself
  // would make seven.
  EXPECT_EQ(HeadLines(head).size(), 6u) << "libcurl added a header:\n" << head;
}

TEST_F(UpdaterRequestTest, ResumesFromThePartialFile) {
  const std::string source = Source("f");
  // Half is 150000, so the request must ask for "bytes=150000-" and the answer brings the other
  // 150000 bytes.
  const size_t half = source.size() / 2;
  WriteFile(dir_ / "f.part", source.substr(0, half));
  const Fetched f = Fetch("/f", dir_ / "f.part", true);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.status, 206);
  EXPECT_TRUE(HasLine(LastHead(), "Range:bytes=" + std::to_string(half) + "-"));
  EXPECT_EQ(GetFileMd5(dir_ / "f.part"), GetFileMd5(shared() / "root/f"));
  ASSERT_FALSE(f.progress.empty());
  // Progress counts the bytes already on disk: after the first chunk it is 150000 + 131072 =
  // 281072 of 300000. The total is the size of the whole file, not of the part that was asked for.
  EXPECT_EQ(f.progress[0], (std::pair<int64_t, int64_t>(half + 131072, kSmall)));
}

// The part is already complete, so the range starts at byte 300000, one past the last byte, and
// the host answers 416. The call fails, but the finished file must survive unchanged.
TEST_F(UpdaterRequestTest, RangeAtTheEndIsNotSatisfiable) {
  const std::string source = Source("f");
  WriteFile(dir_ / "f.part", source);
  auto request = CreateWebRequest(kHttpGet, host().Url("/f"));
  EXPECT_FALSE(request->DownloadToFile(dir_ / "f.part", true));
  EXPECT_EQ(request->status_code(), 416);
  EXPECT_EQ(ReadFile(dir_ / "f.part"), source);
}

// A server that ignores Range sends the whole file with 200: the file starts again instead of
// growing by a second copy.
TEST_F(UpdaterRequestTest, WholeAnswerToARangeRestartsTheFile) {
  const std::string source = Source("f");
  WriteFile(dir_ / "f.part", source.substr(0, 1000));
  const Fetched f = Fetch("/f?norange=1", dir_ / "f.part", true);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(ReadFile(dir_ / "f.part"), source);
  ASSERT_FALSE(f.progress.empty());
  // The first report is 131072 and not 1000 + 131072, so the count starts again together with the
  // file.
  EXPECT_EQ(f.progress[0], (std::pair<int64_t, int64_t>(131072, kSmall)));
}

TEST_F(UpdaterRequestTest, FreshDownloadDropsOldBytes) {
  // The old file is 5000 bytes longer than the new one. If it were overwritten without being cut,
  // a tail of old bytes would remain.
  WriteFile(dir_ / "f", std::string(kSmall + 5000, 'o'));
  auto request = CreateWebRequest(kHttpGet, host().Url("/f"));
  ASSERT_TRUE(request->DownloadToFile(dir_ / "f", false));
  EXPECT_EQ(ReadFile(dir_ / "f"), Source("f"));
}

// A report comes after a full chunk only while the count is below the total. For 1 MiB that gives
// seven, from 131072 to 917504; the eighth chunk reaches 1048576 and is not reported.
TEST_F(UpdaterRequestTest, ProgressPerChunkWhileBelowTheTotal) {
  const Fetched known = Fetch("/mib", dir_ / "mib", false);
  ASSERT_TRUE(known.ok);
  Progress expected;
  for (int64_t k = 1; k <= 7; ++k) expected.emplace_back(131072 * k, kMiB);
  EXPECT_EQ(known.progress, expected);

  // Without a Content-Length there is no total to compare with, so no progress is reported, yet
  // the file must be complete.
  const Fetched unknown = Fetch("/mib?nolength=1", dir_ / "mib2", false);
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(ReadFile(dir_ / "mib2"), Source("mib"));
  EXPECT_TRUE(unknown.progress.empty());
}

// What happens to the file after a failure depends on the resume flag: a fresh download removes
// it, a resumed one keeps what it has.
TEST_F(UpdaterRequestTest, BrokenAnswerDeletesAFreshFileAndKeepsAResumedOne) {
  auto fresh = CreateWebRequest(kHttpGet, host().Url("/f?drop=100000"));
  EXPECT_FALSE(fresh->DownloadToFile(dir_ / "fresh", false));
  EXPECT_FALSE(FileExists(dir_ / "fresh"));

  // The bytes that did come stay for the next attempt, the last short chunk included.
  WriteFile(dir_ / "resumed", "");
  auto resumed = CreateWebRequest(kHttpGet, host().Url("/f?drop=200000"));
  EXPECT_FALSE(resumed->DownloadToFile(dir_ / "resumed", true));
  // 200000 bytes are one full chunk of 131072 and 68928 more. The file can only match if that
  // unfinished chunk was written after the connection broke.
  EXPECT_EQ(ReadFile(dir_ / "resumed"), Source("f").substr(0, 200000));

  // A complete answer with an error status is a failure too, and its body must not be left behind
  // as the file.
  auto missing = CreateWebRequest(kHttpGet, host().Url("/nothing"));
  EXPECT_FALSE(missing->DownloadToFile(dir_ / "missing", false));
  EXPECT_EQ(missing->status_code(), 404);
  EXPECT_FALSE(FileExists(dir_ / "missing"));
}

// A download bounded to fewer bytes than come stops and leaves no file, also one that would be
// resumed; a part already past the bound starts again.
TEST_F(UpdaterRequestTest, SizeBoundStopsTheDownloadAndDropsTheFile) {
  struct Case {
    const char* path;
    int64_t limit;
    std::string before;  // the part's bytes before, resumed when not empty
    bool ok;
  };
  const std::string mib = Source("mib");
  // The bound is inclusive: 1048576 bytes pass under a limit of 1048576 and fail under 1048575.
  // The cases differ in where the excess is noticed, in the headers or only while writing.
  const Case cases[] = {
      {"/mib", kMiB - 1, "", false},             // announced by Content-Length
      {"/mib?nolength=1", kMiB - 1, "", false},  // found while writing
      {"/mib?nolength=1&norange=1", 300000, mib.substr(0, 1000), false},
      {"/mib", kMiB - 1, mib.substr(0, 1000), false},    // announced by Content-Range
      {"/mib", kMiB, std::string(kMiB + 1, 'x'), true},  // too long a part: from the start
      {"/mib?nolength=1", kMiB, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit) + " part " +
                 std::to_string(c.before.size()));
    const std::string file = dir_ / "bounded";
    const bool resume = !c.before.empty();
    if (resume) WriteFile(file, c.before);
    auto request = CreateWebRequest(kHttpGet, host().Url(c.path));
    // The limit has to be set before the download starts, as it is checked against the headers and
    // during writing.
    request->SetSizeLimit(c.limit);
    EXPECT_EQ(request->DownloadToFile(file, resume), c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadFile(file), mib);
    } else {
      EXPECT_FALSE(FileExists(file));
    }
    ForceDeleteFile(file);
  }
}

// Cancel returns false while the download is still running and true once it has ended. The 300 ms
// let the transfer get under way, and the throttled 4 MiB file keeps it from finishing first.
TEST_F(UpdaterRequestTest, CancelFromAnotherThread) {
  auto request = CreateWebRequest(kHttpGet, host().Url("/big?rate=65536"));
  // The request is captured by value, so the thread holds its own handle to it.
  std::thread canceller([request] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(request->Cancel());
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request->DownloadToFile(dir_ / "big", false));
  // Shows that the cancel broke off the running transfer instead of waiting for it to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Joined before the second Cancel, so the two calls cannot overlap.
  canceller.join();
  EXPECT_TRUE(request->Cancel());
  EXPECT_FALSE(FileExists(dir_ / "big"));
}

// A cancel before the start is remembered: both ways of running the request fail afterwards and
// the host sees no new record.
TEST_F(UpdaterRequestTest, CancelledBeforeStartNeverConnects) {
  const size_t before = RecordCount();
  auto request = CreateWebRequest(kHttpGet, host().Url("/f"));
  EXPECT_FALSE(request->Cancel());
  EXPECT_FALSE(request->Send());
  EXPECT_FALSE(request->Execute());
  EXPECT_EQ(RecordCount(), before);
}

TEST_F(UpdaterRequestTest, PostSendsTheFormWithItsLength) {
  auto request = CreateWebRequest(kHttpPost, host().Url("/post"));
  request->AddParam("name", "a b");
  request->AddNumberParam("n", 7);
  ASSERT_TRUE(request->Send());
  EXPECT_EQ(request->GetResponseBody(), "posted");
  const auto record = host().Records().back();
  // The space becomes %20 and the length is counted after encoding: "name=a%20b" is 10 bytes, "&"
  // is 1 and "n=7" is 3, which makes 14.
  EXPECT_EQ(record.body, "name=a%20b&n=7");
  EXPECT_TRUE(HasLine(record.head, "Content-Length: 14"));
  EXPECT_TRUE(record.head.starts_with("POST /post HTTP/1.1\r\n"));
}

// Cases that need a process of their own.

TEST_F(UpdaterRequestTest, HttpsWithoutTheTestCaFails) {
  const std::string settings =
      HostEnvironment::instance->WriteSettingsFile("no-ca.json", "", dir_ / "none.ini");
  const auto run = RunChild({"get", host().SecureUrl("/f")}, {{"BREVANE_SETTINGS", settings}});
  // The same child command exits with 0 when its fetch works, so 1 stands for a refused download
  // and not for a crash.
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
}

// Needs a child because a successful fallback changes the default for the whole process, which
// would affect the tests that follow.
TEST_F(UpdaterRequestTest, ProxyFailureFallsBackToDirectOnce) {
  const auto proxies = [&] {
    size_t n = 0;
    // The comparison counts as 1 or 0, so n is the number of requests that reached the proxy
    // listener.
    for (const auto& r : host().Records()) n += r.listener == "proxy";
    return n;
  };
  const size_t before = proxies();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(host().proxy_port());
  const auto run = RunChild({"twice", host().Url("/f")}, {{"http_proxy", proxy}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "status=200\nstatus=200\n");
  // The first request tries the proxy, fails there and succeeds directly. The second then starts
  // directly, so the proxy sees one request and not two.
  EXPECT_EQ(proxies() - before, 1u) << "the second request should go direct at once";
}

TEST_F(UpdaterRequestTest, FailedWriteFailsTheDownload) {
  const auto run = RunChild({"fsize", host().Url("/mib"), dir_ / "limited"});
  // The child exits with 0 even though the download fails; the outcome is in its output, where
  // both the result and the file check must be 0.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "result=0 exists=0\n");
}

// Looks at what happens after the request, when the process tears down its static objects. The two
// searches find reports only in a build with sanitizers; otherwise the exit code is the whole
// check.
TEST_F(UpdaterRequestTest, ProgramThatMadeARequestExitsCleanly) {
  const auto run = RunChild({"get", host().Url("/f")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
}

// Only the exact value 1 turns the trace on: 0, the word true and an absent file all leave it off.
// The traced case then checks the layout and what is masked or left out.
TEST_F(UpdaterRequestTest, TraceOnlyWithLoghttpOne) {
  const std::string post_url = host().Url("/post%41");
  const std::string get_url = host().Url("/f?type=image");
  struct Case {
    const char* ini;
    bool traced;
  } cases[] = {{"[config]\nloghttp=1\n", true},
               {"[config]\nloghttp=0\n", false},
               {"[config]\nloghttp=true\n", false},
               {nullptr, false}};
  int index = 0;
  for (const Case& c : cases) {
    // A new cache folder for each case, so the trace file of the first case cannot be taken for
    // one written by a later case.
    TempDir cache;
    const std::string ini = dir_ / ("config" + std::to_string(index) + ".ini");
    if (c.ini != nullptr) WriteFile(ini, c.ini);
    // The index goes up only here, after the ini name was built from it, so the ini and the
    // settings of a case share one number.
    const std::string settings = HostEnvironment::instance->WriteSettingsFile(
        "trace" + std::to_string(index++) + ".json", host().ca_file(), ini);
    const auto run = RunChild({"trace", post_url, get_url, host().Url("/f")},
                              {{"BREVANE_SETTINGS", settings}, {"XDG_CACHE_HOME", cache.path()}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string trace_path = cache / "update.updater_child.http.log";
    ASSERT_EQ(FileExists(trace_path), c.traced) << (c.ini ? c.ini : "no file");
    if (!c.traced) continue;
    const std::string trace = ReadFile(trace_path);
    // The trace shows each percent sign of the address doubled, so "/post%41" is searched for as
    // "/post%%41".
    const std::string doubled =
        "http://127.0.0.1:" + std::to_string(host().http_port()) + "/post%%41";
    // The trace file begins with the UTF-8 byte order mark.
    EXPECT_TRUE(trace.starts_with("\xEF\xBB\xBF"));
    EXPECT_NE(trace.find("\r\n" + doubled + " POST\r\n\r\npassword=******&n=1\r\n\r\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\r\nResponse:" + doubled + "\r\nHTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(trace.find("\r\nposted\r\n"), std::string::npos);
    EXPECT_NE(trace.find("\r\n" + get_url + " GET\r\n\r\n\r\n\r\n"), std::string::npos);
    EXPECT_NE(trace.find("Content-Type: image/png\r\n"), std::string::npos);
    // An image answer keeps its headers in the trace, but this note replaces its body.
    EXPECT_NE(trace.find("\r\nnot log image type content!\r\n"), std::string::npos);
    EXPECT_EQ(trace.find("password=x"), std::string::npos);
    // The third address serves the same bytes without the image type, so there the body is written
    // to the trace.
    EXPECT_NE(trace.find(Source("f").substr(0, 64)), std::string::npos) << "binary body";
  }
}

}  // namespace
}  // namespace updater
