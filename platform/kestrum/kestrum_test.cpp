/*
 * Drives the scripted account library through its public calls and checks what reaches the
 * listener and what the getters answer afterwards. A test builds a Kestrum from a script and,
 * where an outcome is due, waits on a Listener, because the outcome arrives on the library's own
 * thread. The ticket request is answered inside the test by a scoped HTTP handler or a
 * ticketSource function. One test also reads back the record file to check which calls were
 * written and in what order.
 */
#include "platform/kestrum/kestrum.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/curl/curl_request.h"

namespace {

// Collects one outcome from the library's thread.
class Listener : public ILoginListener, public ILogoutListener {
 public:
  void OnLoginResult(const char* st, int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept apart from ticket_, which ends up "" for a null and for an empty ticket alike.
    null_ticket_ = st == nullptr;
    ticket_ = st == nullptr ? "" : st;
    code_ = code;
    done_ = true;
    cv_.notify_all();
  }
  void OnLogoutResult(int errorcode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logout_ = errorcode;
    done_ = true;
    cv_.notify_all();
  }
  // The predicate tests done_, so an outcome that arrived before the wait still counts. Clearing
  // done_ afterwards lets one listener wait for a login and then for a logout.
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ok = cv_.wait_for(lock, limit, [this] { return done_; });
    done_ = false;
    return ok;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool null_ticket_ = false;
  std::string ticket_;
  int code_ = 0;
  // Starts at a value no test here expects, so a reported 0 can be told from no report.
  int logout_ = -100;
};

int CallLogin(Kestrum& k, Listener* listener) {
  return k.Login("realm", listener, "", "", "1", "", "1", "1", "1", "", "", "");
}

// The last error is compared by its ending only, so text in front of the reason may vary.
struct Outcome {
  const char* script;
  bool null_ticket;
  const char* last_error_suffix;
};

TEST(KestrumTest, FailedOutcomesCarryTheirReason) {
  const Outcome cases[] = {{"close", true, "KSR-CLOSELOGIN_UI"},
                           {"fail:bad password", true, "bad password"},
                           {"null-ticket", true, "no ticket"},
                           {"empty-ticket", false, "no ticket"}};
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.script);
    Kestrum k(KestrumOptions{c.script, "", nullptr});
    Listener listener;
    ASSERT_EQ(CallLogin(k, &listener), 0);
    ASSERT_TRUE(listener.Wait());
    EXPECT_EQ(listener.null_ticket_, c.null_ticket);
    EXPECT_EQ(listener.ticket_, "");
    const std::string error = k.GetLastError();
    EXPECT_TRUE(error.ends_with(c.last_error_suffix)) << error;
    EXPECT_EQ(k.GetLoginStatus("realm"), 0);
  }
}

TEST(KestrumTest, InitAndLoginRefusals) {
  Kestrum init_fail(KestrumOptions{"init-fail", "", nullptr});
  EXPECT_NE(init_fail.Init("realm", nullptr, nullptr, nullptr), 0);
  Kestrum login_fail(KestrumOptions{"login-fail", "", nullptr});
  Listener listener;
  EXPECT_EQ(login_fail.Init("realm", nullptr, nullptr, nullptr), 0);
  EXPECT_NE(CallLogin(login_fail, &listener), 0);
}

// The scripted account's ticket comes from the stand-in cloud's control port.
TEST(KestrumTest, AccountTicketFromControlPort) {
  // The handler keeps the URL and body of the request so that they can be checked after the login
  // has finished.
  std::string sent_url, sent_body;
  common::curl::ScopedHandler handler(
      [&](const common::curl::Request& r, common::curl::Response* out) {
        sent_url = r.url;
        sent_body = r.body;
        out->status = 200;
        // The space and the "%20" show that the ticket comes through unchanged: escaping or
        // unescaping it would alter one of them.
        out->body = R"({"ticket":"T 1%20"})";
        return true;
      });
  const std::string record = ::testing::TempDir() + "/kestrum_record.jsonl";
  // The library appends to the record, so lines left by an earlier run would break the comparison
  // of calls below.
  std::remove(record.c_str());
  Kestrum k(KestrumOptions{"4001|爱丽丝", record, nullptr});
  Listener listener;
  ASSERT_EQ(CallLogin(k, &listener), 0);
  ASSERT_TRUE(listener.Wait());
  EXPECT_EQ(listener.ticket_, "T 1%20");
  EXPECT_EQ(sent_url, "http://realm/ticket");
  EXPECT_EQ(nlohmann::json::parse(sent_body)["uid"], "4001");
  EXPECT_EQ(k.GetLoginStatus("realm"), 1);
  EXPECT_STREQ(k.GetST("realm", false), "T 1%20");
  EXPECT_STREQ(k.GetNickName("realm", "T 1%20"), "爱丽丝");
  EXPECT_EQ(k.Logout("realm", &listener), 0);
  ASSERT_TRUE(listener.Wait());
  EXPECT_EQ(listener.logout_, 0);
  EXPECT_EQ(k.GetLoginStatus("realm"), 0);

  std::ifstream in(record);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    calls.push_back(nlohmann::json::parse(line)["call"]);
  }
  const std::vector<std::string> expected = {"Login",       "GetLoginStatus", "GetST",
                                             "GetNickName", "Logout",         "GetLoginStatus"};
  EXPECT_EQ(calls, expected);
}

TEST(KestrumTest, SignOutScripts) {
  Listener listener;
  Kestrum never(KestrumOptions{"already:4001;logout-never", "",
                               [](auto&, auto&, auto&) { return std::string("T"); }});
  EXPECT_EQ(never.GetLoginStatus("realm"), 1);
  // The script part "4001" has no "|" and nick, so the answer is null and not an empty text.
  EXPECT_EQ(never.GetNickName("realm", "T"), nullptr);
  never.Logout("realm", &listener);
  // Silence can only be shown by a limit: the wait must run out after 300 ms without a report.
  EXPECT_FALSE(listener.Wait(std::chrono::milliseconds(300)));

  Kestrum error(KestrumOptions{"already:4001;logout-error:5", "", nullptr});
  error.Logout("realm", &listener);
  ASSERT_TRUE(listener.Wait());
  EXPECT_EQ(listener.logout_, 5);
}

}  // namespace
