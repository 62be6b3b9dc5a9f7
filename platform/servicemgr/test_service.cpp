// A service for the service manager's tests: test_service service <mode> <starts file>
//   serve        records running, on SIGTERM records stop_pending then "stopped 0"
//   ignore-term  records running and ignores SIGTERM
//   exit1        records "stopped 1" and exits 1 (a start that failed)
//   crash        records running and exits 3 without recording "stopped"
// Every start appends "<pid> <monotonic ns>" to the starts file.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/servicemgr/servicemgr.h"

namespace sm = platform::servicemgr;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[2];
  const std::string dir = sm::ServiceDirFromEnv();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* f = std::fopen(argv[3], "a")) {
    std::fprintf(f, "%d %lld\n", getpid(), now.tv_sec * 1000000000LL + now.tv_nsec);
    std::fclose(f);
  }
  if (mode == "exit1") {
    (void)sm::ReportState(dir, sm::State::kStopped, 1);
    return 1;
  }
  if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (mode == "serve") sigprocmask(SIG_BLOCK, &set, nullptr);
  (void)sm::ReportState(dir, sm::State::kRunning);
  if (mode == "crash") return 3;
  if (mode == "serve") {
    int sig = 0;
    sigwait(&set, &sig);
    (void)sm::ReportState(dir, sm::State::kStopPending);
    (void)sm::ReportState(dir, sm::State::kStopped, 0);
    return 0;
  }
  for (;;) pause();
}
