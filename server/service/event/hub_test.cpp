#include "server/service/event/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/lib/logger/log_test_base.h"
#include "server/lib/logger/logger.h"
#include "server/service/event/events.h"

namespace service::event {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::ElementsAre;

constexpr auto kWait = 10s;     // upper bound for things that must happen
constexpr auto kQuiet = 150ms;  // how long something that must not happen is watched for

// A subscription served like the WebSocket writer serves one: woken through the queue's waker,
// it takes texts without blocking until the queue is empty. It only starts taking once opened;
// until then texts wait in its queue, as they do before a handshake completes.
class FakeSubscription {
 public:
  FakeSubscription(Hub* hub, int32_t id, std::string uid, size_t capacity = NotifyQueue::kCapacity)
      : hub_(hub), sub_(std::make_shared<Subscriber>(id, std::move(uid), "android", capacity)) {}
  ~FakeSubscription() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  model::Error Subscribe() { return hub_->Subscribe(sub_); }
  void Open() {
    sub_->Notify.SetWaker([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
      cv_.notify_all();
    });
    thread_ = std::thread([this] { Drain(); });
  }

  // A writer busy with one frame: texts wait in the queue until Resume.
  void Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    cv_.wait(lock, [this] { return !taking_; });  // a round of taking already begun ends first
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paused_ = false;
      woken_ = true;
    }
    cv_.notify_all();
  }

  // Waits until `text` arrived; false on time-out.
  bool WaitForText(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(
        lock, kWait, [&] { return std::find(texts_.begin(), texts_.end(), text) != texts_.end(); });
  }
  // Waits until n texts arrived; false on time-out.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return texts_.size() >= n; });
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saw_closed_;
  }
  Subscriber& sub() { return *sub_; }

 private:
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_ = true;  // texts queued before opening are taken at once
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || (woken_ && !paused_); });
      if (stop_) return;
      woken_ = false;
      taking_ = true;
      lock.unlock();
      EventText t;
      NotifyQueue::Pop r;
      std::vector<std::string> got;
      while ((r = sub_->Notify.TryPop(&t)) == NotifyQueue::Pop::kText) got.push_back(*t);
      lock.lock();
      taking_ = false;
      texts_.insert(texts_.end(), got.begin(), got.end());
      if (r == NotifyQueue::Pop::kClosed) saw_closed_ = true;
      cv_.notify_all();
    }
  }

  Hub* hub_;
  std::shared_ptr<Subscriber> sub_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;  // guarded by mutex_
  bool woken_ = false;              // guarded by mutex_
  bool stop_ = false;               // guarded by mutex_
  bool paused_ = false;             // guarded by mutex_
  bool taking_ = false;             // guarded by mutex_
  bool saw_closed_ = false;         // guarded by mutex_
  std::thread thread_;
};

EventMsg Msg(std::string uid, int n) {
  return EventMsg{"sys", std::move(uid), "t", ordered_json{{"n", n}}};
}
std::string Text(const std::string& uid, int n) { return Msg(uid, n).String(); }

// The log goes to a file of the test's own, so a test can read what the hub wrote.
class HubTest : public logger::LogTestBase {
 protected:
  void SetUp() override {
    LogTestBase::SetUp();
    logger::Init(false, "[brevane]", "d", conf_);
  }
  void TearDown() override {
    logger::Init(true, "[brevane]", "e", {});
    LogTestBase::TearDown();
  }
  std::string Log() {
    logger::Flush();
    return Read(conf_.Filename);
  }

  HubOptions Options() {
    HubOptions o;
    o.restart_delay = 300ms;
    return o;
  }

  // Subscribes and opens a fake; ids count from 1. A burst beyond `capacity` drops it.
  FakeSubscription& Add(Hub& hub, const std::string& uid, bool open = true,
                        size_t capacity = NotifyQueue::kCapacity) {
    subs_.push_back(std::make_unique<FakeSubscription>(&hub, next_id_++, uid, capacity));
    FakeSubscription& s = *subs_.back();
    EXPECT_TRUE(s.Subscribe().ok());
    if (open) s.Open();
    return s;
  }

