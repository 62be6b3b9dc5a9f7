// Lines per second through the server log from 8 threads, against raw write(2) appends of the
// same lines from one thread, measured in the same run. Goal: a ratio of at least 0.5.
//
//   bench/bench_logger [lines per thread, default 100000] [folder, default a new one in /tmp]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/lib/logger/logger.h"

namespace {

constexpr int kThreads = 8;
const std::string kPayload(48, 'p');

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The lines the log writes, with a fixed stamp, for the raw reference.
std::vector<std::string> ReferenceLines(int per_thread) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(per_thread) * kThreads);
  char buf[256];
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      int n = std::snprintf(buf, sizeof(buf),
                            "2024/05/01 12:00:00.000 [I] [logger_bench.cpp:58] [brevane] "
                            "bench writer %d line %d %s\n",
                            t, i, kPayload.c_str());
      lines.emplace_back(buf, n);
    }
  }
  return lines;
}

double RawWrites(const std::string& path, const std::vector<std::string>& lines) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  auto start = Clock::now();
  for (const auto& l : lines) {
    if (write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
      std::perror("write");
      std::exit(1);
    }
  }
  double secs = Seconds(start);
  close(fd);
  return lines.size() / secs;
}

double LoggedWrites(const std::string& dir, int per_thread) {
  logger::LoggerConf conf;  // the server's own settings: 10 MiB files, 7 days
  conf.Filename = dir + "/log/brevane.log";
  logger::Init(false, "[brevane]", "d", conf);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, per_thread] {
      for (int i = 0; i < per_thread; ++i)
        logger::Info("bench writer %d line %d %s", t, i, kPayload);
    });
  }
  for (auto& th : threads) th.join();
  logger::Flush();
  double secs = Seconds(start);
  logger::Init(true, "[brevane]", "d", logger::LoggerConf{});
  return static_cast<double>(per_thread) * kThreads / secs;
}

}  // namespace

int main(int argc, char** argv) {
  int per_thread = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string dir;
  bool own_dir = argc <= 2;
  if (own_dir) {
    char tmpl[] = "/tmp/bench_logger_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = tmpl;
  } else {
    dir = argv[2];
  }
  auto lines = ReferenceLines(per_thread);
  double raw = RawWrites(dir + "/raw.log", lines);
  double logged = LoggedWrites(dir, per_thread);
  double ratio = logged / raw;
  std::printf("raw write(2), 1 thread: %12.0f lines/s\n", raw);
  std::printf("log, %d threads:         %12.0f lines/s\n", kThreads, logged);
  std::printf("ratio: %.2f (goal >= 0.50: %s)\n", ratio, ratio >= 0.5 ? "met" : "NOT met");
  if (own_dir) std::filesystem::remove_all(dir);
  return ratio >= 0.5 ? 0 : 2;
}
