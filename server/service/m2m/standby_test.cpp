/*
 * Checks the timing of standby events on a clock that the test moves by hand, so minutes pass
 * without real waiting. FakeClock serves as both clock and timer: the background thread of Standby
 * sleeps in its WaitUntil until At() moves the time far enough or a wakeup cancels it. A test
 * calls WaitIdle before it reads events that this thread may still be publishing. The last test
 * uses the real timer instead.
 */
#include "server/service/m2m/standby.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/service/m2m/m2m_test_util.h"

namespace service::m2m {
namespace {

using std::chrono::seconds;

// A clock that moves only when told to; its timer wakes waiters on every move.
class FakeClock : public Clock, public Timer {
 public:
  // Lock-free: waiters read it under their cancel's mutex.
  TimePoint Now() override { return TimePoint(TimePoint::duration(now_.load())); }

  void Advance(seconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(d).count();
    for (Cancel* c : waiting_) {
      // A waiter holds this mutex from its check of the time until it sleeps, so the notification
      // cannot fall in between and get lost.
      std::lock_guard<std::mutex> cl(c->mutex());
      c->cv().notify_all();
    }
  }

  bool WaitUntil(TimePoint deadline, Cancel& cancel) override {
    {
      // Registers before the first look at the clock: an Advance that comes later finds the
      // waiter, and one that came earlier is seen in the time. The lock is dropped before the
      // cancel's mutex is taken, since Advance nests the two.
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.insert(&cancel);
    }
    bool fired;
    {
      std::unique_lock<std::mutex> cl(cancel.mutex());
      cancel.cv().wait(cl, [&] { return cancel.SignalledLocked() || Now() >= deadline; });
      fired = !cancel.SignalledLocked();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.erase(&cancel);
    return fired;
  }

  // Seconds since the start.
  long Elapsed() { return std::chrono::duration_cast<seconds>(Now() - TimePoint{}).count(); }

 private:
  std::mutex mutex_;
  std::atomic<TimePoint::rep> now_{0};
  std::set<Cancel*> waiting_;  // guarded by mutex_
};

struct Event {
  StandbyState state;
  long at;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this overload by argument type and uses it in failure messages, for example
// wakeup@20.
void PrintTo(const Event& e, std::ostream* os) {
  *os << (e.state == StandbyState::kWakeup ? "wakeup" : "normal") << "@" << e.at;
}

Event Wakeup(long at) { return {StandbyState::kWakeup, at}; }
Event Normal(long at) { return {StandbyState::kNormal, at}; }

class StandbyTest : public ::testing::Test {
 protected:
  StandbyTest() : standby_(Options()) {}

  StandbyOptions Options() {
    StandbyOptions o;
    o.clock = &clock_;
    o.timer = &clock_;
    // Called under the lock of Standby, and for a normal on its background thread, hence the
    // separate mutex for the list.
    o.publish = [this](StandbyState s) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({s, clock_.Elapsed()});
    };
    return o;
  }

