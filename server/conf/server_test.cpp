/*
 * Checks the cloud record from default settings through signing and fetching to the retrying
 * background task. No network is used: a scripted function takes the place of the HTTP getter,
 * returns prepared answers and keeps each request for the assertions. The tests first pin down the
 * default record and the signature, the latter against the openssl command, then what a fetch
 * stores, keeps or returns as a delay. The fetch tests also depend on the process-wide build and
 * device data, which their fixture sets before each test.
 */
#include "server/conf/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <vector>

#include "server/conf/conf.h"

namespace conf {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A different letter before each slot makes a swapped nonce, id or key change the signed text.
constexpr char kFormat[] = "n=%s;a=%s;k=%s;";

platform::settings::Cloud TestCloud() {
  platform::settings::Cloud c;
  c.scheme = "https";
  c.host = "cloud.test";
  c.port = 443;
  c.sign_format = kFormat;
  // The two applications differ in both id and key, so an assertion on the id tells which one
  // signed a request.
  c.release = {"RELEASEAPPID0001", "0123456789ABCDEF"};
  c.staging = {"STAGINGAPPID0002", "FEDCBA9876543210"};
  return c;
}

// What `openssl dgst -sha256` says of the text: an oracle outside our code.
std::string OpensslSha256(const std::string& text) {
  // The text sits in single quotes for the shell, so it must not contain one itself. printf '%s'
  // adds no newline, which would change the hash, and -r prints the digest first.
  const std::string cmd = "printf '%s' '" + text + "' | openssl dgst -sha256 -r";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char buf[128] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  // SHA-256 is 32 bytes, so its hex form is the first 64 characters; the file name that follows is
  // cut off.
  return std::string(buf, n).substr(0, 64);
}

TEST(ServerRecordTest, DefaultRecordComesFromTheSettings) {
  ServerRecord record;
  ASSERT_TRUE(record.Configure(TestCloud()).ok());
  const Server s = record.Get();
  EXPECT_EQ(s.Api(), "https://cloud.test:443/quorrelserver/api/v1");
  EXPECT_EQ(s.ApiV2(), "https://cloud.test:443/quorrelserver/api/v2");
  // The text is compared whole, so the order of the keys counts, the port must be a string, and an
  // application id or key in the output would fail the test.
  EXPECT_EQ(
      s.String(),
      R"({"is_staging":false,"channel":"release","api":{"auth":"https","host":"cloud.test",)"
      R"("port":"443","api":"/quorrelserver/api/"},"wakeup":{"host":"cloud.test","port":"5301"}})");
  EXPECT_FALSE(record.Prepared());
}

TEST(ServerRecordTest, SignIsTheSha256OfTheFilledFormatWithAFreshNonce) {
  ServerRecord record;
  ASSERT_TRUE(record.Configure(TestCloud()).ok());
  const Server s = record.Get();
  const utils::Values first = s.SignParams();
  const utils::Values second = s.SignParams();
  for (const utils::Values& v : {first, second}) {
    ASSERT_EQ(v.size(), 3u);
    EXPECT_THAT(v.at("appid"), ElementsAre("RELEASEAPPID0001"));
    const std::string nonce = v.at("nonce").at(0);
    ASSERT_EQ(nonce.size(), 6u);
    EXPECT_EQ(
        nonce.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
        std::string::npos);
    EXPECT_EQ(v.at("sign").at(0),
              OpensslSha256("n=" + nonce + ";a=RELEASEAPPID0001;k=0123456789ABCDEF;"));
  }
  // Six characters out of 62 give about 57 billion nonces, so two equal ones by chance are not a
  // practical concern.
  EXPECT_NE(first.at("nonce"), second.at("nonce"));
  EXPECT_NE(first.at("sign"), second.at("sign"));
}

TEST(ServerRecordTest, SignFormatNeedsExactlyThreeTextSlots) {
  struct Case {
    const char* format;
    bool ok;
    bool configures;  // an empty format stands for a cloud not configured yet
  };
  // The refused formats cover too few slots, too many, another conversion, a trailing "%", and an
  // escaped "%%" ahead of three good slots.
  const Case cases[] = {
      {"%s%s%s", true, true},        {"a%sb%sc%sd", true, true}, {"%s%s", false, false},
      {"%s%s%s%s", false, false},    {"%s%d%s%s", false, false}, {"%s%s%s%", false, false},
      {"100%%%s%s%s", false, false}, {"", false, true},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(FillSignFormat(c.format, "N", "I", "K", &out), c.ok) << c.format;
    platform::settings::Cloud cloud = TestCloud();
    cloud.sign_format = c.format;
    ServerRecord record;
    const model::Error e = record.Configure(cloud);
    EXPECT_EQ(e.ok(), c.configures) << c.format;
    if (!c.configures) {
      EXPECT_THAT(e.msg(), Not(HasSubstr(c.format))) << "the value stays out of errors";
    }
  }
  std::string out;
  ASSERT_TRUE(FillSignFormat("a%sb%sc%sd", "N", "I", "K", &out));
  EXPECT_EQ(out, "aNbIcKd");
}

// A cloud that answers from a script and remembers what it was asked.
class ScriptedCloud {
 public:
  struct Answer {
    model::Error error;
    long status = 200;
    std::string body;
  };
  explicit ScriptedCloud(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  // The function holds a plain pointer to this object, so the cloud has to outlive the record that
  // calls it. The tests therefore declare the cloud first.
  ServerRecord::HttpGetFunc Func() {
    return [this](const std::string& url, const std::optional<utils::Values>& values,
                  utils::HttpResponse* response) {
      std::lock_guard<std::mutex> lock(mutex_);
      urls_.push_back(url);
      // A request without values is stored as an empty set, which keeps both lists in step: index
      // i is the same request in each.
      values_.push_back(values.value_or(utils::Values{}));
      // Once the script runs out, its last answer repeats: with one answer, the first and second
      // calls both use index 0.
      const Answer& a = answers_.at(std::min(next_++, answers_.size() - 1));
      // A transport error leaves the response untouched, so the status and body beside it in a
      // script are not used.
      if (a.error) return a.error;
      *response = {a.status, a.body};
      return model::Error();
    };
  }
  std::vector<std::string> urls_;
  std::vector<utils::Values> values_;

 private:
  // Guards calls from the record's task thread. The tests read the lists without it, either after
  // fetching on their own thread or after the record's destructor has joined the task.
  std::mutex mutex_;
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

const char kStagingReply[] =
    R"({"result":true,"data":{"is_staging":true,"channel":"beta","api":{"auth":"https",)"
    R"("host":"stage.test","port":"8443","api":"/quorrelserver/api/"},)"
    R"("wakeup":{"host":"wake.test","port":"5302"}}})";
// Has no "wakeup" object, to show what a missing part of the reply becomes.
const char kReleaseReply[] =
    R"({"result":true,"data":{"is_staging":false,"channel":"release","api":{"auth":"https",)"
    R"("host":"cloud.test","port":"443","api":"/quorrelserver/api/"}}})";

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A staging reply changes the stored version, so it is set anew here; otherwise the outcome
    // would depend on the order of the tests.
    Build b;
    b.Version = "1.0.0.5";
    SetBuild(b);
    SetDevice({std::string(64, 'a'), ""});
  }
};

TEST_F(FetchTest, EachFailureHasItsRetryDelay) {
  struct Case {
    const char* name;
    ScriptedCloud::Answer answer;
    int delay;
    // Null where the message is not compared; such a case still has to return an error.
    const char* error;
  };
  // The delay tells the kinds of failure apart: 1 second when no answer came, 2 for a bad HTTP
  // status, 3 for a reply that cannot be used as a record, 10 when the cloud itself refuses.
  const Case cases[] = {
      {"transport", {model::Error::Plain("Connection refused"), 0, ""}, 1, "Connection refused"},
      {"status 503", {{}, 503, "busy"}, 2, "Http error: 503"},
      {"not JSON", {{}, 200, "<html>"}, 3, nullptr},
      {"data not a record", {{}, 200, R"({"result":true,"data":[]})"}, 3, nullptr},
      {"no data", {{}, 200, R"({"result":true})"}, 3, nullptr},
      {"port as a number", {{}, 200, R"({"result":true,"data":{"api":{"port":443}}})"}, 3, nullptr},
      {"refused", {{}, 200, R"({"result":false,"error":{"code":1,"msg":"x"}})"}, 10, "x"},
  };
  for (const Case& c : cases) {
    ScriptedCloud cloud({c.answer});
    ServerRecord record(cloud.Func());
    ASSERT_TRUE(record.Configure(TestCloud()).ok());
    const FetchResult r = record.FetchOnce();
    EXPECT_EQ(r.delay, seconds(c.delay)) << c.name;
    EXPECT_TRUE(r.error) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error.msg(), c.error) << c.name;
    }
    EXPECT_EQ(record.Get().APISrv.Host, "cloud.test") << c.name << ": the default stays";
  }
}

