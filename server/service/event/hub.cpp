#include "server/service/event/hub.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "server/base/codes.h"
#include "server/lib/logger/logger.h"

namespace service::event {

Hub::Hub(HubOptions options) : options_(options), suber_list_(std::make_shared<const Registry>()) {}

Hub::~Hub() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stopping_ = true;
  }
  not_full_.notify_all();
  not_empty_.notify_all();
  // Every connection's writer ends when its queue closes. Closed outside the lock: a waker may
  // end the last hold on a connection, whose end unsubscribes.
  std::shared_ptr<const Registry> left;
  {
    std::lock_guard<std::mutex> lock(suber_mutex_);
    left = suber_list_;
  }
  for (const auto& s : *left) s->Notify.Close();
  if (handler_.joinable()) handler_.join();
}

void Hub::Publish(const EventMsg& msg, std::string merge) {
  // Encoding here captures the content as it is now; a producer may keep changing its own copy.
  if (merge.empty()) merge = msg.Merge;
  Enqueue({msg.UserID, std::make_shared<const std::string>(msg.String()), std::move(merge)});
}

void Hub::PublishEnd(const EventMsg& msg, std::string merge) {
  Enqueue({msg.UserID, std::make_shared<const std::string>(msg.String()), std::move(merge), true});
}

void Hub::Enqueue(Queued q) {
  const EventText text = q.text;
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    not_full_.wait(lock, [this] { return stopping_ || queue_.size() < options_.queue_capacity; });
    if (stopping_) return;
    queue_.push_back(std::move(q));
  }
  not_empty_.notify_one();
  logger::Debug("Publish msg:", *text);
}

model::Error Hub::Subscribe(std::shared_ptr<Subscriber> s) {
  std::lock_guard<std::mutex> lock(suber_mutex_);
  if (suber_list_->size() >= options_.max_subscribers) {
    return model::NewError(model::kCodeFailed,
                           model::TooManyWebsocketsText(static_cast<int>(suber_list_->size())));
  }
  auto next = std::make_shared<Registry>(*suber_list_);
  next->push_back(std::move(s));
  suber_list_ = std::move(next);
  return {};
}

void Hub::Unsubscribe(int32_t id) {
  std::lock_guard<std::mutex> lock(suber_mutex_);
  const Registry& list = *suber_list_;
  auto it = std::find_if(list.begin(), list.end(), [id](const auto& s) { return s->ID == id; });
  if (it == list.end()) return;
  (*it)->Notify.Close();
  auto next = std::make_shared<Registry>();
  next->reserve(list.size() - 1);
  next->insert(next->end(), list.begin(), it);
  next->insert(next->end(), it + 1, list.end());
  suber_list_ = std::move(next);
}

size_t Hub::Count() const {
  std::lock_guard<std::mutex> lock(suber_mutex_);
  return suber_list_->size();
}

void Hub::Start() {
  std::call_once(started_, [this] { handler_ = std::thread([this] { HandlerLoop(); }); });
}

void Hub::HandlerLoop() {
  for (;;) {
    Subscribing();
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (stopping_) return;
    // After a failure: events keep queueing meanwhile and are delivered once the loop runs again.
    not_empty_.wait_for(lock, options_.restart_delay, [this] { return stopping_; });
    if (stopping_) return;
  }
}

void Hub::Subscribing() {
  for (;;) {
    Queued q;
    const Took took = Take(&q);
    if (took == Took::kStop) return;
    try {
      // Held events go before the one just taken, which was published after them.
      SendDue(Clock::now());
      if (took == Took::kEvent) HandlerEvent(q);
    } catch (const std::exception& e) {
      logger::Error("Subscribe msg panic:", std::string(e.what()));
      return;
    } catch (...) {
      logger::Error("Subscribe msg panic:", "unknown exception");
      return;
    }
  }
}

