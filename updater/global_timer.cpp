/*
 * Fires registered callbacks from a single thread that polls the timer list. SetTimer adds an
 * entry and signals the thread, which then calls Tick over and over until the list is empty again.
 * Tick either calls a due callback directly or posts it as a deferred FireStep. The list is
 * guarded by one recursive mutex, and the fired flag tells both Tick and a FireStep still waiting
 * that a timer is done.
 */
#include "updater/global_timer.h"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace updater {

namespace {

CGlobalTimer* g_instance = nullptr;  // set once, before the exit handler is registered

}  // namespace

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // The cut value wraps after about 49.7 days. Unsigned subtraction still gives the right age: set
  // at 0xFFFFFFF0 and checked at 0x10, a timer is 32 ms old.
  return static_cast<uint32_t>(ms);
}

void TTimerCallBack::FireStep(CSharedPtr<TTimerCallBack> /*self*/) {
  // A deferred one-shot can be posted by several ticks before the first post runs; that one sets
  // the flag and the others end here. KillTimer sets it too, which cancels posts already under
  // way.
  if (fired) return;
  if (!repeat) fired = true;
  callback->Fire();
}

CGlobalTimer& CGlobalTimer::GetInstance() {
  static CGlobalTimer* instance = [] {
    auto* timer = new CGlobalTimer;  // never freed: requests may be destroyed during exit
    g_instance = timer;
    timer->thread_.Start();
    std::atexit([] { g_instance->StopThread(); });
    return timer;
  }();
  return *instance;
}

CGlobalTimer::CGlobalTimer() : thread_([this] { ThreadBody(); }) {}

void CGlobalTimer::StopThread() { thread_.Stop(); }

void CGlobalTimer::SetTimer(CSharedPtr<ITimerCallback> callback, uint32_t interval_ms, bool repeat,
                            bool deliver_deferred) {
  if (!callback) return;
  auto timer = std::make_shared<TTimerCallBack>();
  timer->repeat = repeat;
  timer->deliver_deferred = deliver_deferred;
  timer->interval = interval_ms;
  timer->callback = std::move(callback);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    timer->last_fired = TickCount();
    timers_.push_back(std::move(timer));
  }
  thread_.SignalEvent();
}

void CGlobalTimer::KillTimer(const ITimerCallback& callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Walks from the back, so an erase shifts only entries that were already checked.
  for (size_t i = timers_.size(); i-- > 0;) {
    const ITimerCallback& other = *timers_[i]->callback;
    if (other.Owner() == callback.Owner() && other.Id() == callback.Id()) {
      // Erasing alone would not stop a deferred call that holds its own reference to the timer.
      timers_[i]->fired = true;
      timers_.erase(timers_.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

void CGlobalTimer::KillTimer(const void* owner, std::optional<int> id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = timers_.size(); i-- > 0;) {
    const ITimerCallback& other = *timers_[i]->callback;
    if (other.Owner() == owner && (!id || other.Id() == *id)) {
      timers_[i]->fired = true;
      timers_.erase(timers_.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

size_t CGlobalTimer::Count() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return timers_.size();
}

void CGlobalTimer::Tick() {
  // Recursive, because a callback fired below may call SetTimer or KillTimer on this same thread.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (thread_.stopping()) return;
  const uint32_t now = TickCount();
  // Walk by index: a callback may set or kill timers while we walk.
  for (size_t i = timers_.size(); i-- > 0;) {
    // A callback may have killed several timers, leaving the index past the new end.
    if (i >= timers_.size()) continue;
    // A counted copy, so the timer outlives its own removal when its callback kills it.
    CSharedPtr<TTimerCallBack> timer = timers_[i];
    // Strictly later: ticks are whole milliseconds, so ">=" could fire up to 1 ms early.
    if (static_cast<uint32_t>(now - timer->last_fired) <= timer->interval) continue;
    if (timer->fired) {
      timers_.erase(timers_.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    // The next interval counts from this pass, not from the moment it was due, so a late firing is
    // not caught up.
    if (timer->repeat) timer->last_fired = now;
    if (timer->deliver_deferred) {
      DeliverAsyncCall(std::make_unique<CAsyncMemFun1<TTimerCallBack, CSharedPtr<TTimerCallBack>>>(
          timer.get(), &TTimerCallBack::FireStep, timer));
    } else {
      if (!timer->repeat) timer->fired = true;
      timer->callback->Fire();
    }
  }
}

void CGlobalTimer::ThreadBody() {
  while (!thread_.stopping()) {
    bool empty;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      empty = timers_.empty();
    }
    if (empty) thread_.WaitEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Tick();
  }
}

}  // namespace updater