TEST_F(FetchTest, AStagingReplySwitchesKeysAndTagsTheVersionOnce) {
  ScriptedCloud cloud({{{}, 200, kStagingReply}});
  ServerRecord record(cloud.Func());
  ASSERT_TRUE(record.Configure(TestCloud()).ok());

  ASSERT_TRUE(record.FetchOnce().error.ok());
  ASSERT_EQ(cloud.urls_.size(), 1u);
  // The first request still goes to the default host, signed as the release application, because
  // the reply has not been stored when it is built.
  EXPECT_EQ(cloud.urls_[0], "https://cloud.test:443/quorrelserver/api/v2/device/server");
  const utils::Values& sent = cloud.values_[0];
  EXPECT_THAT(sent.at("appid"), ElementsAre("RELEASEAPPID0001"));
  EXPECT_THAT(sent.at("sn"), ElementsAre(std::string(64, 'a')));
  EXPECT_EQ(sent.at("nonce").at(0).size(), 6u);

  const Server s = record.Get();
  EXPECT_TRUE(s.IsStaging);
  EXPECT_EQ(s.AppID, "STAGINGAPPID0002");
  EXPECT_EQ(s.ApiV2(), "https://stage.test:8443/quorrelserver/api/v2");
  EXPECT_EQ(s.WakeupSrv.Port, "5302");
  EXPECT_EQ(GetBuild().Version, "1.0.0.5 beta");
  EXPECT_THAT(s.String(), Not(HasSubstr("STAGINGAPPID0002")));
  EXPECT_THAT(s.String(), Not(HasSubstr("FEDCBA9876543210")));

  // The next request is signed as the staging application.
  ASSERT_TRUE(record.FetchOnce().error.ok());
  EXPECT_THAT(cloud.values_[1].at("appid"), ElementsAre("STAGINGAPPID0002"));
  EXPECT_EQ(GetBuild().Version, "1.0.0.5 beta") << "tagged once";
}

