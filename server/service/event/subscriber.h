// One WebSocket subscription as the hub sees it, and its bounded queue of event texts.
#ifndef SERVER_SERVICE_EVENT_SUBSCRIBER_H_
#define SERVER_SERVICE_EVENT_SUBSCRIBER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace service::event {

// An encoded event, shared by every queue it is handed to.
using EventText = std::shared_ptr<const std::string>;

// A first-in, first-out queue of at most `capacity` texts that can be closed. One producer (the
// hub's handler thread) hands texts over, waiting or not; one consumer takes them without blocking
// (an asynchronous writer) or blocking (tests). Thread-safe.
class NotifyQueue {
 public:
  static constexpr size_t kCapacity = 10;
  // The least time between two texts of one merge key entering the queue: a job's progress
  // reaches a socket a few times a second, however fast the job and the reader go, so the
  // kernel's buffers never fill with progress that a later text says all of.
  static constexpr std::chrono::milliseconds kProgressGap{250};

  explicit NotifyQueue(size_t capacity = kCapacity,
                       std::chrono::milliseconds progress_gap = kProgressGap)
      : capacity_(capacity), progress_gap_(progress_gap) {}
  NotifyQueue(const NotifyQueue&) = delete;
  NotifyQueue& operator=(const NotifyQueue&) = delete;

  // Appends text, waiting while the queue is full. Returns false, dropping the text, when the
  // queue is closed or gets closed while waiting. Calls the waker when the queue was empty.
  bool Push(EventText text);

  enum class Offer { kQueued, kFull, kClosed, kMerged, kLeftOut, kHeld };
  // Appends text unless the queue is full or closed; never waits. Calls the waker when the queue
  // was empty. A text with a `merge` key says all that an older one of that key says (a job's
  // progress): it takes the place of the one still queued (kMerged), and a full queue leaves it
  // out (kLeftOut) rather than refusing it, since the next one will do. One that comes sooner
  // than progress_gap after the last of its key entered the queue is held back (kHeld), the
  // newest of each key only: a later one of its key that is due takes its place, and any text
  // without a key (a job's end) is queued after the held ones, so that the last progress before
  // an end still arrives, and before it.
  Offer TryPush(EventText text, std::string_view merge = {});

  enum class Pop { kText, kEmpty, kClosed };
  // Takes the oldest text without waiting. A closed queue still yields the texts it holds, then
  // kClosed.
  Pop TryPop(EventText* out);
  // Waits for a text; false once the queue is closed and empty.
  bool WaitPop(EventText* out);

  // Wakes every waiting hand-over and reader, and the waker; later pushes do nothing.
  void Close();
  bool closed() const;
  size_t size() const;

  // Called outside the lock when a text arrives in an empty queue and when the queue closes, so
  // that an asynchronous consumer knows to look (it must then TryPop until kEmpty). Texts pushed
  // before a waker is set simply wait in the queue. The waker must not block; it may throw (the
  // exception reaches the caller of Push or Close).
  void SetWaker(std::function<void()> waker);

 private:
  struct Queued {
    EventText text;
    std::string merge;  // empty: never merged
  };

  using Clock = std::chrono::steady_clock;

  // Queues text under the held lock (released when the waker is called); was_empty: whether
  // the queue was empty when the caller took the lock.
  void Append(EventText text, std::string_view merge, bool was_empty,
              std::unique_lock<std::mutex>& lock);
  // Moves the held texts into the queue, as far as there is room (the rest is left out).
  void QueueHeld(Clock::time_point now);
  void CallWaker(std::unique_lock<std::mutex>& lock);

  const size_t capacity_;
  const std::chrono::milliseconds progress_gap_;
  mutable std::mutex mutex_;
  std::condition_variable room_;                        // a text was taken or the queue closed
  std::condition_variable ready_;                       // a text arrived or the queue closed
  std::deque<Queued> texts_;                            // guarded by mutex_
  bool closed_ = false;                                 // guarded by mutex_
  std::shared_ptr<const std::function<void()>> waker_;  // guarded by mutex_
  // Progress held back, the newest of each key, in the order the keys were first held; and when
  // each key's last text entered the queue. Both guarded by mutex_, both as small as the jobs.
  std::vector<Queued> held_;
  std::map<std::string, Clock::time_point, std::less<>> admitted_;
};

// One subscription: its number, its user and client, and its queue. Shared by the hub's registry
// and the connection that serves it; lives until both let go.
struct Subscriber {
  // `capacity`, `progress_gap`: the queue's; the server's subscriptions keep the defaults.
  Subscriber(int32_t id, std::string user_id, std::string client,
             size_t capacity = NotifyQueue::kCapacity,
             std::chrono::milliseconds progress_gap = NotifyQueue::kProgressGap)
      : ID(id),
        UserID(std::move(user_id)),
        Client(std::move(client)),
        Notify(capacity, progress_gap) {}

  const int32_t ID;          // "id": unique in the process, from 1
  const std::string UserID;  // "uid": the user of the session that subscribed
  const std::string Client;  // "client": that session's login_client
  NotifyQueue Notify;        // filled by the hub, emptied by the connection's writer

  // {"id":..,"uid":..,"client":..} for log lines; "{}" when it cannot be written.
  std::string String() const;
};

}  // namespace service::event

#endif  // SERVER_SERVICE_EVENT_SUBSCRIBER_H_
