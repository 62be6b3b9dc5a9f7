/*
 * Keeps signed-in users in a map under one mutex, with a small cache in each thread in front of
 * it. Table::Get tries the calling thread's slots first and falls back to GetLocked, which reads
 * the map and fills a slot for next time. Methods that drop or replace entries raise the removal
 * count under the mutex, and this makes older slots useless without touching other threads'
 * memory. A Sweeper thread removes expired entries that are not looked up again. The free
 * functions at the end apply all this to a single table, created on first use.
 */
#include "server/lib/sessions/sessions.h"

#include <exception>
#include <limits>
#include <utility>

#include "server/base/codes.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace sessions {

int64_t SystemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Starts at 1 because a slot with table 0 counts as empty.
std::atomic<uint64_t> g_next_table_id{1};

// The sessions a thread looked up last, of any table.
struct CachedLookup {
  uint64_t table = 0;  // 0: empty
  uint64_t removals = 0;
  std::string token;
  std::shared_ptr<const model::User> user;  // the thread's own copy
  int64_t expired_at = 0;
  std::shared_ptr<std::atomic<int64_t>> access_at;  // the entry's, which it keeps alive
};

struct ThreadCache {
  static constexpr size_t kSlots = 4;
  CachedLookup slots[kSlots];
  size_t next = 0;  // the slot a new lookup takes
};

ThreadCache& Cache() {
  // Each thread has its own instance, so the slots are read and written without a lock.
  thread_local ThreadCache cache;
  return cache;
}

// Sets the access time; the entry's line is written only when the second changes, so that
// threads checking one session do not take turns owning it.
void Touch(std::atomic<int64_t>* access_at, int64_t now) {
  if (access_at->load(std::memory_order_relaxed) != now)
    access_at->store(now, std::memory_order_relaxed);
}

}  // namespace

Table::Table(Clock clock, LookupObserver observer)
    : clock_(std::move(clock)),
      observer_(std::move(observer)),
      id_(g_next_table_id.fetch_add(1, std::memory_order_relaxed)) {}

void Table::Save(const std::string& token, const model::User& user, int64_t lifetime) {
  if (lifetime <= 0) lifetime = kDefaultLifetime;
  // The entry and its copy of the user are built before the lock is taken, which keeps other
  // threads' waiting short.
  auto entry = std::make_shared<Entry>();
  entry->user = std::make_shared<const model::User>(user);
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  // The cloud's lifetime is outside input: saturate instead of overflowing.
  entry->expired_at = now > std::numeric_limits<int64_t>::max() - lifetime
                          ? std::numeric_limits<int64_t>::max()
                          : now + lifetime;
  // A new token gets a null pointer at first, filled two lines below. The mutex is held
  // throughout, so no other thread can meet the null.
  auto [it, inserted] = sessions_.try_emplace(token);
  entry->access_at = inserted ? now : it->second->access_at.load(std::memory_order_relaxed);
  it->second = std::move(entry);
  // A new token needs no count, because failed lookups are not cached and no slot can be out of
  // date.
  if (!inserted) Removed();
}

std::shared_ptr<const model::User> Table::Get(const std::string& token) {
  ThreadCache& cache = Cache();
  // Pairs with the release in Removed(): a removal that finished before this lookup is seen here,
  // and the slots from before it are passed over.
  const uint64_t removals = removals_.load(std::memory_order_acquire);
  for (CachedLookup& slot : cache.slots) {
    if (slot.table != id_ || slot.removals != removals || slot.token != token) continue;
    const int64_t now = clock_();
    // Expired: the locked lookup drops it.
    if (now >= slot.expired_at) break;
    Touch(slot.access_at.get(), now);
    if (observer_) observer_(true);
    return slot.user;
  }
  std::shared_ptr<const model::User> user;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The clock runs with the mutex held, so it must not call back into the table.
    user = GetLocked(token, clock_());
  }
  // Called after the lock is released, so an observer may use the table itself.
  if (observer_) observer_(false);
  return user;
}

// The caller holds mutex_. Besides finding the user, this refreshes the calling thread's slot for
// the token.
std::shared_ptr<const model::User> Table::GetLocked(const std::string& token, int64_t now) {
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  const std::shared_ptr<Entry>& entry = it->second;
  // The expiry second itself is already too late: saved at 100 for 2 seconds, a session lives at
  // 101 and is gone at 102.
  if (now >= entry->expired_at) {
    // After this, entry refers to a destroyed map element and must not be used.
    sessions_.erase(it);
    Removed();
    return nullptr;
  }
  Touch(&entry->access_at, now);
  ThreadCache& cache = Cache();
  CachedLookup* slot = nullptr;
  for (CachedLookup& s : cache.slots) {
    // An outdated slot for the same token is reused, so a token does not take up several slots.
    if (s.table == id_ && s.token == token) slot = &s;
  }
  if (slot == nullptr) {
    // Slots are replaced in turn: after four different tokens, the fifth takes the first one's
    // place.
    slot = &cache.slots[cache.next];
    cache.next = (cache.next + 1) % ThreadCache::kSlots;
  }
  slot->table = id_;
  // Relaxed is enough, since the count changes only under the mutex held here.
  slot->removals = removals_.load(std::memory_order_relaxed);
  slot->token = token;
  slot->user = std::make_shared<const model::User>(*entry->user);
  slot->expired_at = entry->expired_at;
  // Points at the access time but shares ownership of the whole entry, so a cached lookup can
  // still write to it after the map has let the entry go.
  slot->access_at = std::shared_ptr<std::atomic<int64_t>>(entry, &entry->access_at);
  return slot->user;
}

