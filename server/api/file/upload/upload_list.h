// The records of unfinished uploads: a server's list in memory, and their rows in
// "tb_upload_files" of the backup database, from which the list is loaded at start.
//
// The list has a mutex of its own; finding, pushing, removing, loading and the sweep take it. A
// request works on the entry it found without that mutex, holding the entry's `busy` mutex
// instead, so that the parts of one upload are written one after the other.
#ifndef SERVER_API_FILE_UPLOAD_UPLOAD_LIST_H_
#define SERVER_API_FILE_UPLOAD_UPLOAD_LIST_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "server/base/error.h"
#include "server/model/records.h"

namespace api::file {

// One unfinished upload. The record is read and written only by the request holding `busy`.
struct UploadEntry {
  model::FileUpload record;
  std::mutex busy;
  // The disk path of record.AbsDir with every link resolved when the upload began: the file is
  // placed there with no link followed. Empty for a record loaded at a start: resolved then.
  std::string real_dir;
};
using UploadPtr = std::shared_ptr<UploadEntry>;

// Record queries.
inline bool IsUpload(const model::FileUpload& u) { return u.Action == "upload"; }
inline bool IsSafebox(const model::FileUpload& u) { return u.FileArea == 2; }

// Params as JSON text into ParamJSON ("{}" when it cannot be written), and back; a text that
// cannot be decoded leaves Params empty and is reported.
void ParamToJSON(model::FileUpload* u);
model::Error JSONToParams(model::FileUpload* u);

// One statement each on the backup database, opened for the call. Records whose Action is not
// "upload" live in memory only: the calls do nothing and succeed. Insert gives the record its id;
// Update writes the whole row (stamping UpdateAt); Delete removes the row of the record's id.
model::Error InsertUploadDB(model::FileUpload* u);
model::Error UpdateUploadDB(model::FileUpload* u);
model::Error DeleteUploadDB(const model::FileUpload& u);

// The list of one server's unfinished uploads. New entries go to the front; pids compare byte
// for byte. Safe from any thread.
class UploadList {
 public:
  UploadPtr Find(const std::string& pid) const;
  void Push(UploadPtr entry);
  // Takes this entry (not another of the same pid) out of the list.
  void Remove(const UploadPtr& entry);
  bool IsListed(const UploadPtr& entry) const;
  size_t Count() const;

  // The sweep after a completed upload: at most once per 3600 s (the first whenever the list
  // holds records), every entry whose UpdateAt is more than 86400 s before `now` goes with its
  // temporary file and row. Never throws.
  void CleanRecords(int64_t now);

  // Reads every stored row into the list (the start-up load). An upload left by an earlier run
  // that can never finish goes with its temporary file: a row whose file already holds all its
  // bytes (its completion failed), and a "*.tmpdata" file in a user's upload cache, changed last
  // before `started`, that no row names (its upload failed before it was stored, or the process
  // ended first).
  void Load(std::chrono::system_clock::time_point started = std::chrono::system_clock::now());

 private:
  mutable std::mutex mutex_;
  std::list<UploadPtr> entries_;  // guarded by mutex_
  int64_t last_sweep_ = 0;        // guarded by mutex_
};

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_LIST_H_