Hub::Took Hub::Take(Queued* out) {
  std::optional<Clock::time_point> due;
  for (const auto& [key, p] : paced_) {
    if (p.held && (!due || p.sent + options_.progress_gap < *due))
      due = p.sent + options_.progress_gap;
  }
  std::unique_lock<std::mutex> lock(queue_mutex_);
  const auto ready = [this] { return stopping_ || !queue_.empty(); };
  if (!due) {
    not_empty_.wait(lock, ready);
  } else if (!not_empty_.wait_until(lock, *due, ready)) {
    return Took::kDue;
  }
  if (stopping_) return Took::kStop;
  *out = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  not_full_.notify_one();
  return Took::kEvent;
}

void Hub::HandlerEvent(Queued& q) {
  logger::Debug("Receive msg:", *q.text);
  if (q.merge.empty()) return Deliver(q, false);
  const Clock::time_point now = Clock::now();
  auto it = paced_.find(q.merge);
  if (q.ends) {
    // The key's last progress arrives, and before its end.
    std::optional<Queued> held;
    if (it != paced_.end()) {
      held = std::move(it->second.held);
      paced_.erase(it);
    }
    if (held) Deliver(*held, true);
    return Deliver(q, false);
  }
  if (it != paced_.end() && now - it->second.sent < options_.progress_gap) {
    it->second.held = std::move(q);
    return;
  }
  paced_.insert_or_assign(q.merge, Paced{now, std::nullopt});
  Deliver(q, true);
}

void Hub::SendDue(Clock::time_point now) {
  for (auto it = paced_.begin(); it != paced_.end();) {
    Paced& p = it->second;
    if (now - p.sent < options_.progress_gap) {
      ++it;
    } else if (!p.held) {
      it = paced_.erase(it);  // not heard of for a gap: its next event goes at once
    } else {
      // Taken out first: one whose delivery fails is lost, as any event is then.
      const Queued held = std::move(*p.held);
      p.held.reset();
      p.sent = now;
      ++it;
      Deliver(held, true);
    }
  }
}

void Hub::Deliver(const Queued& q, bool merged) {
  std::shared_ptr<const Registry> receivers;
  {
    std::lock_guard<std::mutex> lock(suber_mutex_);
    receivers = suber_list_;
  }
  // No lock from here on. A subscriber that has ten events of their own waiting is dropped
  // rather than waited on: waiting held every later event up for everyone, for as long as the
  // slowest reader's write deadline. A client that is dropped reconnects. Merged events never
  // fill a queue: a client that reads keeps up with any burst of them.
  const bool everyone = q.uid == kAllUsers;
  const std::string_view merge = merged ? std::string_view(q.merge) : std::string_view();
  for (const auto& s : *receivers) {
    if (!everyone && s->UserID != q.uid) continue;
    if (s->Notify.TryPush(q.text, merge) != NotifyQueue::Offer::kFull) continue;
    logger::Warn("Drop slow event subscriber:", s->String());
    Unsubscribe(s->ID);
  }
}

// --- The process's hub ---

Hub& DefaultHub() {
  static Hub hub;
  return hub;
}

void Publish(const EventMsg& msg, std::string merge) {
  DefaultHub().Publish(msg, std::move(merge));
}

void PublishEnd(const EventMsg& msg, std::string merge) {
  DefaultHub().PublishEnd(msg, std::move(merge));
}

void Publish(std::string channel, std::string uid, std::string action,
             nlohmann::ordered_json content) {
  DefaultHub().Publish(
      EventMsg{std::move(channel), std::move(uid), std::move(action), std::move(content)});
}

model::Error Subscribe(std::shared_ptr<Subscriber> s) {
  return DefaultHub().Subscribe(std::move(s));
}

void Unsubscribe(int32_t id) { DefaultHub().Unsubscribe(id); }

size_t SubscriberCount() { return DefaultHub().Count(); }

namespace {

// Each subscription holds a socket for as long as it lasts; 1024 of them do not fit the usual
// soft limit of 1024 descriptors beside the server's files and databases.
void RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  const rlim_t old = rl.rlim_cur;
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    logger::Warn("Raise open files limit error:", std::string(std::strerror(errno)));
    return;
  }
  logger::Info("Open files limit raised: %d -> %d", static_cast<uint64_t>(old),
               static_cast<uint64_t>(rl.rlim_cur));
}

}  // namespace

void EventService() {
  RaiseOpenFileLimit();
  DefaultHub().Start();
}

}  // namespace service::event