  // Returns once every event published before was offered to every subscriber: a marker event
  // has reached a subscription of a user of its own, which reads.
  void Settle(Hub& hub) {
    if (!marker_) marker_ = &Add(hub, "marker");
    hub.Publish(Msg("marker", ++marks_));
    ASSERT_TRUE(marker_->WaitForText(Text("marker", marks_)));
  }

  int32_t next_id_ = 1;
  FakeSubscription* marker_ = nullptr;
  int marks_ = 0;
  // Declared before any hub of a test, so the subscriptions outlive the hub's handler.
  std::vector<std::unique_ptr<FakeSubscription>> subs_;
};

TEST_F(HubTest, DeliversByReceiverInPublishOrder) {
  Hub hub(Options());
  hub.Start();
  FakeSubscription& desktop = Add(hub, "u1");
  FakeSubscription& phone = Add(hub, "u1");
  FakeSubscription& other = Add(hub, "u2");
  FakeSubscription& lower = Add(hub, "all");

  struct Case {
    std::string uid;
    std::vector<FakeSubscription*> reached;
  };
  const std::vector<Case> cases = {
      {"ALL", {&desktop, &phone, &other, &lower}},
      {"u1", {&desktop, &phone}},
      {"u2", {&other}},
      {"all", {&lower}},  // an ordinary user id, not "everyone"
      {"U1", {}},
      {"nobody", {}},
  };
  int n = 0;
  std::map<FakeSubscription*, std::vector<std::string>> want;
  for (const Case& c : cases) {
    hub.Publish(Msg(c.uid, ++n));
    for (FakeSubscription* s : c.reached) want[s].push_back(Text(c.uid, n));
  }
  // A last event for everyone: once it arrived, nothing published before can still come.
  hub.Publish(Msg("ALL", ++n));
  for (FakeSubscription* s : {&desktop, &phone, &other, &lower}) {
    want[s].push_back(Text("ALL", n));
    ASSERT_TRUE(s->WaitFor(want[s].size()));
    EXPECT_EQ(s->texts(), want[s]);
  }
}

TEST_F(HubTest, DecryptEventReachesOnlyTheRequestersSubscriptions) {
  Hub hub(Options());
  hub.Start();
  FakeSubscription& u1_pc = Add(hub, "u1");
  FakeSubscription& u1_phone = Add(hub, "u1");
  FakeSubscription& u2 = Add(hub, "u2");
  DecryptProgress p{"dec.abcdefghijkl",
                    "\\safebox\\u1\\a.jpg",
                    "\\home\\me",
                    "\\home\\me\\a.jpg",
                    100,
                    50,
                    1,
                    ""};
  hub.Publish(DecryptEvent("u1", p));
  hub.Publish(Msg("ALL", 1));
  const std::string decrypt = DecryptEvent("u1", p).String();
  for (FakeSubscription* s : {&u1_pc, &u1_phone}) {
    ASSERT_TRUE(s->WaitFor(2));
    EXPECT_THAT(s->texts(), ElementsAre(decrypt, Text("ALL", 1)));
  }
  ASSERT_TRUE(u2.WaitFor(1));
  EXPECT_THAT(u2.texts(), ElementsAre(Text("ALL", 1)));
}

