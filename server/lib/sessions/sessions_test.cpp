/*
 * Tests the session table, its per-thread caches, the sweeper and the process-wide functions. Most
 * tests replace the clock with an atomic number they set themselves, so expiry is checked to the
 * second without waiting. An observer counts the lookups answered from a cache. LookupThread keeps
 * a second thread, and so its cache, alive across changes made by the test's thread, while
 * SweepSpy lets a test wait for finished sweeps. The process-wide tests share one table and run on
 * the real clock.
 */
#include "server/lib/sessions/sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/utils/utils.h"

namespace sessions {
namespace {

constexpr int64_t kStart = 1700000000;

// In the checks below, admin 1 passes as administrator and 2 does not.
model::User MakeUser(const std::string& uid, int8_t admin = 0) {
  model::User u;
  u.UserID = uid;
  u.Admin = admin;
  return u;
}

// table_ must stay the last member: its clock and observer use now_ and cached_, which have to be
// built before it and destroyed after it.
class TableTest : public ::testing::Test {
 protected:
  void At(int64_t offset) { now_ = kStart + offset; }
  bool Alive(const std::string& token) { return table_.Get(token) != nullptr; }

  std::atomic<int64_t> now_{kStart};
  std::atomic<int> cached_{0};  // lookups the looking thread's cache answered
  // Adding the bool raises the counter by 1 for a cached answer and by 0 for a locked one.
  Table table_{[this] { return now_.load(); }, [this](bool cached) { cached_ += cached; }};
};

TEST_F(TableTest, LifetimeCountsFromSaveAndEndsAtExpiry) {
  struct Case {
    int64_t lifetime;
    int64_t last_alive;  // seconds after Save
  };
  // 0 and -5 fall back to the default of 7200 seconds, so 7199 is the last live second; a lifetime
  // of 2 ends after second 1.
  const Case cases[] = {{0, 7199}, {-5, 7199}, {2, 1}, {7200, 7199}};
  for (const Case& c : cases) {
    At(0);
    const std::string token = "t" + std::to_string(c.lifetime);
    table_.Save(token, MakeUser("u"), c.lifetime);
    At(c.last_alive);
    EXPECT_TRUE(Alive(token)) << c.lifetime;
    At(c.last_alive + 1);
    // The lookup before this one cached the session. The slot is now expired, so Get goes on to
    // the locked lookup, which also removes the entry.
    EXPECT_FALSE(Alive(token)) << c.lifetime;
    EXPECT_EQ(table_.size(), 0u) << "a lookup at the expiry drops the session";
  }
}

TEST_F(TableTest, HugeLifetimeDoesNotOverflow) {
  // Adding this lifetime to the clock would overflow, so the expiry has to stop at the largest
  // value for the session to be alive later.
  table_.Save("t", MakeUser("u"), std::numeric_limits<int64_t>::max());
  At(1000000);
  EXPECT_TRUE(Alive("t"));
}

TEST_F(TableTest, UseNeverExtendsButASecondSaveReplaces) {
  table_.Save("t", MakeUser("first"), 180);
  for (int64_t t = 60; t < 180; t += 60) {
    At(t);
    EXPECT_TRUE(Alive("t")) << t;
  }
  At(180);
  EXPECT_FALSE(Alive("t"));

  // Moves the clock back for a fresh start. The expired session was dropped by the lookup above,
  // so the next Save inserts a new one.
  At(0);
  table_.Save("t", MakeUser("first"), 100);
  auto held = table_.Get("t");
  At(50);
  table_.Save("t", MakeUser("second"), 100);
  // The second Save at 50 moves the expiry to 150. The first would have ended at 100, so being
  // alive here shows the replacement.
  At(149);
  ASSERT_TRUE(Alive("t"));
  EXPECT_EQ(table_.Get("t")->UserID, "second");
  EXPECT_EQ(held->UserID, "first") << "a handed-out user outlives its replacement";
  At(150);
  EXPECT_FALSE(Alive("t"));
}

TEST_F(TableTest, TokensCompareByteForByte) {
  table_.Save("Token", MakeUser("u"), 0);
  EXPECT_FALSE(Alive("token"));
  EXPECT_FALSE(Alive("Token "));
  EXPECT_FALSE(Alive(""));
  EXPECT_TRUE(Alive("Token"));
}

// A thread that lives across lookups, so that its cache of sessions does too.
class LookupThread {
 public:
  // thread_ is declared last, so the mutex, the condition and the flags exist before Loop starts
  // using them.
  LookupThread() : thread_([this] { Loop(); }) {}
  ~LookupThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Runs fn on the thread and returns once it has.
  void Run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = std::move(fn);
    wake_.notify_all();
    // The wait releases the mutex, and only then can the thread take the task; its notification
    // therefore cannot come too early.
    wake_.wait(lock, [this] { return !task_; });
  }
  std::shared_ptr<const model::User> Get(Table& table, const std::string& token) {
    std::shared_ptr<const model::User> user;
    Run([&] { user = table.Get(token); });
    return user;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || task_; });
      if (stop_) return;
      task_();
      // Emptying the task is the signal Run waits for, so it has to come after the call.
      task_ = nullptr;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> task_;  // guarded by mutex_
  bool stop_ = false;           // guarded by mutex_
  std::thread thread_;
};

