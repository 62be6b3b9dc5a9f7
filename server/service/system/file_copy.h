// The one file copy loop of the copy and move jobs and the backup-root move: inside the kernel
// where it can, else through a buffer, with progress and a final flush, all through FileSystem.
#ifndef SERVER_SERVICE_SYSTEM_FILE_COPY_H_
#define SERVER_SERVICE_SYSTEM_FILE_COPY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "server/service/system/system.h"

namespace service::system {

// What the loop asks and tells its caller; empty members are skipped.
struct CopyWatch {
  std::function<bool()> stop;           // before each piece: true ends the copy unflushed
  std::function<void(uint64_t)> moved;  // after each piece, with its byte count
};

struct CopyResult {
  enum Op { kNone, kCopy, kRead, kWrite, kSync };
  Op op = kNone;  // the step that failed
  int err = 0;    // its errno; 0 when the copy ended whole or stopped
  bool stopped = false;
};

// Copies in (at from) to out (at to) in pieces of at most `piece` bytes and syncs out once whole.
CopyResult CopyContents(FileSystem& fs, int in, const std::string& from, int out,
                        const std::string& to, size_t piece, const CopyWatch& watch);

}  // namespace service::system

#endif  // SERVER_SERVICE_SYSTEM_FILE_COPY_H_
