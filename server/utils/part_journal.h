// The part files the server writes in folders of the user's (a shared folder, the PC program's
// own) where no start-up sweep may walk: each is noted in a journal in the work folder before it
// is made and struck off once it took its name or went, so that after a crash or a kill the next
// start removes exactly those, and nothing else of the user's is ever touched.
//
// An entry names the part by the real path of its folder (no link in it) and that folder's
// identity, both taken when the entry is written. The sweep walks that path from "/" one folder
// at a time without following a link, and strikes an entry off only once its part is removed or
// the very folder it was made in is seen without it: a folder that is away (a disk not mounted),
// replaced or reached only through a link keeps the entry for a later sweep. A journal that is
// not a plain folder of ours, and an entry that is not one the server writes, are set aside with
// a log line; neither ever stops the start or a later Add.
#ifndef SERVER_UTILS_PART_JOURNAL_H_
#define SERVER_UTILS_PART_JOURNAL_H_

#include <string>
#include <string_view>

#include "server/base/error.h"

namespace utils {

// The journal's folder in the work folder.
inline constexpr char kPartJournalFolder[] = "parts";

class PartJournal {
 public:
  // folder: the journal's own folder, made when the first entry is written. Its parent (the
  // work folder) is trusted.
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
  // journal, flushed to disk, before the part is made. Its folder must exist; links on the way
  // to it are resolved now. An error (nothing noted) means the part must not be made.
  [[nodiscard]] model::Error Add(const std::string& part, Entry* entry) const;
  // As above for the part `name` in the open folder `dir` (any descriptor of a folder, O_PATH
  // included): the entry names the folder the descriptor holds, wherever it was reached from.
  [[nodiscard]] model::Error Add(int dir, const std::string& name, Entry* entry) const;
  // As Add(part) for a scratch folder named as a part file, which holds only empty files the
  // server makes: the sweep removes those and the folder (a folder holding anything else stays).
  [[nodiscard]] model::Error AddFolder(const std::string& scratch, Entry* entry) const;
  // As Add(part) for a folder named as a part file in which the server builds a copy: the sweep
  // removes it with everything below it, never through a link.
  [[nodiscard]] model::Error AddTree(const std::string& staged, Entry* entry) const;

  // Removes every part file the journal lists from earlier runs of the process that is still a
  // regular file, never through a link, and strikes off the entries whose part went; entries of
  // this run are left alone, so it may run at any time. Any thread.
  void Sweep() const;

 private:
  model::Error Note(const std::string& part, std::string_view head, Entry* entry) const;
  model::Error Note(int dir, const std::string& name, std::string_view head, Entry* entry) const;

  std::string folder_;
};

}  // namespace utils

#endif  // SERVER_UTILS_PART_JOURNAL_H_