TEST_F(TableTest, ALookupCachedByAnotherThreadFollowsEveryChange) {
  struct Case {
    const char* change;
    std::function<void(Table&, std::atomic<int64_t>&)> apply;
    const char* user;  // what the other thread finds afterwards; null: nothing
  };
  // Dropping "other" also raises the table's removal count. The cached "t" is then out of date,
  // and the locked lookup must still find "first".
  const Case cases[] = {
      {"Clean", [](Table& t, auto&) { t.Clean(); }, nullptr},
      {"CleanPrefixes", [](Table& t, auto&) { t.CleanPrefixes({"t"}); }, nullptr},
      {"another token dropped", [](Table& t, auto&) { t.CleanPrefixes({"o"}); }, "first"},
      {"Save replaces", [](Table& t, auto&) { t.Save("t", MakeUser("second"), 100); }, "second"},
      {"expiry", [](Table&, auto& now) { now = kStart + 100; }, nullptr},
      {"Sweep",
       [](Table& t, auto& now) {
         // The clock goes forward for the sweep and back again, so the cached copy looks
         // unexpired; only the removal count can show that its session is gone.
         now = kStart + 100;
         t.Sweep();
         now = kStart;
       },
       nullptr},
  };
  // One thread serves all cases, so its cache still holds slots of earlier tables under the same
  // token, and these must not answer for the new table.
  LookupThread other;
  for (const Case& c : cases) {
    now_ = kStart;
    cached_ = 0;
    Table table([this] { return now_.load(); }, [this](bool cached) { cached_ += cached; });
    table.Save("t", MakeUser("first"), 100);
    table.Save("other", MakeUser("o"), 100);
    ASSERT_NE(other.Get(table, "t"), nullptr) << c.change;
    ASSERT_EQ(other.Get(table, "t")->UserID, "first") << c.change;
    // The first lookup on the other thread goes through the lock and fills its slot, and the
    // second is answered from it.
    EXPECT_EQ(cached_, 1) << c.change << ": the second lookup is cached";
    c.apply(table, now_);
    const auto user = other.Get(table, "t");
    if (c.user == nullptr) {
      EXPECT_EQ(user, nullptr) << c.change;
    } else {
      ASSERT_NE(user, nullptr) << c.change;
      EXPECT_EQ(user->UserID, c.user) << c.change;
    }
  }
}

TEST_F(TableTest, CachedLookupsSetTheAccessTimeAndSaveKeepsIt) {
  table_.Save("t", MakeUser("u"), 100);
  EXPECT_EQ(table_.AccessAt("t"), kStart);
  At(5);
  ASSERT_TRUE(Alive("t"));
  At(9);
  ASSERT_TRUE(Alive("t"));
  EXPECT_EQ(cached_, 1);
  // The lookup at 5 was a locked one and the lookup at 9 a cached one, so the time 9 can only come
  // from the cached path.
  EXPECT_EQ(table_.AccessAt("t"), kStart + 9);
  table_.Save("t", MakeUser("u2"), 100);
  EXPECT_EQ(table_.AccessAt("t"), kStart + 9);
  EXPECT_EQ(table_.AccessAt("missing"), -1);
}

// Two threads look up one token while this thread keeps saving, replacing and dropping it.
TEST(TableThreadsTest, LookupsRaceChangesWithoutStaleOrBrokenUsers) {
  std::atomic<int64_t> now{kStart};
  Table table([&now] { return now.load(); });
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> stale{0};
  auto look = [&] {
    while (!stop) {
      const auto user = table.Get("t");
      // Users are saved as "u<n>"; anything else is a torn or freed record.
      if (user != nullptr && user->UserID.rfind('u', 0) != 0) ++bad;
    }
    // The session was dropped before `stop` was set: a cached copy must not bring it back.
    if (table.Get("t") != nullptr) ++stale;
  };
  std::thread a(look), b(look);
  // Rounds divisible by 3 or 7 drop the session, and the others leave it, so a Save meets both a
  // missing token and one to replace. Round 1 inserts after the drop in round 0, and round 2
  // replaces.
  for (int i = 0; i < 2000; ++i) {
    table.Save("t", MakeUser("u" + std::to_string(i)), 100);
    if (i % 3 == 0) table.Clean();
    if (i % 7 == 0) table.CleanPrefixes({"t"});
  }
  // Must come before stop is set: a thread that sees stop then also sees this removal, so its last
  // lookup has to find nothing.
  table.Clean();
  stop = true;
  a.join();
  b.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(stale, 0);
}

