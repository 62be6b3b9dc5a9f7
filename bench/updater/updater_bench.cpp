// DownloadToFile against `curl -s -o` and GetFileMd5 against `md5sum` (goal: a ratio of at most
// 1.2 each), and lib_skelder_beginupdate (download, MD5 and a progress event per chunk to a no-op
// callback, after an untimed check) against `curl -s -o f URL && md5sum f` (goal: at most 1.3), on
// one file served by nginx over loopback. Medians of five runs each.
//   bench_updater [size in MiB, default 256]
// Needs nginx (Debian's nginx-light); use a release build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "updater/skelder.h"
#include "updater/test_support.h"
#include "updater/utils.h"
#include "updater/web_request.h"

// Passed to posix_spawn, so nginx starts with this process's environment.
extern char** environ;

namespace {

using updater::testing::RunProcess;
using updater::testing::TempDir;

constexpr char kNginx[] = "/usr/sbin/nginx";

// Binding to port 0 makes the kernel pick a port, and getsockname reads back which one. The socket
// is closed before returning so that nginx can bind the same port.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  close(fd);
  return ntohs(addr.sin_port);
}

bool PortOpen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Wall time on a steady clock, so time spent waiting for a child process counts too.
double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Works on a copy, so the caller's runs keep their order. The list must not be empty; of five
// values it gives index 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Compares medians, so one slow run of five does not decide the result. Medians of 0.33 s against
// 0.30 s give 1.10, which passes a goal of 1.2.
bool Report(const char* what, const std::vector<double>& ours, const std::vector<double>& ref,
            double goal) {
  const double ratio = Median(ours) / Median(ref);
  std::printf("%-16s ours %.3f s  reference %.3f s  ratio %.2f  %s\n", what, Median(ours),
              Median(ref), ratio, ratio <= goal ? "ok" : "SLOW");
  return ratio <= goal;
}

// Atomic, so the count holds whichever thread the callback runs on.
std::atomic<int> g_events{0};

int CountEvent(const char* /*event*/, const char* /*json*/) {
  ++g_events;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  if (access(kNginx, X_OK) != 0) {
    std::fprintf(stderr, "bench_updater: %s is missing (apt-get install nginx-light)\n", kNginx);
    return 2;
  }
  TempDir dir;
  mkdir((dir / "www").c_str(), 0755);
  mkdir((dir / "logs").c_str(), 0755);
  {
    // One block written mib times keeps memory use at 1 MiB whatever the file size.
    const std::string block = updater::testing::PatternBytes(1 << 20, 7);
    FILE* f = std::fopen((dir / "www/package.bin").c_str(), "wb");
    for (size_t i = 0; i < mib; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  const int port = FreePort();
  // Without a daemon or a master process nginx stays the very process spawned below, so its pid is
  // the one to signal and wait for at the end.
  updater::testing::WriteFile(dir / "nginx.conf",
                              "daemon off; master_process off; worker_processes 1; pid " +
                                  (dir / "nginx.pid") + "; error_log " + (dir / "logs/error.log") +
                                  ";\nevents {}\nhttp { access_log off; " +
                                  "sendfile on; server { listen 127.0.0.1:" + std::to_string(port) +
                                  "; root " + (dir / "www") + "; } }\n",
                              0644);
  std::vector<std::string> args = {kNginx, "-p", dir.path() + "/", "-c", dir / "nginx.conf"};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // null pointer ends the list.
  std::vector<char*> argv_c;
  for (auto& a : args) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  pid_t nginx = -1;
  if (posix_spawn(&nginx, kNginx, nullptr, nullptr, argv_c.data(), environ) != 0) return 2;
  // Waits until nginx accepts connections, for at most 100 pauses of 20 ms, about two seconds.
  for (int i = 0; i < 100 && !PortOpen(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + "/package.bin";
  const std::string source = dir / "www/package.bin";
  // The same lower-case digest goes into the update list and into the package's file name below.
  const std::string md5 = updater::ToLowerAscii(updater::GetFileMd5(source));
  updater::testing::WriteFile(dir / "www/list.json",
                              "[{\"version\": \"9.0.0.0\", \"appid\": \"bench\", \"url\": \"" +
                                  url + "\", \"md5\": \"" + md5 + "\"}]",
                              0644);
  mkdir((dir / "cache").c_str(), 0700);
  // Set before the library is initialized, so a cache placed by this variable lands in the
  // temporary directory.
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::string params = "{\"appid\": \"bench\", \"version\": \"1.0\", \"configaddr\": \"" +
                             base + "/list.json\", \"downloadpath\": \"" + (dir / "pkg/") + "\"}";
  // The check runs only after a successful start, and both stay outside the timed runs.
  bool ok = lib_skelder_initilize(params.c_str(), &CountEvent) == 0 &&
            lib_skelder_checkupdate(nullptr, nullptr) == 0;
  const std::string package = dir / ("pkg/" + md5 + ".exe");

  std::vector<double> ours, curl, md5_ours, md5sum, update, curl_md5sum;
  for (int run = 0; run < 5; ++run) {
    // Removes the last run's package, so each run has to download it again. On the first run there
    // may be none, and the result is ignored.
    unlink(package.c_str());
    // Also drops events counted during the start and the check. A chunk is an eighth of a MiB, so
    // 256 MiB must bring the count to 2048.
    g_events = 0;
    // The call stands left of && so that it runs, and is timed, even after an earlier failure.
    update.push_back(Seconds([&] { ok = lib_skelder_beginupdate() == 0 && ok; }));
    // One event per 131072-byte chunk but the last, then the final one.
    ok = g_events == static_cast<int>(mib * 8) && ok;
    // As with && in a shell, md5sum runs only when curl succeeded.
    curl_md5sum.push_back(Seconds([&] {
      if (RunProcess({"/usr/bin/curl", "-s", "-o", dir / "c.bin", url}).exit_code == 0) {
        RunProcess({"/usr/bin/md5sum", dir / "c.bin"});
      }
    }));
    curl.push_back(Seconds([&] { RunProcess({"/usr/bin/curl", "-s", "-o", dir / "c.bin", url}); }));
    ours.push_back(Seconds([&] {
      auto request = updater::CreateWebRequest(updater::kHttpGet, url);
      ok = request->DownloadToFile(dir / "o.bin", false) && ok;
    }));
    // The reference includes starting a process, which matters more the smaller the file is.
    md5sum.push_back(Seconds([&] { RunProcess({"/usr/bin/md5sum", source}); }));
    md5_ours.push_back(Seconds([&] { ok = !updater::GetFileMd5(source).empty() && ok; }));
  }
  // The server is no longer needed for the comparison below; waitpid reaps it before the temporary
  // directory goes away.
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);
  // Each run writes o.bin anew, so this compares the last download with the source, outside the
  // timing.
  if (!ok || updater::GetFileMd5(dir / "o.bin") != updater::GetFileMd5(source)) {
    std::fprintf(stderr, "bench_updater: a download or digest failed\n");
    return 1;
  }
  std::printf("%zu MiB over loopback, medians of 5\n", mib);
  // A single & evaluates all three reports, so each line is printed even when an earlier one is
  // too slow.
  const bool fast = Report("DownloadToFile", ours, curl, 1.2) &
                    Report("GetFileMd5", md5_ours, md5sum, 1.2) &
                    Report("beginupdate", update, curl_md5sum, 1.3);
  return fast ? 0 : 1;
}
