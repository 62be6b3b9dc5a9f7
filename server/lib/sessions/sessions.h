// The session table: from a cloud account token to its user, in memory only (a restart ends every
// session). A session expires the number of seconds the sign-in gave after it; use never extends
// it. Tokens are compared byte for byte and never logged.
#ifndef SERVER_LIB_SESSIONS_SESSIONS_H_
#define SERVER_LIB_SESSIONS_SESSIONS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/base/error.h"
#include "server/model/user.h"

namespace sessions {

// Lifetime used when the sign-in gives none (0 or less).
inline constexpr int64_t kDefaultLifetime = 7200;
inline constexpr std::chrono::seconds kSweepInterval{60};

// Unix seconds now; tests pass their own.
using Clock = std::function<int64_t()>;
int64_t SystemClock();
// Told on the looking thread, after each Get of a live or missing session, whether the thread's
// cache answered it (tests pass one to see the cache at work).
using LookupObserver = std::function<void(bool cached)>;

// The table itself. Every method that changes the map holds the table's one mutex from its first
// to its last access of the map and calls nothing outside but the clock; safe from any thread.
//
// Lookups of a session a thread has seen before take no lock: each thread keeps the few sessions
// it looked up last, each with the table's count of removals at the time, and uses one only while
// that count is unchanged and the session has not expired. Every removal or replacement counts,
// so a cached session never outlives its entry. A thread's cached user is a copy of its own, so
// that threads checking the same session do not share a reference count.
class Table {
 public:
  explicit Table(Clock clock = SystemClock, LookupObserver observer = nullptr);

  // Stores a copy of user under token for lifetime seconds (kDefaultLifetime when <= 0). A token
  // already stored takes the new user and expiry and keeps its access time.
  void Save(const std::string& token, const model::User& user, int64_t lifetime);
  // The user of a live session, or null; an expired session is dropped. Sets the access time.
  std::shared_ptr<const model::User> Get(const std::string& token);
  // Drops every session.
  void Clean();
  // Drops every session whose token begins with one of the prefixes (empty ones are ignored).
  void CleanPrefixes(const std::vector<std::string>& prefixes);
  // Drops every expired session; returns how many.
  size_t Sweep();
  size_t size() const;
  // The access time of a stored session (Unix seconds), or -1 when there is none.
  int64_t AccessAt(const std::string& token) const;

 private:
  // A stored session. Fixed once stored, but for the access time, which cached lookups set
  // without the mutex; a replaced session is a new entry.
  struct Entry {
    std::shared_ptr<const model::User> user;
    int64_t expired_at = 0;
    std::atomic<int64_t> access_at{0};
  };

  std::shared_ptr<const model::User> GetLocked(const std::string& token, int64_t now);
  // Marks every cached lookup stale; with mutex_ held, after the change.
  void Removed() { removals_.fetch_add(1, std::memory_order_release); }

  Clock clock_;
  LookupObserver observer_;
  const uint64_t id_;  // tells tables apart in the threads' caches, even at a reused address
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> sessions_;  // guarded by mutex_
  std::atomic<uint64_t> removals_{0};
};

// Sweeps a table every interval on a thread of its own until destroyed. A sweep that throws is
// logged ("Auto clean session panic:") and the next one runs as usual. after_sweep, when given,
// runs after every sweep attempt (tests wait on it).
class Sweeper {
 public:
  Sweeper(Table* table, std::chrono::milliseconds interval,
          std::function<void()> after_sweep = nullptr);
  ~Sweeper();  // stops and joins
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

 private:
  void Loop();

  Table* table_;
  std::chrono::milliseconds interval_;
  std::function<void()> after_sweep_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

// --- The process's table ---

// Starts the process's sweeper (every 60 seconds; the first sweep a minute after the call).
// Called first thing in main; later calls do nothing.
void StartSweeper();

// The fixed prefix the cloud puts in front of every account token (a setting). CleanUsers needs
// it; set once at start-up.
void SetTokenPrefix(std::string prefix);

void Save(const std::string& token, const model::User& user, int64_t lifetime);
std::shared_ptr<const model::User> Get(const std::string& token);

// What a token is worth: the user of a live session, or null and the refusal the API answers.
struct Verdict {
  std::shared_ptr<const model::User> user;
  model::Error error;  // set exactly when user is null
};

// Without a live session: -40001 "Invalid session '<token>'".
Verdict CheckSession(const std::string& token);
// As CheckSession, and a user who is not the administrator is refused -40003 "Permission denied".
Verdict CheckAdminSession(const std::string& token);

void Clean();
// Drops the sessions of these users: the tokens beginning with the token prefix and the MD5 of
// the user id.
void CleanUsers(const std::vector<std::string>& user_ids);

}  // namespace sessions

#endif  // SERVER_LIB_SESSIONS_SESSIONS_H_