TEST_F(HubTest, KeepsEachProducersOrderAcrossThreads) {
  Hub hub(Options());
  hub.Start();
  constexpr int kThreads = 8, kEach = 1000;
  // Room for the whole burst: the hub never waits for a reader, so a small queue would drop it.
  FakeSubscription& s = Add(hub, "u1", true, kThreads * kEach);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&hub, t] {
      for (int i = 0; i < kEach; ++i)
        hub.Publish(EventMsg{"sys", "u1", "t", ordered_json{{"p", t}, {"i", i}}});
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(s.WaitFor(kThreads * kEach, 60s));
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : s.texts()) {
    auto content = nlohmann::json::parse(text)["content"];
    const int p = content["p"], i = content["i"];
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(HubTest, ContentIsCapturedWhenPublished) {
  Hub hub(Options());
  FakeSubscription& s = Add(hub, "u1");
  // The decryption job keeps one progress object and publishes it again and again.
  EventMsg progress{"file", "u1", "decrypt", ordered_json{{"length", 1}, {"state", 1}}};
  hub.Publish(progress);
  progress.Content["length"] = 2;
  progress.Content["state"] = 4;
  hub.Publish(progress);
  progress.Content["length"] = 3;  // after the last publish: never delivered
  hub.Start();
  ASSERT_TRUE(s.WaitFor(2));
  EXPECT_THAT(
      s.texts(),
      ElementsAre(
          R"({"channel":"file","uid":"u1","action":"decrypt","content":{"length":1,"state":1}})",
          R"({"channel":"file","uid":"u1","action":"decrypt","content":{"length":2,"state":4}})"));
}

TEST_F(HubTest, StuckSubscriberIsDroppedInsteadOfDelayingOthers) {
  Hub hub(Options());
  hub.Start();
  FakeSubscription& stuck = Add(hub, "u1", /*open=*/false);  // its writer never takes a text
  // Room for the whole burst: its reader may be scheduled after the handler pushed all twelve,
  // and only the stuck one may be dropped.
  FakeSubscription& other = Add(hub, "u2", true, 12);
  for (int n = 1; n <= 12; ++n) hub.Publish(Msg("ALL", n));

  // Ten texts fill the stuck queue; the eleventh drops it, and the one after it gets everything.
  ASSERT_TRUE(other.WaitFor(12));
  EXPECT_EQ(other.texts().back(), Text("ALL", 12));
  EXPECT_EQ(hub.Count(), 1u);
  EXPECT_THAT(Log(), testing::HasSubstr(R"(Drop slow event subscriber: {"id":1,"uid":"u1")"));

  // The dropped queue is closed: it hands out what it held, then says so, and takes no more.
  EXPECT_EQ(stuck.sub().Notify.TryPush(std::make_shared<const std::string>("late")),
            NotifyQueue::Offer::kClosed);
  stuck.Open();
  ASSERT_TRUE(stuck.WaitFor(10));
  EXPECT_EQ(stuck.texts().front(), Text("ALL", 1));
  EXPECT_EQ(stuck.texts().back(), Text("ALL", 10));
  EXPECT_TRUE(stuck.closed());
}

EventMsg Progress(const std::string& job, int n) {
  return EventMsg{"file", "u1", "decrypt", ordered_json{{"pid", job}, {"n", n}}};
}
// A job's first progress is its start, never merged.
void PublishProgress(Hub& hub, const std::string& job, int n) {
  hub.Publish(Progress(job, n), n > 1 ? job : std::string());
}
EventMsg End(const std::string& job) {
  return EventMsg{"file", "u1", "decrypt", ordered_json{{"pid", job}, {"end", true}}};
}

// A gap that never passes within a test: what is held stays held until its job ends.
HubOptions NoGapOver() {
  HubOptions o;
  o.restart_delay = 300ms;
  o.progress_gap = std::chrono::hours(1);
  return o;
}

TEST_F(HubTest, ProgressIsThinnedForAReaderBehindAndNeverDropsIt) {
  Hub hub(NoGapOver());
  hub.Start();
  FakeSubscription& behind = Add(hub, "u1", /*open=*/false);
  // Two jobs' bursts, interleaved, each ten times the queue, then their ends.
  for (int n = 1; n <= 100; ++n) {
    PublishProgress(hub, "a", n);
    PublishProgress(hub, "b", n);
  }
  hub.PublishEnd(End("a"), "a");
  hub.PublishEnd(End("b"), "b");
  Settle(hub);
  behind.Open();
  ASSERT_TRUE(behind.WaitFor(6));
  EXPECT_EQ(hub.Count(), 2u);
  // Each job's start in its place, its newest progress where its second stood, then the ends.
  EXPECT_THAT(behind.texts(), ElementsAre(Progress("a", 1).String(), Progress("b", 1).String(),
                                          Progress("a", 100).String(), Progress("b", 100).String(),
                                          End("a").String(), End("b").String()));
}

// A reader whose writer is busy with one frame while four jobs, their progress held back, end
// and the next four start: it takes everything once the frame is out, so it is not dropped, and
// it gets every job's start, last progress and end. Held progress went into its places at the
// first end, and the burst's last start found them full and dropped it.
TEST_F(HubTest, HeldProgressNeverDropsAReaderThatTakesWhatItIsSent) {
  Hub hub(NoGapOver());
  hub.Start();
  FakeSubscription& reader = Add(hub, "u1");
  constexpr int kJobs = 4;  // as many decryptions as run at once
  const auto job = [](int j) { return "j" + std::to_string(j); };
  for (int j = 0; j < kJobs; ++j) {
    PublishProgress(hub, job(j), 1);
    PublishProgress(hub, job(j), 2);  // a job's first merged progress goes at once
  }
  ASSERT_TRUE(reader.WaitFor(2 * kJobs));
  reader.Pause();
  for (int n = 3; n <= 20; ++n) {
    for (int j = 0; j < kJobs; ++j) PublishProgress(hub, job(j), n);  // held back
  }
  for (int j = 0; j < kJobs; ++j) {
    hub.PublishEnd(End(job(j)), job(j));
    PublishProgress(hub, job(kJobs + j), 1);
  }
  Settle(hub);
  EXPECT_EQ(hub.Count(), 2u);
  reader.Resume();
  ASSERT_TRUE(reader.WaitForText(Progress(job(2 * kJobs - 1), 1).String()));
  const std::vector<std::string> got = reader.texts();
  for (int j = 0; j < kJobs; ++j) {
    const auto at = [&got](const EventMsg& m) {
      return std::find(got.begin(), got.end(), m.String()) - got.begin();
    };
    const auto last = at(Progress(job(j), 20)), end = at(End(job(j)));
    ASSERT_LT(last, end) << job(j);  // both there, the last progress first
    ASSERT_LT(end, static_cast<long>(got.size())) << job(j);
    EXPECT_LT(at(Progress(job(kJobs + j), 1)), static_cast<long>(got.size())) << job(kJobs + j);
  }
  EXPECT_THAT(Log(), testing::Not(testing::HasSubstr("Drop slow event subscriber")));
}

TEST_F(HubTest, AJobsLastProgressIsNeverLeftOutAtItsEnd) {
  Hub hub(NoGapOver());
  hub.Start();
  FakeSubscription& reader = Add(hub, "u1", /*open=*/false);
  PublishProgress(hub, "a", 2);  // at once
  for (int n = 1; n <= 9; ++n) hub.Publish(Msg("u1", n));
  PublishProgress(hub, "a", 3);  // held back
  hub.PublishEnd(End("a"), "a");
  Settle(hub);
  reader.Open();
  ASSERT_TRUE(reader.WaitForText(End("a").String()));
  const std::vector<std::string> got = reader.texts();
  // The held one takes the place of the one still queued: it says all that one did.
  ASSERT_EQ(got.size(), 11u) << testing::PrintToString(got);
  EXPECT_EQ(got.front(), Progress("a", 3).String());
  EXPECT_EQ(got.back(), End("a").String());
  EXPECT_EQ(hub.Count(), 2u);
}

TEST_F(HubTest, ProgressNeverFillsAQueueAndAReaderThatTakesNothingIsStillDropped) {
  Hub hub(NoGapOver());
  hub.Start();
  FakeSubscription& stuck = Add(hub, "u1", /*open=*/false);
  // Another user's: once it has an event, every earlier one was offered to the stuck queue.
  FakeSubscription& marker = Add(hub, "u2");
  for (int n = 1; n <= 10; ++n) hub.Publish(Msg("u1", n));
  for (int n = 2; n <= 50; ++n) PublishProgress(hub, "a", n);
  hub.Publish(Msg("u2", 1));
  ASSERT_TRUE(marker.WaitForText(Text("u2", 1)));
  EXPECT_EQ(hub.Count(), 2u) << "dropped for progress";
  hub.Publish(Msg("u1", 11));  // a reader that takes nothing is dropped as before
  hub.Publish(Msg("u2", 2));
  ASSERT_TRUE(marker.WaitForText(Text("u2", 2)));
  EXPECT_EQ(hub.Count(), 1u);
  stuck.Open();
  ASSERT_TRUE(stuck.WaitFor(11));
  EXPECT_EQ(stuck.texts()[9], Text("u1", 10));
  EXPECT_EQ(stuck.texts().back(), Progress("a", 2).String());
  EXPECT_TRUE(stuck.closed());
}

TEST(NotifyQueueTest, MergedTextsTakeTheirKeysPlaceAndNeverFillTheQueue) {
  NotifyQueue q(3);
  auto text = [](std::string t) { return std::make_shared<const std::string>(std::move(t)); };
  auto drain = [&q] {
    std::vector<std::string> got;
    EventText t;
    while (q.TryPop(&t) == NotifyQueue::Pop::kText) got.push_back(*t);
    return got;
  };
  using Offer = NotifyQueue::Offer;
  EXPECT_EQ(q.TryPush(text("e1")), Offer::kQueued);
  EXPECT_EQ(q.TryPush(text("a1"), "a"), Offer::kQueued);
  EXPECT_EQ(q.TryPush(text("e2")), Offer::kQueued);
  EXPECT_EQ(q.TryPush(text("b1"), "b"), Offer::kQueued);
  EXPECT_EQ(q.TryPush(text("a2"), "a"), Offer::kMerged);  // in a1's place
  EXPECT_EQ(q.TryPush(text("e3")), Offer::kQueued);       // three of their own: full
  EXPECT_EQ(q.TryPush(text("e4")), Offer::kFull);
  EXPECT_EQ(q.TryPush(text("c1"), "c"), Offer::kQueued);  // a full queue still takes merged ones
  EXPECT_EQ(q.size(), 6u);
  EventText t;
  ASSERT_EQ(q.TryPop(&t), NotifyQueue::Pop::kText);
  EXPECT_EQ(*t, "e1");
  EXPECT_EQ(q.TryPush(text("e4")), Offer::kQueued);  // a place of its own was given back
  EXPECT_THAT(drain(), ElementsAre("a2", "e2", "b1", "e3", "c1", "e4"));
  EXPECT_EQ(q.TryPush(text("a3"), "a"), Offer::kQueued);  // taken: a key's next is appended
  q.Close();
  EXPECT_EQ(q.TryPush(text("a4"), "a"), Offer::kClosed);
  EXPECT_THAT(drain(), ElementsAre("a3"));
}

// Job a reports without pause while other events come between its reports: the others do not
// let its held progress through before its gap is over.
TEST_F(HubTest, OtherEventsDoNotLetHeldProgressThrough) {
  Hub hub(NoGapOver());
  hub.Start();
  FakeSubscription& reader = Add(hub, "u1", true, 1000);
  for (int n = 1; n <= 200; ++n) {
    PublishProgress(hub, "a", n);
    hub.Publish(Msg("u1", n));
  }
  hub.PublishEnd(End("a"), "a");
  ASSERT_TRUE(reader.WaitForText(End("a").String()));
  std::vector<std::string> progress;
  for (const std::string& t : reader.texts()) {
    if (t.find(R"("pid":"a","n")") != std::string::npos) progress.push_back(t);
  }
  EXPECT_THAT(progress, ElementsAre(Progress("a", 1).String(), Progress("a", 2).String(),
                                    Progress("a", 200).String()));
}

TEST_F(HubTest, HeldProgressGoesOnceItsGapIsOverWithNothingElsePublished) {
  HubOptions o = Options();
  o.progress_gap = 50ms;
  Hub hub(o);
  hub.Start();
  FakeSubscription& reader = Add(hub, "u1");
  for (int n = 1; n <= 3; ++n) PublishProgress(hub, "a", n);
  // The job then works on without a word: its newest progress arrives all the same.
  ASSERT_TRUE(reader.WaitForText(Progress("a", 3).String()));
  EXPECT_THAT(reader.texts(), ElementsAre(Progress("a", 1).String(), Progress("a", 2).String(),
                                          Progress("a", 3).String()));
}

// A sender's events are merged per kind, and client names per client too: one user's renames of
// two clients in a burst each end with that client's newest names.
TEST_F(HubTest, EachClientsNewestNamesArriveWhenOneUserRenamesSeveral) {
  HubOptions o = Options();
  o.progress_gap = 1s;  // longer than the burst takes on a loaded machine
  Hub hub(o);
  hub.Start();
  FakeSubscription& reader = Add(hub, "u2", true, 100000);
  const auto names = [](const std::string& client, int n) {
    return BackupInfoEvent("u1", client, "Pixel", client + "-" + std::to_string(n));
  };
  for (int n = 1; n <= 5; ++n) {
    for (const char* client : {"c1", "c2"}) hub.Publish(names(client, n));
  }
  hub.Publish(AvatarEvent("u1", "a1"));
  hub.Publish(AvatarEvent("u1", "a2"));
  for (const char* client : {"c1", "c2"}) {
    ASSERT_TRUE(reader.WaitForText(names(client, 5).String())) << client;
  }
  ASSERT_TRUE(reader.WaitForText(AvatarEvent("u1", "a2").String()));
  // Each key's first at once, its newest a gap later: 6 of the 12.
  EXPECT_LT(reader.texts().size(), 12u) << testing::PrintToString(reader.texts());
}

TEST_F(HubTest, AJobsProgressReachesAReaderAFewTimesASecondWithItsLastBeforeItsEnd) {
  Hub hub(Options());
  hub.Start();
  FakeSubscription& reader = Add(hub, "u1", true, 100000);  // takes every text at once
  // A job that reports as fast as it can for a second, as a decryption of small blocks does.
  const auto start = std::chrono::steady_clock::now();
  int n = 1;
  for (; std::chrono::steady_clock::now() - start < 1s; ++n) PublishProgress(hub, "a", n);
  const int last = n - 1;
  hub.PublishEnd(End("a"), "a");
  ASSERT_TRUE(reader.WaitForText(End("a").String()));
  const std::vector<std::string> got = reader.texts();
  // Its start and the first merged one, one a gap (four in the second), the last and the end:
  // before, the reader got every one of thousands.
  static_assert(HubOptions().progress_gap == 250ms);
  EXPECT_LE(got.size(), 8u) << last << " published";
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), Progress("a", 1).String());
  EXPECT_EQ(got[got.size() - 2], Progress("a", last).String());
}

