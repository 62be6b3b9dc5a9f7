// Test scaffolding of the system tasks: server folders with a backup root, a file-system seam
// that fails or slows at chosen paths, a fake clock, a task list of the test's own, and event
// subscribers that collect what the process hub delivers.
#ifndef SERVER_SERVICE_SYSTEM_SYSTEM_TESTING_H_
#define SERVER_SERVICE_SYSTEM_SYSTEM_TESTING_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/conf/conf.h"
#include "server/conf/conf_testing.h"
#include "server/conf/config.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/service/event/hub.h"
#include "server/service/system/system.h"

namespace service::system::testing {

namespace fs = std::filesystem;

// Fails an operation with an errno at every path that ends with a given text.
class FaultFs : public PosixFileSystem {
 public:
  enum Op { kOpen, kCreate, kRead, kWrite, kSync, kMkdir, kUnlink, kRemoveDir };

  void Fail(Op op, std::string path_suffix, int err) {
    std::lock_guard lock(mutex_);
    faults_.push_back({op, std::move(path_suffix), err});
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    on_write_ = nullptr;
    on_open_ = nullptr;
    available_.reset();
    file_faults_.clear();
    ordinals_.clear();
    created_ = 0;
    buffered_only = false;
    write_limit = 0;
  }
  // Writes (kWrite) or the flush (kSync) of the k-th file created after this call fail with err.
  void FailFile(Op op, int k, int err) {
    std::lock_guard lock(mutex_);
    file_faults_.push_back({op, k + created_, err});
  }
  void OnWrite(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    on_write_ = std::move(f);
  }
  void OnOpen(std::function<void(const std::string&)> f) {
    std::lock_guard lock(mutex_);
    on_open_ = std::move(f);
  }
  void SetAvailable(std::optional<uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    available_ = bytes;
  }

  // Copies go through Read and Write, as between two file systems.
  std::atomic<bool> buffered_only{false};
  // When set, each Write moves at most this many bytes, as a short write does.
  std::atomic<size_t> write_limit{0};

