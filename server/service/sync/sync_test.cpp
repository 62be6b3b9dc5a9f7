/*
 * Drives Activation against a fixture that plays the cloud, the configuration, the clock and the
 * m2m starter through ActivationDeps. The lambdas from Deps work on the fixture's members:
 * replies_ feeds post and not_ready_ counts down the prepared poll, while urls_, forms_, sleeps_
 * and running_ record what the code did. Tests set the inputs, run one request or the whole loop,
 * then compare the records and the log. The last test swaps in the real wait and runs the task on
 * its own thread.
 */
#include "server/service/sync/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/lib/logger/logger.h"

namespace service::sync {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One scripted answer to post. With error set, the fake reports status 0 and returns the error, as
// if no response had arrived.
struct Reply {
  model::Error error;  // the request itself failed
  long status = 200;
  std::string body;
};

Reply Ok(std::string body) { return {{}, 200, std::move(body)}; }

// An activation whose cloud, clock and m2m are this fixture.
class ActivationTest : public ::testing::Test {
 protected:
  ActivationTest() {
    server_.AppID = "APP";
    server_.AppKey = "KEY";
    server_.SignFormat = "%s-%s-%s";
    server_.APISrv = {"https", "cloud.example", "443", "/quorrelserver/api/"};
    build_ = {"Varnek", "VarnekPC", "VKC-STD", "1.0.0.5", 1000005, "2021-01-29"};
    // The process id keeps test processes that run at the same time out of each other's folder.
    log_dir_ = std::filesystem::temp_directory_path() / ("sync_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(log_dir_);
    logger::LoggerConf conf;
    conf.Filename = (log_dir_ / "brevane.log").string();
    logger::Init(false, "[brevane]", "d", conf);
  }
  ~ActivationTest() override {
    // Setting up the logger again with an empty conf comes before remove_all, so it no longer
    // targets a file in the folder being deleted.
    logger::Init(true, "[brevane]", "e", {});
    std::filesystem::remove_all(log_dir_);
  }

  // The lambdas capture the fixture, so a later change to build_ or lanip_ reaches an Activation
  // that already exists.
  ActivationDeps Deps() {
    ActivationDeps d;
    d.prepared = [this] {
      // Answers false not_ready_ times and true from then on.
      if (not_ready_ == 0) return true;
      --not_ready_;
      return false;
    };
    d.server = [this] { return server_; };
    d.build = [this] { return build_; };
    d.device = [] { return conf::Device{"ab12", ""}; };
    d.mac = [] { return std::string("aa:bb:cc:dd:ee:ff"); };
    d.lanip = [this](std::string* ip) {
      if (!lanip_) return model::Error::Plain("Get lan ip failure");
      *ip = "192.168.1.7";
      return model::Error();
    };
    d.post = [this](const std::string& url, const utils::Values& form, utils::HttpResponse* r) {
      urls_.push_back(url);
      forms_.push_back(form);
      // Once the script is used up the cloud accepts without a session, so a plain success needs
      // no script and the retry loop comes to an end.
      Reply reply = replies_.empty() ? Ok(R"({"result":true,"data":{}})") : replies_.front();
      if (!replies_.empty()) replies_.pop_front();
      r->status = reply.error ? 0 : reply.status;
      r->body = reply.body;
      return reply.error;
    };
    d.running = [this](const std::string& sid, const std::string& domain) {
      running_.push_back(sid + "/" + domain);
    };
    d.sleep = [this](seconds s) {
      sleeps_.push_back(s.count());
      // True means the task was not asked to end, so Run goes on at once without waiting.
      return true;
    };
    return d;
  }

  std::string Log() {
    logger::Flush();
    std::ifstream in(log_dir_ / "brevane.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::string One(const utils::Values& form, const std::string& key) {
    auto it = form.find(key);
    return it == form.end() || it->second.size() != 1 ? "<none>" : it->second[0];
  }

  conf::Server server_;
  conf::Build build_;
  bool lanip_ = true;
  int not_ready_ = 0;
  std::deque<Reply> replies_;
  std::vector<std::string> urls_;
  std::vector<utils::Values> forms_;
  std::vector<std::string> running_;
  std::vector<long> sleeps_;
  std::filesystem::path log_dir_;
};

TEST_F(ActivationTest, FormCarriesTheDeviceAndTheBuild) {
  Activation a(Deps());
  ASSERT_TRUE(a.activeDeviceToServer().ok());
  ASSERT_EQ(forms_.size(), 1u);
  EXPECT_EQ(urls_[0], "https://cloud.example:443/quorrelserver/api/v1/device/active");
  const utils::Values& f = forms_[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : f) keys.push_back(k);
  // Comparing the whole key list catches an extra field as well as a missing one.
  EXPECT_THAT(keys, ElementsAre("appid", "brand", "build", "lanip", "mac", "model", "nonce",
                                "product", "sign", "sn", "verno", "version"));
  const std::pair<const char*, const char*> want[] = {
      {"appid", "APP"},         {"sn", "ab12"},          {"mac", "aa:bb:cc:dd:ee:ff"},
      {"brand", "Varnek"},      {"product", "VarnekPC"}, {"model", "VKC-STD"},
      {"version", "1.0.0.5"},   {"verno", "1000005"},    {"build", "2021-01-29"},
      {"lanip", "192.168.1.7"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(One(f, k), v) << k;
  // Recomputed from the nonce that was sent: the three slots of SignFormat take the nonce, AppID
  // and AppKey, and the result is hashed.
  EXPECT_EQ(One(f, "sign"), utils::Sha256(One(f, "nonce") + "-APP-KEY"));
}

TEST_F(ActivationTest, StagingAndNoLanAddress) {
  server_.IsStaging = true;
  lanip_ = false;
  Activation a(Deps());
  ASSERT_TRUE(a.activeDeviceToServer().ok());
  build_.Version = "1.0.0.5 beta";  // start-up marked it already
  ASSERT_TRUE(a.activeDeviceToServer().ok());
  EXPECT_EQ(One(forms_[0], "version"), "1.0.0.5 beta");
  EXPECT_EQ(One(forms_[1], "version"), "1.0.0.5 beta");
  EXPECT_EQ(forms_[0].count("lanip"), 0u);
}

TEST_F(ActivationTest, RepliesAndWhatTheyGive) {
  const struct {
    const char* what;
    Reply reply;
    const char* error;  // "" = success
    const char* running;
  } cases[] = {
      {"session", Ok(R"({"result":true,"data":{"sn":"x","m2m":{"sid":"S1","domain":"d1"}}})"), "",
       "S1/d1"},
      {"empty session", Ok(R"({"result":true,"data":{"sn":"x","m2m":{"sid":"","domain":""}}})"), "",
       ""},
      {"no m2m", Ok(R"({"result":true,"data":{"sn":"x"}})"), "", ""},
      {"refused", Ok(R"({"result":false,"error":{"code":1001,"msg":"denied"}})"), "denied", ""},
      {"502", {{}, 502, "{}"}, "Http error: 502", ""},
      {"no connection",
       {model::Error::Plain("connection refused"), 0, ""},
       "connection refused",
       ""},
      {"not JSON", Ok("<html>"), "reply is not JSON", ""},
      {"m2m text", Ok(R"({"result":true,"data":{"m2m":"S1"}})"), "m2m record is string", ""},
      {"m2m array", Ok(R"({"result":true,"data":{"m2m":["S1"]}})"), "m2m record is array", ""},
      {"sid number", Ok(R"({"result":true,"data":{"m2m":{"sid":1,"domain":"d"}}})"), "sid", ""},
      {"data null", Ok(R"({"result":true,"data":null})"), "reply has no data", ""},
      {"result missing", Ok(R"({"data":{"m2m":{"sid":"S","domain":"d"}}})"),
       "reply has no boolean result", ""},
      {"error missing", Ok(R"({"result":false})"), "reply has no error", ""},
  };
  for (const auto& c : cases) {
    // Each case gets one reply and a new Activation, but the log file is shared, so the log checks
    // after the loop cover the cases together.
    replies_ = {c.reply};
    running_.clear();
    Activation a(Deps());
    model::Error e = a.activeDeviceToServer();
    if (*c.error == '\0') {
      EXPECT_TRUE(e.ok()) << c.what << ": " << e.msg();
    } else {
      // A substring is enough here: the "sid number" case, for example, only requires the message
      // to name the field.
      EXPECT_THAT(e.msg(), HasSubstr(c.error)) << c.what;
    }
    if (*c.running == '\0') {
      EXPECT_TRUE(running_.empty()) << c.what;
    } else {
      EXPECT_THAT(running_, ElementsAre(c.running)) << c.what;
    }
  }
  EXPECT_EQ(model::Error(1001, "denied").code(), 1001);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr(R"(Active device error: {"code":1001,"msg":"denied"})"));
  EXPECT_THAT(log, HasSubstr("Decode active response error:"));
  EXPECT_THAT(log, HasSubstr("Active device error: connection refused"));
  EXPECT_THAT(log, HasSubstr("Start m2m service after device active success..."));
  // S1 stands in the accepted session and in the malformed m2m bodies, so this covers both the
  // success and the decoding failures.
  EXPECT_THAT(log, Not(HasSubstr("S1")));  // the reply body is never logged
}

TEST_F(ActivationTest, TaskWaitsForTheRecordThenRetriesUntilAccepted) {
  not_ready_ = 3;
  replies_ = {{{}, 502, ""},
              Ok(R"({"result":false,"error":{"code":1001,"msg":"denied"}})"),
              Ok("not json"),
              {model::Error::Plain("connection refused"), 0, ""},
              Ok(R"({"result":true,"data":{"m2m":{"sid":"S1","domain":"d1"}}})")};
  Activation a(Deps());
  a.Run();
  // Three unready polls give three 2 s sleeps. The first four replies fail, each in its own way,
  // and each costs a 5 s sleep; the fifth is accepted and ends the loop.
  EXPECT_THAT(sleeps_, ElementsAre(2, 2, 2, 5, 5, 5, 5));
  EXPECT_EQ(forms_.size(), 5u);
  EXPECT_THAT(running_, ElementsAre("S1/d1"));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Active device to server error: Http error: 502"));
  EXPECT_THAT(log, HasSubstr("Sleep 5s then retry..."));
  EXPECT_THAT(log, HasSubstr("Active device to server success"));
}

TEST_F(ActivationTest, NeverReadyMeansNoRequestAndStopEndsTheTask) {
  ActivationDeps d = Deps();
  d.prepared = [] { return false; };
  d.sleep = nullptr;  // the real, stoppable wait
  Activation a(d);
  a.Start();
  a.Start();
  a.Stop();  // must not wait out the 2 s poll
  // Read after Stop has joined the task's thread, so nothing can still be adding to forms_.
  EXPECT_TRUE(forms_.empty());
}

}  // namespace
}  // namespace service::sync
