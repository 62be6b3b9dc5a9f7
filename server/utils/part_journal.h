// The part files the server writes in folders of the user's (a shared folder, the PC program's
// own) where no start-up sweep may walk: each is noted in a journal in the work folder before it
// is made and struck off once it took its name or went, so that after a crash or a kill the next
// start removes exactly those, and nothing else of the user's is ever touched.
#ifndef SERVER_UTILS_PART_JOURNAL_H_
#define SERVER_UTILS_PART_JOURNAL_H_

#include <string>

#include "server/base/error.h"

namespace utils {

class PartJournal {
 public:
  // folder: the journal's own folder, made when the first entry is written.
  explicit PartJournal(std::string folder) : folder_(std::move(folder)) {}

  // One part file on the journal while it lives; struck off when destroyed.
  class Entry {
   public:
    Entry() = default;
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class PartJournal;
    std::string path_;  // of the entry; empty: none written
  };

  // Notes `part` (an absolute path whose name is a part file's, utils::IsPartFileName) on the
  // journal, flushed to disk, before the part is made. An error (nothing noted) means the part
  // must not be made.
  [[nodiscard]] model::Error Add(const std::string& part, Entry* entry) const;

  // Removes every part file the journal lists that is still a regular file (never through a
  // link), then its entries. Only before anything of this run adds an entry: at start.
  void Sweep() const;

 private:
  std::string folder_;
};

}  // namespace utils

#endif  // SERVER_UTILS_PART_JOURNAL_H_
