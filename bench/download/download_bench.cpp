// GET /file/download served in-process against nginx (sendfile) serving the same files from a
// private port, in the same run, with libcurl as the client:
//   - one full GET of a plain file (MB/s), goal >= 0.9x nginx;
//   - random 1 MiB ranged GETs of it on 4 keep-alive connections (req/s), goal >= 0.9x nginx;
//     by wrk with a Lua script when wrk is installed, else by libcurl on 4 threads;
//   - one full GET of a safebox file (decrypted while sent) against nginx serving the stored
//     file as it is, goal >= 0.6x.
//
//   bench/bench_download [MiB, default 1024] [seconds of ranged GETs, default 5]
//
// Build with -DCMAKE_BUILD_TYPE=Release and without sanitizers for figures that mean anything.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_world.h"
#include "server/api/file/safebox/download.h"
#include "server/conf/conf.h"
#include "server/http/engine.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/utils/utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "bench-token";
constexpr int64_t kRangeBytes = 1 << 20;

// Threads of the server may still run: leave without static destructors.
pid_t g_nginx = 0;

[[noreturn]] void Die() {
  if (g_nginx > 0) kill(g_nginx, SIGQUIT);
  std::fflush(nullptr);
  _exit(1);
}

void Check(const model::Error& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "%s: %s\n", what, err.msg().c_str());
    Die();
  }
}

size_t Discard(char*, size_t size, size_t n, void* counter) {
  *static_cast<int64_t*>(counter) += static_cast<int64_t>(size * n);
  return size * n;
}

// One GET; the bytes received, or -1 on a transfer error or an unexpected status.
int64_t Fetch(CURL* curl, const std::string& url, const std::string& range) {
  int64_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(curl, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  if (curl_easy_perform(curl) != CURLE_OK) return -1;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status == 200 || status == 206 ? got : -1;
}

double FullGetMBs(const std::string& url, int64_t expect) {
  CURL* curl = curl_easy_init();
  const auto begin = Clock::now();
  const int64_t got = Fetch(curl, url, "");
  const double s = std::chrono::duration<double>(Clock::now() - begin).count();
  curl_easy_cleanup(curl);
  if (got != expect) {
    std::fprintf(stderr, "%s: got %lld of %lld bytes\n", url.c_str(), static_cast<long long>(got),
                 static_cast<long long>(expect));
    Die();
  }
  return static_cast<double>(got) / s / 1e6;
}

double RangedReqs(const std::string& url, int64_t size, double seconds) {
  std::atomic<int64_t> done{0};
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CURL* curl = curl_easy_init();
      std::mt19937_64 rng(static_cast<uint64_t>(t) + 1);
      while (Clock::now() < end) {
        const int64_t start =
            static_cast<int64_t>(rng() % static_cast<uint64_t>(size - kRangeBytes));
        const std::string range =
            std::to_string(start) + "-" + std::to_string(start + kRangeBytes - 1);
        if (Fetch(curl, url, range) != kRangeBytes) Die();
        ++done;
      }
      curl_easy_cleanup(curl);
    });
  }
  for (auto& t : threads) t.join();
  return static_cast<double>(done.load()) / seconds;
}

// The same with wrk (4 threads, 4 connections); -1 when wrk is not installed.
double RangedReqsWrk(const std::string& dir, const std::string& url, int64_t size, double seconds) {
  if (access("/usr/bin/wrk", X_OK) != 0) return -1;
  const std::string lua = dir + "/ranges.lua";
  std::ofstream(lua) << "math.randomseed(1)\n"
                     << "request = function()\n"
                     << "  local s = math.random(0, " << size - kRangeBytes << ")\n"
                     << "  return wrk.format(\"GET\", nil, {Range = \"bytes=\" .. s .. \"-\" .. "
                     << "(s + " << kRangeBytes - 1 << ")})\n"
                     << "end\n";
  const std::string cmd = "/usr/bin/wrk -t4 -c4 -d" + std::to_string(static_cast<int>(seconds)) +
                          "s -s " + lua + " '" + url + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  const size_t at = out.find("Requests/sec:");
  if (at == std::string::npos || out.find("Non-2xx") != std::string::npos) {
    std::fprintf(stderr, "wrk on %s:\n%s\n", url.c_str(), out.c_str());
    Die();
  }
  return std::atof(out.c_str() + at + 13);
}

uint16_t FreePort() {
  http::Engine e;
  http::Server s(e, {});
  Check(s.Listen("127.0.0.1:0"), "free port");
  return s.port();
}

