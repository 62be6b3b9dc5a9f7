#include <malloc.h>
#include <sqlite3.h>

#include <csignal>
#include <string>
#include <vector>

#include "server/lib/sessions/sessions.h"
#include "server/main/command_line.h"
#include "server/main/memory_trim.h"

int main(int argc, char** argv) {
  // A client that goes away mid-answer must end only its own connection: sendfile(2) has no
  // MSG_NOSIGNAL, so the signal is ignored for the whole process before any thread starts.
  std::signal(SIGPIPE, SIG_IGN);
  // Each request opens its own SQLite handle and frees its page cache, sorter and answer when it
  // ends. With glibc's sliding thresholds, whether a worker's heap keeps that memory or hands it
  // back to the kernel (and page-faults it in again on the next request) depended on the largest
  // block the process had freed before, so the same request took one of two times. Fixed from
  // the start at the values glibc slides to after such a block: the heap keeps it.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // SQLite's allocation statistics take a process-wide lock around every allocation and free;
  // nothing reads them. Must come before SQLite is first used.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sessions::StartSweeper();
  const brevane::MemoryTrimmer trimmer;
  return brevane::WinService(std::vector<std::string>(argv, argv + argc));
}
