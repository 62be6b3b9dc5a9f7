// The media pass: once after each start, fills the media values that were missing when index
// rows were made (audio without artist or album, video without duration) and drops the rows of
// files that are gone.
#ifndef SERVER_SERVICE_TASK_MEDIA_PASS_H_
#define SERVER_SERVICE_TASK_MEDIA_PASS_H_

#include <chrono>
#include <functional>

#include "server/utils/stoppable_thread.h"

namespace model {
struct File;
}  // namespace model

namespace service::task {

struct MediaPassOptions {
  int batch = 10;                        // rows read at a time
  std::chrono::milliseconds pause{500};  // between batches, so requests keep the database
  // Waits `pause` between batches; false ends the pass. Null: a plain sleep.
  std::function<bool(std::chrono::milliseconds)> wait;
  // Tests: runs before each row is handled, with the row as the pass read it, to change the disk
  // or the index there as a client's request meanwhile would.
  std::function<void(const model::File&)> before_row;
};

// Runs the pass on the calling thread until no row is left, the first database error, or a
// false wait. Ends quietly when the backup database cannot be opened (no backup root yet).
// Every row is handled at most once per run, so the pass always ends. Never throws.
void updateMediaInfo(const MediaPassOptions& options = {});

// The pass on a thread of its own; the destructor stops it at its next pause and joins it.
class MediaPass {
 public:
  explicit MediaPass(MediaPassOptions options = {});
  ~MediaPass() { Stop(); }

  // A second Start does nothing.
  void Start();
  void Stop() { thread_.Stop(); }

 private:
  bool Wait(std::chrono::milliseconds d);

  MediaPassOptions options_;
  utils::StoppableThread thread_;
};

// Starts the process's pass (FileService calls it at start-up); later calls do nothing. The
// pass is stopped and joined when the process exits.
void StartMediaPass();

}  // namespace service::task

#endif  // SERVER_SERVICE_TASK_MEDIA_PASS_H_