TEST_F(HubTest, EventsWaitForASubscriptionThatIsNotOpenYet) {
  Hub hub(Options());
  hub.Start();
  FakeSubscription& pending = Add(hub, "u1", /*open=*/false);
  FakeSubscription& marker = Add(hub, "u1");
  hub.Publish(Msg("u1", 1));
  hub.Publish(Msg("ALL", 2));
  ASSERT_TRUE(marker.WaitFor(2));  // so both were handed to the earlier subscription too
  pending.Open();
  ASSERT_TRUE(pending.WaitFor(2));
  EXPECT_THAT(pending.texts(), ElementsAre(Text("u1", 1), Text("ALL", 2)));
}

TEST_F(HubTest, RegistryHoldsAtMost1024AndIgnoresUnknownIds) {
  Hub hub(Options());
  std::vector<std::shared_ptr<Subscriber>> subs;
  for (int32_t id = 1; id <= 1024; ++id) {
    subs.push_back(std::make_shared<Subscriber>(id, "u1", "ios"));
    ASSERT_TRUE(hub.Subscribe(subs.back()).ok()) << id;
  }
  auto extra = std::make_shared<Subscriber>(1025, "u1", "ios");
  model::Error full = hub.Subscribe(extra);
  EXPECT_EQ(full.code(), -40000);
  EXPECT_EQ(full.msg(), "Too many websocket connections: 1024");
  EXPECT_EQ(hub.Count(), 1024u);

  hub.Unsubscribe(4242);
  EXPECT_EQ(hub.Count(), 1024u);

  hub.Unsubscribe(7);
  EXPECT_TRUE(subs[6]->Notify.closed());
  EXPECT_FALSE(subs[7]->Notify.closed());
  hub.Unsubscribe(7);  // twice: nothing more happens
  EXPECT_EQ(hub.Count(), 1023u);
  EXPECT_TRUE(hub.Subscribe(extra).ok());
  EXPECT_FALSE(hub.Subscribe(std::make_shared<Subscriber>(1026, "u1", "ios")).ok());
}