TEST(ProcessTableTest, CleanUsersDropsExactlyTheirTokens) {
  SetTokenPrefix("c2");
  const std::string u = "c2" + utils::MD5("u");
  // A token equal to prefix and digest belongs to the user just as a longer one does.
  const std::string tokens_of_u[] = {u, u + "a1b2"};
  const std::string others[] = {
      "c2" + utils::MD5("u2") + "x",         // another user
      utils::MD5("u") + "x",                 // the digest without the prefix
      "c2" + utils::MD5("u").substr(0, 31),  // shorter than the prefix
      "C2" + utils::MD5("u") + "x",
  };
  // Lifetime 0 means the default two hours, long enough on the real clock that no token expires
  // during the test.
  for (const auto& t : tokens_of_u) Save(t, MakeUser("u"), 0);
  for (const auto& t : others) Save(t, MakeUser("other"), 0);

  CleanUsers({"u"});
  for (const auto& t : tokens_of_u) EXPECT_EQ(Get(t), nullptr) << t;
  for (const auto& t : others) EXPECT_NE(Get(t), nullptr) << t;

  // Empties the shared table, so nothing stays behind for other tests in the process.
  Clean();
  for (const auto& t : others) EXPECT_EQ(Get(t), nullptr) << t;
}

TEST(ProcessTableTest, ChecksGiveTheUserOrTheRefusal) {
  Save("admin", MakeUser("a", 1), 0);
  Save("member", MakeUser("m", 2), 0);
  struct Case {
    const char* token;
    bool admin_check;
    int32_t code;  // 0: the user comes back
    const char* msg;
  };
  // "member" appears twice: the plain check returns the user, while the administrator check finds
  // the same live session and still gives no user.
  const Case cases[] = {
      {"", false, -40001, "Invalid session ''"},
      {"<x>", false, -40001, "Invalid session '<x>'"},
      {"member", false, 0, ""},
      {"member", true, -40003, "Permission denied"},
      {"admin", true, 0, ""},
      {"nobody", true, -40001, "Invalid session 'nobody'"},
  };
  for (const Case& c : cases) {
    const Verdict v = c.admin_check ? CheckAdminSession(c.token) : CheckSession(c.token);
    EXPECT_EQ(v.user == nullptr, c.code != 0) << c.token;
    EXPECT_EQ(v.error.code(), c.code) << c.token;
    EXPECT_EQ(v.error.msg(), c.msg) << c.token;
    EXPECT_EQ(static_cast<bool>(v.error), c.code != 0) << c.token;
  }
}

// Counts sweeps so the test can wait for them instead of sleeping.
class SweepSpy {
 public:
  std::function<void()> Hook() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++sweeps_;
      changed_.notify_all();
    };
  }
  // Waits for `more` sweeps after now; false after five seconds.
  bool WaitFor(int more) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts from the present number, so sweeps finished before the call do not satisfy the wait.
    const int target = sweeps_ + more;
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sweeps_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int sweeps_ = 0;
};

TEST(SweeperTest, DropsExpiredSessionsNobodyLooksUp) {
  std::atomic<int64_t> now{kStart};
  Table table([&now] { return now.load(); });
  table.Save("short", MakeUser("u"), 10);
  table.Save("long", MakeUser("u"), 100);
  SweepSpy spy;
  Sweeper sweeper(&table, std::chrono::milliseconds(1), spy.Hook());

  ASSERT_TRUE(spy.WaitFor(2));
  EXPECT_EQ(table.size(), 2u);
  now = kStart + 10;
  // Two sweeps, because one may already have read the old time when the clock was changed; the
  // second certainly starts after the change.
  ASSERT_TRUE(spy.WaitFor(2));
  EXPECT_EQ(table.size(), 1u);
}

TEST(SweeperTest, AFailedSweepReleasesTheLockAndTheNextOneRuns) {
  std::atomic<int64_t> now{kStart};
  std::atomic<bool> fail{false};
  Table table([&] {
    if (fail) throw std::runtime_error("clock broke");
    return now.load();
  });
  // Saved while the clock still works, since Save reads it too.
  table.Save("t", MakeUser("u"), 10);
  now = kStart + 10;
  fail = true;
  SweepSpy spy;
  Sweeper sweeper(&table, std::chrono::milliseconds(1), spy.Hook());
  ASSERT_TRUE(spy.WaitFor(2));
  EXPECT_EQ(table.size(), 1u);  // would deadlock if the failed sweep kept the mutex

  fail = false;
  // A failing sweep may still be under way when the flag is cleared, so the second one is awaited.
  // It reads 10 seconds past the start, exactly the expiry, and drops the session.
  ASSERT_TRUE(spy.WaitFor(2));
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace sessions
