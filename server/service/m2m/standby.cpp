/*
 * Turns client reports into standby events. OnCallback filters a report, connect or disconnect
 * changes the list, and notifyActive derives the state from whether the list is empty. A wakeup is
 * published at once on the caller's thread, while a normal is stored as a pending entry that the
 * one background thread picks up and waits out. Both sides meet under mutex_, and a wakeup cancels
 * the pending entry through its Cancel. Where both locks are held, mutex_ is taken before the
 * Cancel's own mutex.
 */
#include "server/service/m2m/standby.h"

#include <algorithm>
#include <exception>

#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace service::m2m {

namespace {

class RealClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
};

class RealTimer : public Timer {
 public:
  bool WaitUntil(TimePoint deadline, Cancel& cancel) override {
    std::unique_lock<std::mutex> lock(cancel.mutex());
    // wait_until returns the predicate's value, so a signal gives false even when the deadline has
    // passed as well.
    return !cancel.cv().wait_until(lock, deadline, [&] { return cancel.SignalledLocked(); });
  }
};

constexpr size_t kMaxClientID = 256;

}  // namespace

void Cancel::Signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

bool Cancel::Signalled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

Clock& SteadyClock() {
  static RealClock clock;
  return clock;
}

Timer& SteadyTimer() {
  static RealTimer timer;
  return timer;
}

Standby::Standby(StandbyOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SteadyClock()),
      timer_(options_.timer ? *options_.timer : SteadyTimer()) {
  normal_task_ = std::thread([this] { NormalLoop(); });
}

// The thread may be asleep in one of two places: the signal ends a wait in the timer, and work_
// ends a wait for new entries. The join comes before any member is destroyed.
Standby::~Standby() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (pending_) pending_->cancel->Signal();
    pending_.reset();
  }
  work_.notify_all();
  normal_task_.join();
}

void Standby::OnCallback(const char* text, int kind) {
  // Kinds 2 and 3 are handled before the text is looked at, so a null text is fine for them.
  if (kind == 2) {
    logger::Info("Start m2m service success !");
    return;
  }
  if (kind == 3) {
    logger::Info("Reconnecting m2m service ok !");
    return;
  }
  if (kind != 0 && kind != 1) return;
  if (text == nullptr) {
    logger::Warn("M2M callback without a client id, kind:", kind);
    return;
  }
  const std::string id(text);
  // Ids go into the log and the list; junk from the library must not.
  if (id.empty() || id.size() > kMaxClientID || !utils::ValidUtf8(id)) {
    logger::Warn("M2M callback with a bad client id, kind:", kind);
    return;
  }
  if (kind == 0) {
    connect(id);
  } else {
    disconnect(id);
  }
}

void Standby::connect(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(clients_.begin(), clients_.end(), id) != clients_.end()) return;
  clients_.push_back(id);
  logger::Debug(">>> New client[%s] connected, count: %d", id, clients_.size());
  notifyActive();
}

void Standby::disconnect(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(clients_.begin(), clients_.end(), id);
  if (it == clients_.end()) return;
  clients_.erase(it);
  logger::Debug("<<< Client[%s] disconnected, count: %d", id, clients_.size());
  notifyActive();
}

std::vector<std::string> Standby::Clients() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_;
}

void Standby::notifyActive() {
  const StandbyState state = clients_.empty() ? StandbyState::kNormal : StandbyState::kWakeup;
  // The first state differs from kNone and so passes. With a wakeup at 0 s and a 10 s window, a
  // connect at 5 s or exactly 10 s is dropped and one at 20 s is published.
  if (state == last_state_ && clock_.Now() - last_event_ <= options_.repeat) return;
  if (state == StandbyState::kWakeup) {
    notifyWakeup();
  } else {
    startNormal();
  }
  // Becomes kNormal once the normal is scheduled, not when it is published. A client that returns
  // before then counts as a change and gets its wakeup even inside the repeat window.
  last_state_ = state;
}

void Standby::notifyWakeup() {
  // Dropping the mark with the signal lets a disconnect right after start a fresh "normal".
  if (pending_) {
    pending_->cancel->Signal();
    pending_.reset();
  }
  // Runs with mutex_ held, which is not recursive, so the callback must not call back into this
  // Standby.
  if (options_.publish) options_.publish(StandbyState::kWakeup);
  last_event_ = clock_.Now();
}

// The pending mark is made here, under the lock and before the task takes it, so a "wakeup"
// that follows at once always finds and cancels it.
void Standby::startNormal() {
  if (pending_) return;  // that one stands
  Pending p;
  p.id = ++next_id_;
  p.deadline = clock_.Now() + options_.standby;
  p.cancel = std::make_shared<Cancel>();
  pending_ = p;
  work_.notify_all();
}

void Standby::NormalLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || NewPendingLocked(); });
    if (stopping_) return;
    // The copy shares ownership of the Cancel, which stays alive when a wakeup resets pending_
    // during the wait.
    const Pending p = *pending_;
    taken_id_ = p.id;
    waiting_ = true;
    notifyNormal(lock, p);
    waiting_ = false;
    idle_.notify_all();
  }
}

// Called with the lock held; waits without it.
void Standby::notifyNormal(std::unique_lock<std::mutex>& lock, const Pending& pending) {
  try {
    lock.unlock();
    const bool fired = timer_.WaitUntil(pending.deadline, *pending.cancel);
    lock.lock();
    // A wakeup can slip in between the timer's return and the relock. Its signal is also given
    // under mutex_, so this second look catches it and no late normal follows.
    if (fired && !pending.cancel->Signalled()) {
      if (options_.publish) options_.publish(StandbyState::kNormal);
      last_event_ = clock_.Now();
    }
  } catch (const std::exception& e) {
    // The timer throws with the lock released, publish with it held; NormalLoop needs it held in
    // either case.
    if (!lock.owns_lock()) lock.lock();
    logger::Error("Notify normal panic:", e.what());
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    logger::Error("Notify normal panic:", "unknown");
  }
  // During the wait a wakeup and another disconnect may have stored a newer entry, which must
  // stay.
  if (pending_ && pending_->id == pending.id) pending_.reset();
}

// Blocks while a normal is still waiting for its deadline, so a test with its own clock has to
// move it or cancel the entry first.
void Standby::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !waiting_ && !NewPendingLocked(); });
}

}  // namespace service::m2m