void Table::Clean() {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.clear();
  Removed();
}

void Table::CleanPrefixes(const std::vector<std::string>& prefixes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares each stored token with the prefixes in turn under the mutex, so the time other
  // threads wait grows with both numbers.
  const size_t dropped = std::erase_if(sessions_, [&prefixes](const auto& entry) {
    for (const std::string& p : prefixes) {
      if (!p.empty() && entry.first.starts_with(p)) return true;
    }
    return false;
  });
  if (dropped > 0) Removed();
}

size_t Table::Sweep() {
  std::lock_guard<std::mutex> lock(mutex_);
  // One reading serves the whole sweep. If the clock throws, nothing has been dropped yet and the
  // guard releases the mutex.
  const int64_t now = clock_();
  const size_t dropped = std::erase_if(
      sessions_, [now](const auto& entry) { return now >= entry.second->expired_at; });
  if (dropped > 0) Removed();
  return dropped;
}

size_t Table::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

int64_t Table::AccessAt(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(token);
  return it == sessions_.end() ? -1 : it->second->access_at.load(std::memory_order_relaxed);
}

// The table must outlive the sweeper. The thread starts in the body, when the members Loop uses
// are ready.
Sweeper::Sweeper(Table* table, std::chrono::milliseconds interval,
                 std::function<void()> after_sweep)
    : table_(table), interval_(interval), after_sweep_(std::move(after_sweep)) {
  thread_ = std::thread([this] { Loop(); });
}

Sweeper::~Sweeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that Loop cannot check the flag, miss the change and then sleep
    // through the notification.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Sweeper::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the flag: false after a full interval, which leads to a sweep, and true when
  // stopping, which ends the loop even in mid-interval.
  while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
    // Released during the sweep so that the destructor can set stop_ meanwhile; its join then
    // waits for the sweep to finish.
    lock.unlock();
    try {
      table_->Sweep();
    } catch (const std::exception& e) {
      logger::Error("Auto clean session panic:", e.what());
    } catch (...) {
      logger::Error("Auto clean session panic:", "unknown failure");
    }
    // Runs outside the try block, so the callback must not throw: an exception leaving this thread
    // would end the process.
    if (after_sweep_) after_sweep_();
    lock.lock();
  }
}

namespace {

// Members are destroyed in reverse order, so sweeper must stay declared after table.
struct Process {
  Table table;
  std::mutex mutex;
  std::string token_prefix;          // guarded by mutex
  std::unique_ptr<Sweeper> sweeper;  // guarded by mutex; stopped before the table goes
};

Process& Self() {
  static Process process;
  return process;
}

}  // namespace

void StartSweeper() {
  Process& p = Self();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.sweeper) p.sweeper = std::make_unique<Sweeper>(&p.table, kSweepInterval);
}

void SetTokenPrefix(std::string prefix) {
  Process& p = Self();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.token_prefix = std::move(prefix);
}

void Save(const std::string& token, const model::User& user, int64_t lifetime) {
  Self().table.Save(token, user, lifetime);
}

std::shared_ptr<const model::User> Get(const std::string& token) { return Self().table.Get(token); }

Verdict CheckSession(const std::string& token) {
  Verdict v{Get(token), {}};
  if (!v.user) v.error = model::Error(model::kCodeSession, model::InvalidSessionText(token));
  return v;
}

Verdict CheckAdminSession(const std::string& token) {
  Verdict v = CheckSession(token);
  if (v.user && !v.user->IsAdmin()) {
    // Replaces both fields at once, so a refused user is not handed out beside the error.
    v = {nullptr, model::Error(model::kCodePermission, model::kMsgPermissionDenied)};
  }
  return v;
}

void Clean() { Self().table.Clean(); }

void CleanUsers(const std::vector<std::string>& user_ids) {
  std::string token_prefix;
  {
    // The prefix is copied under this lock, which is released before the table takes its own; the
    // two are not held together here.
    std::lock_guard<std::mutex> lock(Self().mutex);
    token_prefix = Self().token_prefix;
  }
  std::vector<std::string> prefixes;
  prefixes.reserve(user_ids.size());
  for (const std::string& uid : user_ids) prefixes.push_back(token_prefix + utils::MD5(uid));
  Self().table.CleanPrefixes(prefixes);
}

}  // namespace sessions
