// Method "list" over a folder of 100,000 files, answered in full (envelope and JSON text), for
// page 0 of 200 entries in the natural order and by name, and for the whole folder (page -1).
// Each case runs in a child process, so that its peak RSS is its own. Reference in the same run:
// `ls -U` of the folder piped to `sort` (LC_ALL=C). Goal: page 0 by name within 2 times the
// reference; the whole folder is reported.
//
//   bench_list_dir [files] [runs]    (from a build without sanitizers)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "server/api/file/file.h"
#include "server/conf/conf.h"
#include "server/http/testing.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/service/system/system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "bench-token";

struct Result {
  double ms = 0;     // median
  long rss_kb = 0;   // peak of the child
  size_t bytes = 0;  // answer size
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The file routes on an empty task list of their own, made once.
const http::HandlerFunc& FileRoutes() {
  static service::system::SystemTasks tasks;
  static const http::HandlerFunc router = api::file::FileRouter(&tasks);
  return router;
}

// One answered request; the answer's size.
size_t ListOnce(const std::string& params) {
  http::TestRequest r;
  r.target = "/quorrelapi/v1/file";
  r.headers = {{"Content-Type", "application/json"}};
  r.body =
      std::string(R"({"method":"list","session":")") + kToken + R"(","params":)" + params + "}";
  http::TestContext t(r);
  FileRoutes()(t.ctx());
  if (t->ResponseStatus() != 200 ||
      t->ResponseBody().find("\"result\":true") == std::string::npos) {
    std::fprintf(stderr, "bad answer: %.200s\n", t->ResponseBody().c_str());
    std::exit(1);
  }
  return t->ResponseBody().size();
}

// Runs the case `runs` times in a child; the child writes the median and size to a pipe.
Result RunCase(const std::string& params, int runs) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::vector<double> times;
    size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      bytes = ListOnce(params);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double median = Median(times);
    if (write(fds[1], &median, sizeof median) != sizeof median) _exit(1);
    if (write(fds[1], &bytes, sizeof bytes) != sizeof bytes) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Result r;
  if (read(fds[0], &r.ms, sizeof r.ms) != sizeof r.ms ||
      read(fds[0], &r.bytes, sizeof r.bytes) != sizeof r.bytes) {
    std::fprintf(stderr, "case %s failed\n", params.c_str());
    std::exit(1);
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  r.rss_kb = usage.ru_maxrss;
  return r;
}

double Reference(const std::string& dir, int runs) {
  const std::string cmd = "LC_ALL=C ls -U '" + dir + "' | LC_ALL=C sort > /dev/null";
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/bench-list-dir-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  const fs::path dir = base / "root" / "backup" / "big";
  fs::create_directories(dir);
  std::printf("making %d files in %s ...\n", files, dir.c_str());
  for (int i = 0; i < files; ++i) {
    // Mixed case and a few Chinese names, so that the name keys do real work.
    const std::string name = (i % 7 == 0   ? "照片_"
                              : i % 3 == 0 ? "IMG_"
                                           : "img_") +
                             std::to_string((i * 7919) % files) + (i % 2 ? ".jpg" : ".MP4");
    const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0 || write(fd, "x", 1) != 1) return 1;
    close(fd);
  }

  logger::Init(true, "[brevane]", "error", {});  // the request lines would drown the table
  conf::SetCacheConf(conf::MakeCacheConf(base / "work"));
  std::string root = (base / "root").string();
  std::replace(root.begin(), root.end(), '/', '\\');
  conf::SetBackupRoot(root + "\\");
  model::User user;
  user.UserID = "bench";
  user.LoginClient = "server";
  sessions::Save(kToken, user, 0);

  const double ref = Reference(dir.string(), runs);
  struct Case {
    const char* name;
    const char* params;
  } cases[] = {
      {"page 0, num 200, none", R"({"path":"backup\\big","page":0,"num":200})"},
      {"page 0, num 200, name_asc",
       R"({"path":"backup\\big","page":0,"num":200,"order":"name_asc"})"},
      {"page -1, none", R"({"path":"backup\\big"})"},
      {"page -1, name_asc", R"({"path":"backup\\big","order":"name_asc"})"},
  };
  std::printf("reference ls -U | sort: %.1f ms (median of %d)\n", ref, runs);
  std::printf("%-28s %10s %8s %12s %12s\n", "case", "ms", "ratio", "peak RSS", "answer");
  for (const Case& c : cases) {
    const Result r = RunCase(c.params, runs);
    std::printf("%-28s %10.1f %7.2fx %9ld KiB %9zu KiB\n", c.name, r.ms, r.ms / ref, r.rss_kb,
                r.bytes / 1024);
  }
  std::printf("goal: page 0 by name within 2x the reference\n");
  fs::remove_all(base);
  return 0;
}
