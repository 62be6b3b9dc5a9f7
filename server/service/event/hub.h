// The event hub: producers Publish events into one bounded queue; one handler thread takes them
// in order and hands each one's text to the queue of every subscriber it concerns. The hub also
// keeps the registry of subscribers (at most 1024).
//
// Publish works from process start; the handler runs once EventService (or Hub::Start) is
// called, so events published before then wait in the queue. The handler never waits on a
// subscriber: one that has ten events of their own waiting when another comes is dropped
// (unsubscribed, its queue closed, which ends its connection), so that one slow reader never
// delays the others. Events with a merge key (a job's progress, a user's device name, avatar or
// client names) are thinned instead and never count towards a drop: each key reaches the
// subscribers at most once every progress_gap, its newest held meanwhile and sent once the gap
// is over or when its series ends, and a subscriber's queue keeps only the newest of each key. So a
// reader that takes what it is sent gets every job's start, its last progress before its end, and
// its end, whatever else is published, and no one user's bursts drop another's readers.
#ifndef SERVER_SERVICE_EVENT_HUB_H_
#define SERVER_SERVICE_EVENT_HUB_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  // The least time between two events of one merge key: a job's progress reaches a socket a few
  // times a second, however fast the job and the reader go, so the kernel's buffers never fill
  // with progress that a later text says all of.
  std::chrono::milliseconds progress_gap{250};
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
  // `merge`, when not empty, marks an event that a newer one of the same key says all of (see
  // above); a job's first progress has none, so that its start always arrives. Empty: the
  // event's own key (EventMsg::Merge), if any.
  void Publish(const EventMsg& msg, std::string merge = {});
  // The event that ends the series of `merge` (a job's end): the newest of the key still held
  // goes first, then this one as an event of its own; the key is forgotten.
  void PublishEnd(const EventMsg& msg, std::string merge);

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
  using Clock = std::chrono::steady_clock;
  struct Queued {
    std::string uid;
    EventText text;
    std::string merge;  // Publish's
    bool ends = false;  // PublishEnd's
  };
  // One merge key's pace, on the handler thread only.
  struct Paced {
    Clock::time_point sent;      // when the key's last event went to the subscribers
    std::optional<Queued> held;  // the newest that came sooner than a gap after it
  };
  using Registry = std::vector<std::shared_ptr<Subscriber>>;

  void Enqueue(Queued q);
  void HandlerLoop();
  void Subscribing();
  void HandlerEvent(Queued& q);
  // Hands q to every subscriber it concerns; with its key when `merged`.
  void Deliver(const Queued& q, bool merged);
  // Sends the held events whose gap is over; forgets keys not heard of for a gap.
  void SendDue(Clock::time_point now);
  enum class Took { kEvent, kDue, kStop };
  // Waits for the next event, or until a held one is due.
  Took Take(Queued* out);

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

  std::map<std::string, Paced, std::less<>> paced_;  // the handler thread's own

  std::once_flag started_;
  std::thread handler_;
};

// --- The process's hub, created on first use ---

Hub& DefaultHub();

void Publish(const EventMsg& msg, std::string merge = {});
void PublishEnd(const EventMsg& msg, std::string merge);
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
