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

Table::Table(Clock clock) : clock_(std::move(clock)) {}

void Table::Save(const std::string& token, const model::User& user, int64_t lifetime) {
  if (lifetime <= 0) lifetime = kDefaultLifetime;
  auto copy = std::make_shared<const model::User>(user);
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  // The cloud's lifetime is outside input: saturate instead of overflowing.
  const int64_t expired_at = now > std::numeric_limits<int64_t>::max() - lifetime
                                 ? std::numeric_limits<int64_t>::max()
                                 : now + lifetime;
  auto [it, inserted] = sessions_.try_emplace(token);
  if (inserted) it->second.access_at = now;
  it->second.user = std::move(copy);
  it->second.expired_at = expired_at;
}

std::shared_ptr<const model::User> Table::Get(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  const int64_t now = clock_();
  if (now >= it->second.expired_at) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second.access_at = now;
  return it->second.user;
}

void Table::Clean() {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.clear();
}

void Table::CleanPrefixes(const std::vector<std::string>& prefixes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(sessions_, [&prefixes](const auto& entry) {
    for (const std::string& p : prefixes) {
      if (!p.empty() && entry.first.starts_with(p)) return true;
    }
    return false;
  });
}

size_t Table::Sweep() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  return std::erase_if(sessions_,
                       [now](const auto& entry) { return now >= entry.second.expired_at; });
}

size_t Table::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

Sweeper::Sweeper(Table* table, std::chrono::milliseconds interval,
                 std::function<void()> after_sweep)
    : table_(table), interval_(interval), after_sweep_(std::move(after_sweep)) {
  thread_ = std::thread([this] { Loop(); });
}

Sweeper::~Sweeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Sweeper::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
    lock.unlock();
    try {
      table_->Sweep();
    } catch (const std::exception& e) {
      logger::Error("Auto clean session panic:", e.what());
    } catch (...) {
      logger::Error("Auto clean session panic:", "unknown failure");
    }
    if (after_sweep_) after_sweep_();
    lock.lock();
  }
}

namespace {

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
    v = {nullptr, model::Error(model::kCodePermission, model::kMsgPermissionDenied)};
  }
  return v;
}

void Clean() { Self().table.Clean(); }

void CleanUsers(const std::vector<std::string>& user_ids) {
  std::string token_prefix;
  {
    std::lock_guard<std::mutex> lock(Self().mutex);
    token_prefix = Self().token_prefix;
  }
  std::vector<std::string> prefixes;
  prefixes.reserve(user_ids.size());
  for (const std::string& uid : user_ids) prefixes.push_back(token_prefix + utils::MD5(uid));
  Self().table.CleanPrefixes(prefixes);
}

}  // namespace sessions