  int OpenRead(const std::string& path) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_open_;
    }
    if (hook) hook(path);
    if (int e = Fault(kOpen, path)) return -e;
    return PosixFileSystem::OpenRead(path);
  }
  int CreateFile(const std::string& path, unsigned mode) override {
    if (int e = Fault(kCreate, path)) return -e;
    const int fd = PosixFileSystem::CreateFile(path, mode);
    if (fd >= 0) {
      std::lock_guard lock(mutex_);
      ordinals_[fd] = ++created_;
    }
    return fd;
  }
  int CreateAt(int dir, const std::string& name, int flags, unsigned mode) override {
    if (int e = Fault(kCreate, name)) return -e;
    const int fd = PosixFileSystem::CreateAt(dir, name, flags, mode);
    if (fd >= 0) {
      std::lock_guard lock(mutex_);
      ordinals_[fd] = ++created_;
    }
    return fd;
  }
  int64_t Read(int fd, const std::string& path, char* buf, size_t n) override {
    if (int e = Fault(kRead, path)) return -e;
    return PosixFileSystem::Read(fd, path, buf, n);
  }
  int64_t Write(int fd, const std::string& path, const char* buf, size_t n) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_write_;
    }
    if (hook) hook();
    if (int e = FileFault(kWrite, fd)) return -e;
    if (const size_t limit = write_limit; limit > 0) n = std::min(n, limit);
    return PosixFileSystem::Write(fd, path, buf, n);
  }
  int Sync(int fd, const std::string& path) override {
    if (int e = FileFault(kSync, fd)) return -e;
    return PosixFileSystem::Sync(fd, path);
  }
  void CloseFile(int fd) override {
    {
      std::lock_guard lock(mutex_);
      ordinals_.erase(fd);
    }
    PosixFileSystem::CloseFile(fd);
  }
  int64_t CopyRange(int in, const std::string& from, int out, const std::string& to,
                    size_t n) override {
    if (int e = Fault(kRead, from)) return -e;
    if (buffered_only) return -EXDEV;
    if (int e = FileFault(kWrite, out)) return -e;  // as between two file systems
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_write_;
    }
    int64_t copied = PosixFileSystem::CopyRange(in, from, out, to, n);
    if (hook && copied > 0) hook();
    return copied;
  }
  int MakeDir(const std::string& path, unsigned mode) override {
    if (int e = Fault(kMkdir, path)) return -e;
    return PosixFileSystem::MakeDir(path, mode);
  }
  int Unlink(const std::string& path) override {
    if (int e = Fault(kUnlink, path)) return -e;
    return PosixFileSystem::Unlink(path);
  }
  int RemoveDir(const std::string& path) override {
    if (int e = Fault(kRemoveDir, path)) return -e;
    return PosixFileSystem::RemoveDir(path);
  }
  int Available(const std::string& path, uint64_t* bytes) override {
    {
      std::lock_guard lock(mutex_);
      if (available_) {
        *bytes = *available_;
        return 0;
      }
    }
    return PosixFileSystem::Available(path, bytes);
  }

 private:
  struct Fault_ {
    Op op;
    std::string suffix;
    int err;
  };
  int Fault(Op op, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& f : faults_) {
      if (f.op == op && path.size() >= f.suffix.size() &&
          path.compare(path.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0) {
        return f.err;
      }
    }
    return 0;
  }

  int FileFault(Op op, int fd) {
    std::lock_guard lock(mutex_);
    const auto it = ordinals_.find(fd);
    if (it == ordinals_.end()) return 0;
    for (const auto& f : file_faults_) {
      if (f.op == op && f.ordinal == it->second) return f.err;
    }
    return 0;
  }

  struct FileFault_ {
    Op op;
    int ordinal;
    int err;
  };
  std::mutex mutex_;
  std::vector<Fault_> faults_;  // guarded by mutex_
  std::vector<FileFault_> file_faults_;
  std::map<int, int> ordinals_;  // open fd -> which created file it is
  int created_ = 0;
  std::function<void()> on_write_;
  std::function<void(const std::string&)> on_open_;
  std::optional<uint64_t> available_;
};

// A hub subscription whose events a thread collects as JSON.
class Collector {
 public:
  Collector(std::string uid) {
    static std::atomic<int32_t> next{7000};
    sub_ = std::make_shared<service::event::Subscriber>(next++, std::move(uid), "pc");
    EXPECT_TRUE(service::event::Subscribe(sub_).ok());
    reader_ = std::thread([this] {
      service::event::EventText text;
      while (sub_->Notify.WaitPop(&text)) {
        std::lock_guard lock(mutex_);
        events_.push_back(nlohmann::json::parse(*text));
        times_.push_back(std::chrono::steady_clock::now());
      }
    });
  }
  ~Collector() {
    service::event::Unsubscribe(sub_->ID);
    sub_->Notify.Close();
    reader_.join();
  }

  // The events so far, once the last one satisfies done (or after 10 s).
  std::vector<nlohmann::json> WaitFor(const std::function<bool(const nlohmann::json&)>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        if (!events_.empty() && done(events_.back())) return events_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<nlohmann::json> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::chrono::steady_clock::time_point> Times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  std::shared_ptr<service::event::Subscriber> sub_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;  // guarded by mutex_
  std::vector<std::chrono::steady_clock::time_point> times_;
};

inline bool Finished(const nlohmann::json& e) {
  int status = e["content"]["status"].get<int>();
  return status == 3 || status == -2;
}

// Server folders with a backup root R holding the server's folders, a backup database and a
// foreign file; the test's task list runs on the fault seam and the fake clock.
class SystemTest : public conf::testing::ServerFolders {
 protected:
  void SetUp() override {
    ServerFolders::SetUp();
    ASSERT_TRUE(model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def()).ok());
    NewTasks();
    service::event::DefaultHub().Start();
  }
  void TearDown() override {
    tasks_.reset();  // its work ends before the folders go
    ServerFolders::TearDown();
  }