TEST_F(HubTest, PublishWaitsWhileTheQueueIsFullBeforeTheServiceStarts) {
  Hub hub(Options());
  FakeSubscription& s = Add(hub, "u1", true, 257);
  for (int n = 1; n <= 256; ++n) hub.Publish(Msg("u1", n));  // none of these waits
  std::atomic<bool> returned{false};
  std::thread late([&] {
    hub.Publish(Msg("u1", 257));
    returned = true;
  });
  std::this_thread::sleep_for(kQuiet);
  EXPECT_FALSE(returned);
  hub.Start();
  late.join();
  ASSERT_TRUE(s.WaitFor(257));
  EXPECT_EQ(s.texts().front(), Text("u1", 1));
  EXPECT_EQ(s.texts().back(), Text("u1", 257));
}

TEST_F(HubTest, FailedDeliveryIsLoggedAndTheLoopResumesAfterTheDelay) {
  std::atomic<int> throws{1};  // before the hub: its waker may run until the hub is gone
  Hub hub(Options());
  hub.Start();
  auto bad = std::make_shared<Subscriber>(next_id_++, "u1", "android");
  bad->Notify.SetWaker([&] {
    if (throws-- > 0) throw std::runtime_error("writer gone");
  });
  ASSERT_TRUE(hub.Subscribe(bad).ok());
  FakeSubscription& good = Add(hub, "u1");

  auto start = std::chrono::steady_clock::now();
  hub.Publish(Msg("u1", 1));  // lost: the failure comes before the second subscriber's turn
  hub.Publish(Msg("u1", 2));
  ASSERT_TRUE(good.WaitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, Options().restart_delay);
  EXPECT_THAT(good.texts(), ElementsAre(Text("u1", 2)));

  const std::string log = Log();
  EXPECT_THAT(log, testing::HasSubstr("[E] "));
  EXPECT_THAT(log, testing::HasSubstr("Subscribe msg panic: writer gone"));
  EXPECT_THAT(log, testing::HasSubstr("Publish msg: " + Text("u1", 1)));
  EXPECT_THAT(log, testing::HasSubstr("Receive msg: " + Text("u1", 2)));
  hub.Unsubscribe(bad->ID);
}

}  // namespace
}  // namespace service::event
