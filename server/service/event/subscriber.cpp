#include "server/service/event/subscriber.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "server/model/http_response.h"

namespace service::event {

bool NotifyQueue::Push(EventText text) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return closed_ || texts_.size() < capacity_; });
  if (closed_) return false;
  const bool was_empty = texts_.empty();
  QueueHeld(Clock::now());
  Append(std::move(text), {}, was_empty, lock);
  return true;
}

NotifyQueue::Offer NotifyQueue::TryPush(EventText text, std::string_view merge) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return Offer::kClosed;
  const Clock::time_point now = Clock::now();
  const bool was_empty = texts_.empty();
  if (merge.empty()) {
    QueueHeld(now);
  } else {
    for (Queued& q : texts_) {
      if (q.merge != merge) continue;
      q.text = std::move(text);  // in its place: the events around it keep their order
      return Offer::kMerged;
    }
    auto held = std::find_if(held_.begin(), held_.end(),
                             [merge](const Queued& q) { return q.merge == merge; });
    const auto last = admitted_.find(merge);
    if (last != admitted_.end() && now - last->second < progress_gap_) {
      if (held != held_.end()) {
        held->text = std::move(text);
      } else {
        held_.push_back({std::move(text), std::string(merge)});
      }
      return Offer::kHeld;
    }
    if (held != held_.end()) held_.erase(held);  // this one says all the held one did
    // Keys not heard of for a gap are as good as new: forgotten, so the map stays small.
    std::erase_if(admitted_, [&](const auto& k) { return now - k.second >= progress_gap_; });
    if (texts_.size() >= capacity_) return Offer::kLeftOut;
    admitted_.emplace(std::string(merge), now);
  }
  if (texts_.size() >= capacity_) return Offer::kFull;
  Append(std::move(text), merge, was_empty, lock);
  return Offer::kQueued;
}

void NotifyQueue::QueueHeld(Clock::time_point now) {
  for (Queued& q : held_) {
    // Room is kept for the text that comes after them; the rest is left out, as progress that
    // meets a full queue is.
    if (texts_.size() + 1 >= capacity_) break;
    admitted_[q.merge] = now;
    texts_.push_back(std::move(q));
  }
  held_.clear();
}

void NotifyQueue::Append(EventText text, std::string_view merge, bool was_empty,
                         std::unique_lock<std::mutex>& lock) {
  texts_.push_back({std::move(text), std::string(merge)});
  ready_.notify_one();
  // A consumer that found the queue non-empty keeps taking texts until it is empty, so only the
  // first text needs to wake it; this keeps one wake-up per burst instead of one per text. Held
  // texts that went in just before count as this one's burst.
  if (was_empty) CallWaker(lock);
}

NotifyQueue::Pop NotifyQueue::TryPop(EventText* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (texts_.empty()) return closed_ ? Pop::kClosed : Pop::kEmpty;
  *out = std::move(texts_.front().text);
  texts_.pop_front();
  room_.notify_one();
  return Pop::kText;
}

bool NotifyQueue::WaitPop(EventText* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !texts_.empty(); });
  if (texts_.empty()) return false;
  *out = std::move(texts_.front().text);
  texts_.pop_front();
  room_.notify_one();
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