  // A fresh, empty task list on the fault seam with these clock and pauses (empty: the real
  // ones); the old list's work ends first.
  void NewTasks(Hooks hooks) {
    tasks_.reset();
    tasks_ = std::make_unique<SystemTasks>(&fs_, std::move(hooks));
  }
  // ... with the fake clock and no pauses.
  void NewTasks() {
    NewTasks({[this] { return clock_.load(); }, [](std::chrono::milliseconds) {}});
  }

  std::string Root() const { return tmp_ / "root"; }
  static std::string Virtual(std::string disk) {
    for (char& c : disk) {
      if (c == '/') c = '\\';
    }
    return disk.back() == '\\' ? disk : disk + "\\";
  }

  static void Write(const std::string& path, size_t size, char fill = 'x') {
    fs::create_directories(fs::path(path).parent_path());
    db::testing::WriteFile(path, std::string(size, fill));
  }

  // R with backup\u1 (nested folders, a big file, an empty file), safebox\u2, thumb\,
  // uploadcache\, db\ with rows u1 and u2, and keep.txt unless told otherwise.
  void BuildRoot(size_t big = 25u << 20, bool keep = true, std::vector<std::string> extra = {}) {
    UseBackupRoot();
    ASSERT_TRUE(model::InitBackupTables(conf::DBPath(conf::kBackupDB)).ok());
    const std::string r = Root();
    Write(r + "/backup/u1/pics/2020/a.jpg", 1000, 'a');
    Write(r + "/backup/u1/pics/empty.txt", 0);
    Write(r + "/backup/u1/big.bin", big, 'b');
    fs::create_directories(r + "/backup/u1/pics/none");
    Write(r + "/safebox/u2/blk/0001", 4096, 's');
    Write(r + "/thumb/u1/a.jpg", 100, 't');
    fs::create_directories(r + "/uploadcache");
    if (keep) Write(r + "/keep.txt", 4, 'k');
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    std::vector<std::string> backups = {"u1"};
    backups.insert(backups.end(), extra.begin(), extra.end());
    for (const auto& name : backups) {
      model::BackupClient b;
      b.UserID = "uid1";
      b.UUID = "uuid-" + name;
      b.Name = name;
      b.Dir = name;
      ASSERT_TRUE(db::Create(h.DB(), b).ok());
    }
    model::SafeboxClient s;
    s.UserID = "uid2";
    s.UUID = "uuid-u2";
    s.Name = "u2";
    s.Dir = "u2";
    ASSERT_TRUE(db::Create(h.DB(), s).ok());
    h.Close();
    StoreRoot(Virtual(r));
  }

  void StoreRoot(const std::string& root) {
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(ConfigDB(), &h).ok());
    conf::Config c;
    c.Key = conf::kBackupRootKey;
    c.Value = root;
    ASSERT_TRUE(db::Create(h.DB(), c).ok());
    conf::Config tmp;
    tmp.Key = "backup_root_dir_tmp";
    tmp.Value = "\\elsewhere\\";
    ASSERT_TRUE(db::Create(h.DB(), tmp).ok());
  }

  // Exit status of a shell command.
  static int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

  FaultFs fs_;
  std::atomic<int64_t> clock_{1700000000};
  std::unique_ptr<SystemTasks> tasks_;
};

// A task of the type ("sys_ch_backup_dir" with a move record, else an unbind) in the status,
// for "uid1", not yet listed.
inline TaskPtr NewTask(const char* type, int32_t status) {
  auto t = std::make_shared<model::SystemTask>();
  t->TID = NewTID();
  t->Type = type;
  t->Name = type == std::string(kModBackupDirType) ? kModBackupDirName : kUnbindDeviceName;
  t->UserID = "uid1";
  t->Times = 1;
  t->Status = status;
  if (type == std::string(kModBackupDirType)) {
    t->Content = std::make_shared<model::ModifyBackupDirInfo>();
    t->Content->TID = t->TID;
    t->Content->SrcPath = "\\a\\";
    t->Content->DestPath = "\\b\\";
  }
  return t;
}

}  // namespace service::system::testing

#endif  // SERVER_SERVICE_SYSTEM_SYSTEM_TESTING_H_
