// The items the server makes in folders of the user's (a shared folder, the PC program's own)
// where no start-up sweep may walk: part files, scratch folders, folders a copy is built in.
// Each is checked before it is made (Add), noted in a journal in the work folder with its
// identity (device, inode, birth time) as soon as it is made (Entry::Made), and struck off once
// it took its name or went, so that after a crash or a kill the next start removes exactly those
// items, and nothing else of the user's is ever touched: a name anyone who can write in the
// folder may give to something else.
//
// An entry names the item by the real path of its folder (no link in it) and that folder's
// identity, both taken when the entry is written, and the item's own identity. The sweep walks
// that path from "/" one folder at a time without following a link and removes what it finds
// under the name only when it is that very item; anything else there stays, with a log line, and
// so does an item whose identity the entry lacks (an entry of an earlier version, or one a kill
// cut off between making the item and noting it). An entry is struck off once its item is
// removed, or the very folder it was made in shows the name free or held by another item: a
// folder that is away (a disk not mounted), replaced or reached only through a link keeps the
// entry for a later sweep. A journal that is not a plain folder of ours, and an entry that is not
// one the server writes, are set aside with a log line; neither ever stops the start or a later
// Add.
#ifndef SERVER_UTILS_PART_JOURNAL_H_
#define SERVER_UTILS_PART_JOURNAL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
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

  // One item on the journal while it lives; struck off when destroyed.
  class Entry {
   public:
    Entry() = default;
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The noted item was made: `fd` (any descriptor of it, O_PATH included) is the very item,
    // opened as it was made (O_CREAT|O_EXCL, or MakeOwnFolder), never looked up again by name.
    // The entry is written now, with its identity (flushed to disk when the Add asked for it).
    // On an error nothing is written: the item must not be used, as a kill would leave it.
    [[nodiscard]] model::Error Made(int fd);
    // Leaves the entry for the next start's sweep (an item set aside that could not come back).
    void Keep() { file_.clear(); }

   private:
    friend class PartJournal;
    std::string folder_;  // the journal's
    std::string file_;    // the entry's name in it; empty: none written
    std::string text_;    // the entry without the item's identity; empty: no Add
    bool flushed_ = true;
    dev_t dev_ = 0;  // of the item made; ino_ 0: none yet
    ino_t ino_ = 0;
  };

  // Whether the item (its lstat) is one this process made and still has on a journal: a part
  // being written, a scratch folder, a copy being built. Anything else of the part-file form is
  // a user's item. Any thread.
  static bool Holds(const struct stat& st);

  // Checks and notes `part` (an absolute path whose name is a part file's,
  // utils::IsPartFileName) for the journal before the part is made; Entry::Made writes the entry
  // once it is. Its folder must exist; links on the way to it are resolved now. An error means
  // the part must not be made. Entries are flushed to disk but where `flushed` is false (a part a
  // power loss may leave behind, as it holds nothing secret).
  [[nodiscard]] model::Error Add(const std::string& part, Entry* entry) const;
  // As above for the part `name` in the open folder `dir` (any descriptor of a folder, O_PATH
  // included): the entry names the folder the descriptor holds, wherever it was reached from.
  [[nodiscard]] model::Error Add(int dir, const std::string& name, Entry* entry,
                                 bool flushed = true) const;
  // As Add(part) for a scratch folder named as a part file, which holds only empty files the
  // server makes: the sweep removes those and the folder (a folder holding anything else stays).
  [[nodiscard]] model::Error AddFolder(const std::string& scratch, Entry* entry) const;
  // As Add(part) for a folder named as a part file in which the server builds a copy: the sweep
  // removes it with everything below it, never through a link.
  [[nodiscard]] model::Error AddTree(const std::string& staged, Entry* entry) const;
  [[nodiscard]] model::Error AddTree(int dir, const std::string& name, Entry* entry) const;
  // As Add for the folder `name` in `dir` into which a replace sets aside the item `held` (its
  // name in the folder and in `dir` alike) until the new one is whole: after a crash the sweep
  // puts it back under that name, or under the first free numbered one ("a_1.txt") when that is
  // taken, and logs it; the emptied folder goes.
  [[nodiscard]] model::Error AddAside(int dir, const std::string& name, const std::string& held,
                                      Entry* entry) const;

  // Where an item set aside came back under a free numbered name, its name being taken: its
  // disk path before and now, for what names it elsewhere (the index) to follow.
  using PutBackNote = std::function<void(const std::string& was, const std::string& now)>;

  // Removes every item the journal lists from earlier runs of the process that is still the item
  // the server made, never through a link, and strikes off the entries whose item went or whose
  // name another item took; entries of this run are left alone, so it may run at any time. Any
  // thread. `put_back` hears of each set-aside item that came back under another name.
  void Sweep(const PutBackNote& put_back = {}) const;

 private:
  model::Error Note(const std::string& part, std::string_view head, Entry* entry,
                    bool flushed) const;
  model::Error Note(int dir, const std::string& name, std::string_view head, Entry* entry,
                    bool flushed) const;

  std::string folder_;
};

// How MakePart opens a file: openat's arguments, the descriptor or -errno. A seam for faults.
using PartOpener = std::function<int(int dir, const char* name, int flags, mode_t mode)>;

// Makes the part file `name` in the open folder `dir` for `entry` (which an Add of it began) and
// returns it open for writing, or -1 with errno set: then nothing stays under the name. Where the
// file system has unnamed files the part is made as one (O_TMPFILE), noted on the journal by its
// descriptor (Entry::Made), and only then linked under its name, so that a kill at any point
// leaves no named part or a noted one. Where it has none (EOPNOTSUPP, EISDIR, EINVAL: FAT and
// exFAT through fuse), it is made under its name (O_CREAT|O_EXCL) and noted then: a kill in
// between leaves it, empty, as a user's file. A part that cannot be noted is not kept.
int MakePart(int dir, const std::string& name, mode_t mode, PartJournal::Entry* entry,
             const PartOpener& open = {});

// Makes the folder `name` in the open folder `dir` and opens it (O_RDONLY, never through a link):
// the descriptor, or -1 with errno set. What is opened must be the empty folder of this process's
// user just made: another put in its place between the two calls (by anyone who can write in
// `dir`) is refused with EEXIST and left as it is.
int MakeOwnFolder(int dir, const std::string& name, mode_t mode);

}  // namespace utils

#endif  // SERVER_UTILS_PART_JOURNAL_H_
