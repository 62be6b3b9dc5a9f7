// Copy jobs against `cp` in the same run, on the same file system:
//   1. one large file: MB/s of the job against `cp` + `sync` (goal >= 0.8x);
//   2. a tree of 20 folders x 500 files of 64 KiB: files/s of the job, without its pauses (20 ms
//      per entry, 50 ms per folder made), against `cp -r` + `sync` (goal >= 0.5x);
//   3. the large file copied into a safebox against the plain copy job (goal >= 0.7x).
//
//   bench_copy [MiB of the large file] [folders] [files per folder]   (a build without sanitizers)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/api/file/copy_move.h"
#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/lib/crypto/crypto.h"
#include "server/model/tables.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Wire(std::string disk) {
  for (char& c : disk) {
    if (c == '/') c = '\\';
  }
  return disk;
}

void WriteFile(const fs::path& p, size_t size) {
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, 'x');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (size_t left = size; left > 0;) {
    const size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Shell(const std::string& cmd) {
  std::system("sync");
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(t0);
}

// Runs a copy job of one source into a folder; the seconds it took, -1 when it failed.
double Job(const fs::path& src, const std::string& to_dir) {
  std::system("sync");
  auto task = std::make_shared<api::file::FileTask>();
  task->Type = "cp";
  task->UUID = "bench";
  task->PID = "cp.bench";
  task->Paths = {Wire(src.string())};
  task->ToDir = to_dir;
  const auto t0 = Clock::now();
  api::file::manageFiles(task);
  const double s = Seconds(t0);
  return task->State == service::task::kStateDone ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::stoul(argv[1]) : 2048;
  const int folders = argc > 2 ? std::stoi(argv[2]) : 20;
  const int files = argc > 3 ? std::stoi(argv[3]) : 500;
  char tmpl[] = "/var/tmp/bench-copy-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  conf::SetCacheConf(conf::MakeCacheConf((base / "work").string()));
  conf::SetLogConf(conf::MakeLogConf((base / "work").string()));
  if (conf::InitCacheDir() ||
      model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def()))
    return 1;
  conf::SetBackupRoot(Wire((base / "root").string()) + "\\");
  if (conf::initBackupDBDir() || model::InitBackupTables(conf::DBPath(conf::kBackupDB))) return 1;

  const fs::path big = base / "src" / "big.bin";
  fs::create_directories(big.parent_path());
  WriteFile(big, mib << 20);
  const fs::path tree = base / "src" / "tree";
  for (int f = 0; f < folders; ++f) {
    const fs::path d = tree / ("d" + std::to_string(f));
    fs::create_directories(d);
    for (int i = 0; i < files; ++i) WriteFile(d / ("f" + std::to_string(i)), 65536);
  }
  for (const char* d : {"ref1", "job1", "ref2", "job2"}) fs::create_directories(base / d);

  const double mb = static_cast<double>(mib) * 1.048576;
  const double ref1 = Shell("cp '" + big.string() + "' '" + (base / "ref1").string() + "' && sync");
  const double job1 = Job(big, Wire((base / "job1").string()));
  std::printf("large file %zu MiB: cp+sync %.0f MB/s, job %.0f MB/s, ratio %.2f (goal >= 0.80)\n",
              mib, mb / ref1, mb / job1, ref1 / job1);

  const int n = folders * files;
  const double ref2 =
      Shell("cp -r '" + tree.string() + "' '" + (base / "ref2").string() + "' && sync");
  const double job2 = Job(tree, Wire((base / "job2").string()));
  const double pauses = 0.02 + 0.05 * (folders + 1);
  std::printf(
      "tree %d files: cp -r+sync %.0f files/s, job %.0f files/s without %.2f s of pauses, "
      "ratio %.2f (goal >= 0.50)\n",
      n, n / ref2, n / (job2 - pauses), pauses, ref2 / (job2 - pauses));

  std::unique_ptr<crypto::AESCrypto> aes;
  // libs/aes.so sits in the build folder, one above bench/.
  const std::string build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  if (crypto::NewAESCrypto(build, &aes).ok()) {
    crypto::SetCrypto(std::move(aes));
    std::string password, key;
    if (crypto::Crypto()->GenKey(&password, &key).ok() && crypto::AddClient("bench", key).ok()) {
      const fs::path box = base / "root" / "safebox" / "bench";
      fs::create_directories(box);
      const double job3 = Job(big, "safebox\\bench");
      std::printf("into a safebox: %.0f MB/s, ratio to the plain job %.2f (goal >= 0.70)\n",
                  mb / job3, job1 / job3);
    }
  } else {
    std::printf("into a safebox: skipped (libs/aes.so not beside the program)\n");
  }
  fs::remove_all(base);
  return 0;
}