// nginx in the foreground on a private prefix, serving root; killed by the caller.
pid_t StartNginx(const std::string& dir, const std::string& root, uint16_t port) {
  const std::string conf = dir + "/nginx.conf";
  std::ofstream(conf) << (geteuid() == 0 ? "user root; " : "") << "worker_processes auto; pid "
                      << dir << "/nginx.pid; error_log " << dir
                      << "/nginx.err;\nevents { worker_connections 256; }\n"
                      << "http { access_log off; sendfile on; tcp_nopush on; types {} "
                      << "default_type application/octet-stream; client_body_temp_path " << dir
                      << ";\n server { listen 127.0.0.1:" << port << "; root " << root << "; } }\n";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
          nullptr);
    _exit(127);
  }
  return pid;
}

void WaitReady(const std::string& url) {
  CURL* curl = curl_easy_init();
  for (int i = 0; i < 100; ++i) {
    if (Fetch(curl, url, "0-0") == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  curl_easy_cleanup(curl);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const double ranged_seconds = argc > 2 ? std::atof(argv[2]) : 5;
  const std::string dir = (fs::temp_directory_path() / "bench_download").string();
  const std::string root = bench::MakeWorld(dir, "i", kToken, Check);

  fs::create_directories(root + "/backup/b1");
  const std::string plain = root + "/backup/b1/plain.bin";
  {
    std::vector<char> block(1 << 20);
    std::mt19937 rng(1);
    for (auto& b : block) b = static_cast<char>(rng());
    std::ofstream out(plain, std::ios::binary);
    for (int64_t i = 0; i < mib; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const int64_t size = mib << 20;
  Check(api::file::EncryptFile(nullptr, "u1", plain, root + "/safebox/u1/stored.bin", nullptr),
        "encrypt");

  http::Engine engine;
  engine.GET("/quorrelapi/v1/file/download",
             [](http::Context& c) { api::file::RouterDownloadFileAPI(c); });
  http::Server server(engine, {});
  Check(server.Listen("127.0.0.1:0"), "listen");
  server.Start();
  const std::string ours = "http://127.0.0.1:" + std::to_string(server.port()) +
                           "/quorrelapi/v1/file/download?session=" + kToken + "&path=";
  const std::string ours_plain = ours + "backup%5Cb1%5Cplain.bin";
  const std::string ours_safebox = ours + "safebox%5Cu1%5Cstored.bin";

  const uint16_t nginx_port = FreePort();
  const pid_t nginx = StartNginx(dir, root, nginx_port);
  g_nginx = nginx;
  const std::string theirs = "http://127.0.0.1:" + std::to_string(nginx_port);
  WaitReady(theirs + "/backup/b1/plain.bin");

  // The library prints a line per final decryption to standard output; keep it off the report.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  // The full GETs are best of three, in turns: the machine is shared, and one busy moment should
  // not decide a row.
  const int64_t stored_size = static_cast<int64_t>(fs::file_size(root + "/safebox/u1/stored.bin"));
  double full_ours = 0, full_theirs = 0, safebox_ours = 0, safebox_theirs = 0;
  for (int round = 0; round < 3; ++round) {
    full_ours = std::max(full_ours, FullGetMBs(ours_plain, size));
    full_theirs = std::max(full_theirs, FullGetMBs(theirs + "/backup/b1/plain.bin", size));
    safebox_ours = std::max(safebox_ours, FullGetMBs(ours_safebox, size));
    safebox_theirs =
        std::max(safebox_theirs, FullGetMBs(theirs + "/safebox/u1/stored.bin", stored_size));
  }
  double ranged_ours = RangedReqsWrk(dir, ours_plain, size, ranged_seconds);
  double ranged_theirs = RangedReqsWrk(dir, theirs + "/backup/b1/plain.bin", size, ranged_seconds);
  if (ranged_ours < 0) {
    ranged_ours = RangedReqs(ours_plain, size, ranged_seconds);
    ranged_theirs = RangedReqs(theirs + "/backup/b1/plain.bin", size, ranged_seconds);
  }
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(null);
  close(saved_stdout);
  kill(nginx, SIGQUIT);
  waitpid(nginx, nullptr, 0);
  server.Shutdown();

  struct Row {
    const char* name;
    const char* unit;
    double ours, theirs, goal;
  } rows[] = {{"plain GET", "MB/s", full_ours, full_theirs, 0.9},
              {"1 MiB ranges", "req/s", ranged_ours, ranged_theirs, 0.9},
              {"safebox GET", "MB/s", safebox_ours, safebox_theirs, 0.6}};
  bool met = true;
  std::printf("%-14s %6s %10s %10s %7s %5s\n", "", "unit", "ours", "nginx", "ratio", "goal");
  for (const Row& r : rows) {
    const double ratio = r.ours / r.theirs;
    met = met && ratio >= r.goal;
    std::printf("%-14s %6s %10.1f %10.1f %7.3f %5.1f\n", r.name, r.unit, r.ours, r.theirs, ratio,
                r.goal);
  }
  std::printf("goals: %s\n", met ? "met" : "NOT met");
  fs::remove_all(dir);
  return met ? 0 : 2;
}
