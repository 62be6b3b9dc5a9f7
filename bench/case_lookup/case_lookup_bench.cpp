// Move jobs out of a folder of many entries: the job's start resolves each source's name as the
// disk lists it, which on a case-blind disk (exFAT) means reading that folder. Seconds of a move
// of M files out of a folder of N entries into a sibling folder and back, named as listed and,
// where the disk finds them so, in capitals. Run it on each disk to compare (see run.sh, which
// mounts an exFAT image and runs it there and on the build machine's own disk).
//
//   bench_case_lookup FOLDER [entries] [moved] [runs]   (a build without sanitizers)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/api/file/copy_move.h"
#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/model/tables.h"
#include "server/utils/utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Wire(const std::string& disk) {
  std::string wire;
  (void)utils::to_virtual(disk, &wire);
  return wire;
}

std::string Name(int i, bool capitals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, capitals ? "F%06d.TXT" : "f%06d.txt", i);
  return buf;
}

// Moves names of `from` into `to`; the seconds it took, -1 when the job failed.
double Move(const fs::path& from, const fs::path& to, const std::vector<std::string>& names) {
  auto task = std::make_shared<api::file::FileTask>();
  task->Type = "mv";
  task->UUID = "bench";
  task->PID = "mv.bench";
  for (const std::string& n : names) task->Paths.push_back(Wire((from / n).string()));
  task->ToDir = Wire(to.string());
  const auto t0 = Clock::now();
  api::file::manageFiles(task);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return task->State == service::task::kStateDone ? s : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [entries] [moved] [runs]\n", argv[0]);
    return 2;
  }
  const fs::path base = fs::path(argv[1]) / "case-lookup-bench";
  const int entries = argc > 2 ? std::stoi(argv[2]) : 100000;
  const int moved = argc > 3 ? std::stoi(argv[3]) : 100;
  const int runs = argc > 4 ? std::stoi(argv[4]) : 3;
  char work[] = "/var/tmp/bench-case-XXXXXX";
  if (!mkdtemp(work)) return 1;
  conf::SetCacheConf(conf::MakeCacheConf((fs::path(work) / "work").string()));
  conf::SetLogConf(conf::MakeLogConf((fs::path(work) / "work").string()));
  if (conf::InitCacheDir() ||
      model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def()))
    return 1;
  conf::SetBackupRoot(Wire((fs::path(work) / "root").string()) + "\\");
  if (conf::initBackupDBDir() || model::InitBackupTables(conf::DBPath(conf::kBackupDB))) return 1;

  const fs::path big = base / "big", out = base / "out";
  fs::create_directories(big);
  fs::create_directories(out);
  const auto t_make = Clock::now();
  for (int i = 0; i < entries; ++i) {
    const int fd = open((big / Name(i, false)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
      std::perror("create");
      return 1;
    }
    if (i % 1000 == 0) (void)write(fd, "x", 1);
    close(fd);
  }
  std::fprintf(stderr, "made %d entries in %.1f s\n", entries,
               std::chrono::duration<double>(Clock::now() - t_make).count());
  struct stat st {};
  const bool blind = stat((big / Name(0, true)).c_str(), &st) == 0;

  // Spread over the folder, so that no lookup is helped by where it stands in the listing.
  std::vector<std::string> listed, capitals, back;
  for (int k = 0; k < moved; ++k) {
    const int i = static_cast<int>(static_cast<int64_t>(k) * entries / moved);
    listed.push_back(Name(i, false));
    capitals.push_back(Name(i, true));
  }
  std::vector<double> as_listed, in_capitals;
  for (int r = 0; r < runs; ++r) {
    as_listed.push_back(Move(big, out, listed));
    if (Move(out, big, listed) < 0) return 1;
    if (blind) {
      in_capitals.push_back(Move(big, out, capitals));
      if (Move(out, big, listed) < 0) return 1;
    }
  }
  std::printf("%s: move of %d files out of %d entries: as listed %.2f s", argv[1], moved, entries,
              Median(as_listed));
  if (blind) std::printf(", in capitals %.2f s", Median(in_capitals));
  std::printf(" (median of %d)\n", runs);
  fs::remove_all(base);
  fs::remove_all(work);
  return 0;
}
