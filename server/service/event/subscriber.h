// One WebSocket subscription as the hub sees it, and its bounded queue of event texts.
#ifndef SERVER_SERVICE_EVENT_SUBSCRIBER_H_
#define SERVER_SERVICE_EVENT_SUBSCRIBER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace service::event {

// An encoded event, shared by every queue it is handed to.
using EventText = std::shared_ptr<const std::string>;

// A first-in, first-out queue of event texts that can be closed. One producer (the hub's handler
// thread) hands texts over, waiting or not; one consumer takes them without blocking (an
// asynchronous writer) or blocking (tests). Thread-safe.
//
// Texts of their own (a job's start and end, a user deleted) fill at most `capacity` places. A
// text with a merge key (a job's progress, a device name: each says all that the one before it
// of its key said) holds no such place: it takes the place of the one of its key still queued, or
// comes after the others, so the queue holds at most one of each key. Their number is bounded
// by the keys, not by how fast they come.
class NotifyQueue {
 public:
  static constexpr size_t kCapacity = 10;

  explicit NotifyQueue(size_t capacity = kCapacity) : capacity_(capacity) {}
  NotifyQueue(const NotifyQueue&) = delete;
  NotifyQueue& operator=(const NotifyQueue&) = delete;

  // Appends text, waiting while the queue is full. Returns false, dropping the text, when the
  // queue is closed or gets closed while waiting. Calls the waker when the queue was empty.
  bool Push(EventText text);

  enum class Offer { kQueued, kFull, kClosed, kMerged };
  // Appends text unless the queue is closed, or full and text has no merge key; never waits.
  // Calls the waker when the queue was empty. A text with a key takes the place of the one of
  // its key still queued (kMerged), so that the texts around it keep their order.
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
  // Texts queued, merged ones included.
  size_t size() const;

  // Called outside the lock when a text arrives in an empty queue and when the queue closes, so
  // that an asynchronous consumer knows to look (it must then TryPop until kEmpty). Texts pushed
  // before a waker is set simply wait in the queue. The waker must not block; it may throw (the
  // exception reaches the caller of Push or Close).
  void SetWaker(std::function<void()> waker);

 private:
  struct Queued {
    EventText text;
    std::string merge;  // empty: a text of its own, which holds one of the places
  };

  // Queues text under the held lock (released when the waker is called).
  void Append(EventText text, std::string_view merge, std::unique_lock<std::mutex>& lock);
  // Takes the oldest text; the queue must not be empty.
  void PopFront(EventText* out);
  void CallWaker(std::unique_lock<std::mutex>& lock);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;                        // a text was taken or the queue closed
  std::condition_variable ready_;                       // a text arrived or the queue closed
  std::deque<Queued> texts_;                            // guarded by mutex_
  size_t own_ = 0;                                      // texts_ without a key; guarded by mutex_
  bool closed_ = false;                                 // guarded by mutex_
  std::shared_ptr<const std::function<void()>> waker_;  // guarded by mutex_
};

// One subscription: its number, its user and client, and its queue. Shared by the hub's registry
// and the connection that serves it; lives until both let go.
struct Subscriber {
  // `capacity`: the queue's; the server's subscriptions keep the default.
  Subscriber(int32_t id, std::string user_id, std::string client,
             size_t capacity = NotifyQueue::kCapacity)
      : ID(id), UserID(std::move(user_id)), Client(std::move(client)), Notify(capacity) {}

  const int32_t ID;          // "id": unique in the process, from 1
  const std::string UserID;  // "uid": the user of the session that subscribed
  const std::string Client;  // "client": that session's login_client
  NotifyQueue Notify;        // filled by the hub, emptied by the connection's writer

  // {"id":..,"uid":..,"client":..} for log lines; "{}" when it cannot be written.
  std::string String() const;
};

}  // namespace service::event

#endif  // SERVER_SERVICE_EVENT_SUBSCRIBER_H_
