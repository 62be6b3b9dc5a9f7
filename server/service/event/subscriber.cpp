/*
 * Hands event texts from a producer to a consumer under one mutex and two condition variables, and
 * formats a subscription for log lines. Push and TryPush both queue through Append, TryPop and
 * WaitPop both take through PopFront, and these two helpers keep own_ in step with the deque. An
 * asynchronous consumer learns of new work through the waker, which runs after the lock is
 * released.
 */
#include "server/service/event/subscriber.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "server/model/http_response.h"

namespace service::event {

bool NotifyQueue::Push(EventText text) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only own_ counts against the capacity: with ten texts of their own and two keyed ones queued,
  // size() is 12, and taking a keyed one does not end this wait.
  room_.wait(lock, [this] { return closed_ || own_ < capacity_; });
  if (closed_) return false;
  Append(std::move(text), {}, lock);
  return true;
}

NotifyQueue::Offer NotifyQueue::TryPush(EventText text, std::string_view merge) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return Offer::kClosed;
  if (!merge.empty()) {
    for (Queued& q : texts_) {
      if (q.merge != merge) continue;
      q.text = std::move(text);  // in its place: the events around it keep their order
      return Offer::kMerged;
    }
  } else if (own_ >= capacity_) {
    return Offer::kFull;
  }
  Append(std::move(text), merge, lock);
  return Offer::kQueued;
}

void NotifyQueue::Append(EventText text, std::string_view merge,
                         std::unique_lock<std::mutex>& lock) {
  const bool was_empty = texts_.empty();
  if (merge.empty()) ++own_;
  texts_.push_back({std::move(text), std::string(merge)});
  ready_.notify_one();
  // A consumer that found the queue non-empty keeps taking texts until it is empty, so only the
  // first text needs to wake it; this keeps one wake-up per burst instead of one per text.
  if (was_empty) CallWaker(lock);
}

void NotifyQueue::PopFront(EventText* out) {
  *out = std::move(texts_.front().text);
  // The key is read before pop_front destroys the entry; own_ drops just for the texts that Append
  // counted.
  if (texts_.front().merge.empty()) --own_;
  texts_.pop_front();
  room_.notify_one();
}

NotifyQueue::Pop NotifyQueue::TryPop(EventText* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (texts_.empty()) return closed_ ? Pop::kClosed : Pop::kEmpty;
  PopFront(out);
  return Pop::kText;
}

bool NotifyQueue::WaitPop(EventText* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !texts_.empty(); });
  if (texts_.empty()) return false;
  PopFront(out);
  return true;
}

void NotifyQueue::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  room_.notify_all();
  ready_.notify_all();
  CallWaker(lock);
}

bool NotifyQueue::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

size_t NotifyQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_.size();
}

void NotifyQueue::SetWaker(std::function<void()> waker) {
  auto w = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  waker_ = std::move(w);
}

// Copies the pointer under the lock, so a SetWaker during the call cannot destroy the function
// being run. The lock is released first because the waker may call TryPop, which takes the same
// mutex; callers must not touch guarded members afterwards.
void NotifyQueue::CallWaker(std::unique_lock<std::mutex>& lock) {
  auto waker = waker_;
  lock.unlock();
  if (waker) (*waker)();
}

std::string Subscriber::String() const {
  try {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = ID;
    j["uid"] = UserID;
    j["client"] = Client;
    return model::JSONText(j);
  } catch (...) {
    return "{}";
  }
}

}  // namespace service::event