  // Moves the clock to t seconds after the start.
  void At(long t) { clock_.Advance(seconds(t - clock_.Elapsed())); }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  FakeClock clock_;
  std::mutex mutex_;
  std::vector<Event> events_;  // guarded by mutex_
  // Declared last: it is built once the clock exists, and its destructor joins the background
  // thread before the clock and the event list go.
  Standby standby_;
};

TEST_F(StandbyTest, WakeupIsNotRepeatedInsideTheWindow) {
  standby_.connect("A");  // 0 s
  At(5);
  standby_.connect("B");
  At(20);
  standby_.connect("C");
  EXPECT_THAT(Events(), ::testing::ElementsAre(Wakeup(0), Wakeup(20)));
  EXPECT_THAT(standby_.Clients(), ::testing::ElementsAre("A", "B", "C"));
}

TEST_F(StandbyTest, NormalFollowsTheStandbyTimeAfterTheLastClientLeft) {
  standby_.connect("A");
  standby_.connect("B");
  At(30);
  standby_.disconnect("A");  // B is still there: wakeup again (outside the window)
  // The list is empty from 30 s on, so normal is due at 30 + 300 = 330.
  standby_.disconnect("B");
  // One second early. WaitIdle would hang here, because the normal is still waiting for a clock
  // that nobody moves.
  At(329);
  At(330);
  standby_.WaitIdle();
  EXPECT_THAT(Events(), ::testing::ElementsAre(Wakeup(0), Wakeup(30), Normal(330)));
  EXPECT_TRUE(standby_.Clients().empty());
}

TEST_F(StandbyTest, AReturnBeforeTheStandbyTimeCancelsNormal) {
  standby_.connect("A");
  At(20);
  // Normal would be due at 320; the connect at 120 cancels it, so even 2000 s brings no further
  // event.
  standby_.disconnect("A");
  At(120);
  standby_.connect("B");
  At(2000);
  standby_.WaitIdle();
  EXPECT_THAT(Events(), ::testing::ElementsAre(Wakeup(0), Wakeup(120)));
}

TEST_F(StandbyTest, LeavingAgainAfterACancelStartsAFreshNormal) {
  standby_.connect("A");
  At(20);
  standby_.disconnect("A");
  standby_.connect("A");  // cancels the first "normal"
  // Both normals would fall due at 320, so a single Normal(320) shows that the first was cancelled
  // and the second took its place.
  standby_.disconnect("A");
  At(320);
  standby_.WaitIdle();
  EXPECT_THAT(Events(), ::testing::ElementsAre(Wakeup(0), Wakeup(20), Normal(320)));
}

TEST_F(StandbyTest, CallbackReportsThatChangeNothing) {
  testing::LogFile log;
  standby_.OnCallback("A", 0);
  const std::string long_id(10 * 1024, 'x');
  const struct {
    const char* what;
    const char* text;
    int kind;
  } cases[] = {
      {"duplicate connect", "A", 0},
      {"unknown disconnect", "Z", 1},
      {"unknown kind", "B", 7},
      {"NULL connect", nullptr, 0},
      {"NULL disconnect", nullptr, 1},
      {"10 KB id", long_id.c_str(), 0},
      {"invalid UTF-8", "\xff\xfe", 0},
      {"truncated UTF-8", "ab\xe4\xb8", 0},
      {"empty id", "", 0},
      {"started", "", 2},
      {"reconnected", nullptr, 3},
  };
  for (const auto& c : cases) {
    At(clock_.Elapsed() + 60);  // outside the window: a wrong publish would show
    standby_.OnCallback(c.text, c.kind);
    EXPECT_THAT(standby_.Clients(), ::testing::ElementsAre("A")) << c.what;
    EXPECT_EQ(Events().size(), 1u) << c.what;
  }
  const std::string text = log.Text();
  EXPECT_THAT(text, ::testing::HasSubstr("Start m2m service success !"));
  EXPECT_THAT(text, ::testing::HasSubstr("Reconnecting m2m service ok !"));
  EXPECT_THAT(text, ::testing::HasSubstr(">>> New client[A] connected, count: 1"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(long_id)));
}

TEST_F(StandbyTest, MultibyteIdsAreKeptInOrder) {
  standby_.OnCallback("\xe6\x89\x8b\xe6\x9c\xba", 0);  // 手机
  standby_.OnCallback("B", 0);
  standby_.OnCallback("C", 0);
  standby_.OnCallback("B", 1);
  EXPECT_THAT(standby_.Clients(), ::testing::ElementsAre("\xe6\x89\x8b\xe6\x9c\xba", "C"));
}

// A wakeup right after a disconnect must always cancel the pending "normal", however the
// waiting task is scheduled.
TEST_F(StandbyTest, DisconnectThenConnectNeverEndsInALateNormal) {
  standby_.connect("A");
  // The clock stands still, yet each round publishes a wakeup, because the disconnect has changed
  // the last state.
  for (int i = 0; i < 10000; ++i) {
    standby_.disconnect("A");
    standby_.connect("A");
  }
  // Far beyond the 300 s deadline of each round, so a normal that escaped its cancel would fire
  // now.
  At(100000);
  standby_.WaitIdle();
  for (const Event& e : Events()) EXPECT_EQ(e.state, StandbyState::kWakeup);
  EXPECT_THAT(standby_.Clients(), ::testing::ElementsAre("A"));
}

TEST(StandbyRealTimerTest, DestructionCancelsAPendingNormal) {
  std::atomic<int> published{0};
  {
    StandbyOptions o;
    o.standby = seconds(3600);
    o.publish = [&](StandbyState) { ++published; };
    Standby s(o);
    s.connect("A");
    s.disconnect("A");
  }  // must not wait an hour
  // The one event is the wakeup from connect; the pending normal was cancelled by the destructor
  // and not published.
  EXPECT_EQ(published.load(), 1);
}

}  // namespace
}  // namespace service::m2m
