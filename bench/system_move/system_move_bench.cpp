// A backup-root move of one client folder (a few large files and many small ones in a handful
// of folders) against `cp -r` of the same tree followed by `sync` and `rm -rf` of
// one copy, in the same run. The move
// flushes each file and pauses 50 ms after each folder it makes; the pauses are reported apart.
// Goal: the move's time without its pauses at most 1.5 times the reference.
//
//   bench_system_move [MiB of large files] [small files]    (from a build without sanitizers)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/service/event/hub.h"
#include "server/service/system/system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 8;

std::string Virtual(std::string disk) {
  for (char& c : disk) {
    if (c == '/') c = '\\';
  }
  return disk + "\\";
}

void WriteFile(const fs::path& p, size_t size) {
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, 'x');
  for (size_t left = size; left > 0;) {
    size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void BuildTree(const fs::path& client, size_t big_mib, int small) {
  for (int f = 0; f < kFolders; ++f) fs::create_directories(client / ("d" + std::to_string(f)));
  for (int i = 0; i < 4; ++i) WriteFile(client / ("big" + std::to_string(i)), (big_mib << 20) / 4);
  for (int i = 0; i < small; ++i) {
    WriteFile(client / ("d" + std::to_string(i % kFolders)) / ("s" + std::to_string(i)), 16384);
  }
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t big_mib = argc > 1 ? std::stoul(argv[1]) : 1024;
  int small = argc > 2 ? std::stoi(argv[2]) : 200;
  char tmpl[] = "/var/tmp/bench-move-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path base = tmpl;
  fs::path root = base / "root", dest = base / "dest";

  conf::SetCacheConf(conf::MakeCacheConf((base / "work").string()));
  conf::SetLogConf(conf::MakeLogConf((base / "work").string()));
  if (conf::InitCacheDir() ||
      model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def()))
    return 1;
  conf::SetBackupRoot(Virtual(root.string()));
  if (conf::initBackupDBDir() || model::InitBackupTables(conf::DBPath(conf::kBackupDB))) return 1;
  {
    db::Database h;
    if (db::OpenSQLite(conf::DBPath(conf::kBackupDB), &h)) return 1;
    model::BackupClient b;
    b.UserID = "u";
    b.UUID = "c1";
    b.Name = b.Dir = "c1";
    conf::Config c;
    c.Key = conf::kBackupRootKey;
    c.Value = Virtual(root.string());
    db::Database ch;
    if (db::Create(h.DB(), b) || db::OpenSQLite(conf::DBPath(conf::kConfigDB), &ch) ||
        db::Create(ch.DB(), c)) {
      return 1;
    }
  }
  BuildTree(root / "backup" / "c1", big_mib, small);
  std::system("sync");

  auto t0 = Clock::now();
  // The same work by hand: copy, flush, delete one of the two trees.
  std::string cp = "cp -r '" + (root / "backup").string() + "' '" + (base / "ref").string() +
                   "' && sync && rm -rf '" + (base / "ref").string() + "'";
  if (std::system(cp.c_str()) != 0) return 1;
  double ref = Seconds(t0);
  std::system("sync");

  service::event::DefaultHub().Start();
  service::system::SystemTasks tasks;
  service::system::TaskPtr task;
  t0 = Clock::now();
  if (tasks.ModifyBackupRootDir("u", Virtual(dest.string()), &task)) return 1;
  tasks.WaitBackgroundWork();
  double moved = Seconds(t0);
  int status = tasks.Snapshot(task).Status;
  double pauses = 0.05 * (kFolders + 4);  // client tree, its folders, thumb, uploadcache, db
  std::printf("files: %d small + 4 large (%zu MiB)\n", small, big_mib);
  std::printf("cp -r + sync + rm -rf: %.2f s\n", ref);
  std::printf("move: %.2f s (status %d), of which pauses %.2f s\n", moved, status, pauses);
  std::printf("ratio without pauses: %.2f (goal <= 1.50)\n", (moved - pauses) / ref);
  fs::remove_all(base);
  return status == service::system::kStatusDone ? 0 : 1;
}