TEST_F(FetchTest, AReleaseReplyKeepsTheVersionAndFillsMissingFieldsEmpty) {
  ScriptedCloud cloud({{{}, 200, kReleaseReply}});
  ServerRecord record(cloud.Func());
  ASSERT_TRUE(record.Configure(TestCloud()).ok());
  ASSERT_TRUE(record.FetchOnce().error.ok());
  const Server s = record.Get();
  EXPECT_EQ(s.AppID, "RELEASEAPPID0001");
  // The default had "cloud.test" here, so an empty host shows that the reply replaces the record
  // instead of being merged into it.
  EXPECT_EQ(s.WakeupSrv.Host, "");
  EXPECT_EQ(GetBuild().Version, "1.0.0.5");
}

TEST_F(FetchTest, TheTaskRetriesWithTheDelaysThenSetsTheFlagAndCallsBack) {
  ScriptedCloud cloud({{{}, 503, ""},
                       {{}, 200, "not json"},
                       {{}, 200, R"({"result":false,"error":{"code":1,"msg":"x"}})"},
                       {model::Error::Plain("reset"), 0, ""},
                       {{}, 200, kReleaseReply}});
  std::vector<seconds> slept;
  std::promise<bool> called;
  {
    // This sleep only notes the delay, which spares the test the 16 seconds that the four waits
    // add up to.
    ServerRecord record(cloud.Func(), [&slept](seconds d) { slept.push_back(d); });
    ASSERT_TRUE(record.Configure(TestCloud()).ok());
    record.Start([&called](bool ok) { called.set_value(ok); });
    record.Start(nullptr);  // a second start does nothing
    auto done = called.get_future();
    ASSERT_EQ(done.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get());
    // The flag is set before the callback runs, so it must already be visible here.
    EXPECT_TRUE(record.Prepared());
  }
  // Read after the block has ended: the destructor has joined the task, so nothing appends to the
  // list any more. Each delay matches the failure at the same place in the script.
  EXPECT_THAT(slept, ElementsAre(seconds(2), seconds(3), seconds(10), seconds(1)));
  EXPECT_EQ(cloud.urls_.size(), 5u);
}

TEST_F(FetchTest, DestroyingTheRecordEndsAWaitingTask) {
  ScriptedCloud cloud({{model::Error::Plain("down"), 0, ""}});
  ServerRecord record(cloud.Func());
  ASSERT_TRUE(record.Configure(TestCloud()).ok());
  // With the default sleep and an answer that fails every time, the task keeps retrying until the
  // destructor stops it.
  record.Start(nullptr);
  // The destructor must not wait out the retry delays.
}

}  // namespace
}  // namespace conf
