// The event hub: producers Publish events into one bounded queue; one handler thread takes them
// in order and hands each one's text to the queue of every subscriber it concerns. The hub also
// keeps the registry of subscribers (at most 1024).
//
// Publish works from process start; the handler runs once EventService (or Hub::Start) is
// called, so events published before then wait in the queue. The handler never waits on a
// subscriber: one whose queue is full when an event comes is dropped (unsubscribed, its queue
// closed, which ends its connection), so that one slow reader never delays the others. Progress
// events (Publish's `merge`) are thinned instead: a queued one gives way to the newer one, and a
// full queue leaves one out, so that a burst of progress never drops a client that reads.
#ifndef SERVER_SERVICE_EVENT_HUB_H_
#define SERVER_SERVICE_EVENT_HUB_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/error.h"
#include "server/service/event/event_msg.h"
#include "server/service/event/subscriber.h"

namespace service::event {

struct HubOptions {
  size_t queue_capacity = 256;    // events waiting for the handler
  size_t max_subscribers = 1024;  // registered subscriptions
  // Pause before the handler loop starts again after a delivery failed.
  std::chrono::milliseconds restart_delay{std::chrono::seconds(2)};
};

class Hub {
 public:
  explicit Hub(HubOptions options = {});
  // Stops the handler thread: closes every registered queue, and lets producers still waiting in
  // Publish return without queueing.
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Encodes the event now (later changes to the caller's objects do not show), queues it,
  // waiting while the queue is full, and logs "Publish msg:". Cannot fail. Any thread.
  // `merge`, when not empty, marks progress that a newer event of the same key says all of: a
  // subscriber's queue keeps only the newest of them, and leaves one out when it is full rather
  // than dropping its reader (NotifyQueue::TryPush).
  void Publish(const EventMsg& msg, std::string merge = {});

  // Registers s at the end of the registry; refused with "Too many websocket connections: <n>"
  // when it is full (the registry is unchanged then).
  [[nodiscard]] model::Error Subscribe(std::shared_ptr<Subscriber> s);
  // Closes the queue of the first subscriber with that id and removes it; an unknown id does
  // nothing.
  void Unsubscribe(int32_t id);
  // Registered subscribers now.
  size_t Count() const;

  // Starts the handler thread; later calls do nothing.
  void Start();

 private:
  struct Queued {
    std::string uid;
    EventText text;
    std::string merge;  // Publish's
  };
  using Registry = std::vector<std::shared_ptr<Subscriber>>;

  void HandlerLoop();
  void Subscribing();
  void HandlerEvent(const Queued& q);
  bool Take(Queued* out);

  const HubOptions options_;

  mutable std::mutex queue_mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<Queued> queue_;  // guarded by queue_mutex_
  bool stopping_ = false;     // guarded by queue_mutex_

  // suberMutex: guards the registry. The registry itself is never changed in place: Subscribe
  // and Unsubscribe swap in a new copy, so a delivery's snapshot is one pointer copy.
  mutable std::mutex suber_mutex_;
  std::shared_ptr<const Registry> suber_list_;  // guarded by suber_mutex_

  std::once_flag started_;
  std::thread handler_;
};

// --- The process's hub, created on first use ---

Hub& DefaultHub();

void Publish(const EventMsg& msg, std::string merge = {});
void Publish(std::string channel, std::string uid, std::string action,
             nlohmann::ordered_json content);
[[nodiscard]] model::Error Subscribe(std::shared_ptr<Subscriber> s);
void Unsubscribe(int32_t id);
size_t SubscriberCount();

// Starts the process hub's handler and returns at once. Also raises the process's soft limit of
// open files to its hard limit, since every subscription holds a socket for its whole life.
void EventService();

}  // namespace service::event

#endif  // SERVER_SERVICE_EVENT_HUB_H_
