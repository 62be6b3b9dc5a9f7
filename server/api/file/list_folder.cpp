// Folder contents for method "list": read, filtered, sorted and cut into a page.
//
// Entries stay light until the page is cut: a status is read for every entry only when the
// order needs sizes or times, or the whole folder is asked for, and a file's type word only when
// a type filter needs it; otherwise readdir's types decide and only the entries of the page are
// looked at closer. A page in name or natural order is picked out of the folder without sorting
// all of it; the other listings sort everything.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api/file/file.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/utils/part_journal.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

// One listed item before it becomes a File; the sorts read the same field names.
struct Entry {
  std::string Name;
  std::string Type;  // "dir" for folders; a file's word may be filled late
  std::string GBKName;
  int64_t Size = 0;
  int64_t ModTime = 0;
  int64_t CreateTime = 0;
  uint32_t folder = 0;  // index of the folder it was read from
  bool stated = false;
};

struct Folder {
  std::string prefix;  // the virtual folder with one trailing "\" ("" for a relative ".")
  std::string disk;    // its disk path
};

constexpr unsigned kStatMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

model::Error ErrnoError(const char* what, const std::string& path, int err) {
  return model::Error::Plain(std::string(what) + " " + path + ": " + std::strerror(err));
}

bool KeepType(const std::vector<std::string>& ftype, const std::string& type) {
  return std::any_of(ftype.begin(), ftype.end(),
                     [&](const std::string& t) { return t == "all" || t == type; });
}

// Types that readdir already rules out: only folders and regular files are listed.
bool NeverListed(unsigned char d_type) {
  return d_type == DT_LNK || d_type == DT_FIFO || d_type == DT_SOCK || d_type == DT_CHR ||
         d_type == DT_BLK;
}

// What to_virtual checks, without making the text: no control character, no "\" and UTF-8.
bool Presentable(std::string_view name) {
  bool high = false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
    high |= c >= 0x80;
  }
  return !high || utils::ValidUtf8(name);
}

// What both directory readers do with an entry, from its name and readdir's type.
enum class NameRule {
  kKeep,
  kSkip,    // ".", "..", a type never listed, a hidden name when asked, a part being written
  kRefuse,  // a name an answer cannot carry: logged, left out
};

// A part file, scratch or staging folder the server is making is no one's item yet; anything
// else of that name form is a user's.
bool BeingMade(int dir, const char* name) {
  struct stat st;
  return utils::IsPartFileName(name) && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         utils::PartJournal::Holds(st);
}

NameRule RuleFor(int dir, const char* name_text, unsigned char d_type, const ListOptions& o) {
  const std::string_view name(name_text);
  if (name == "." || name == "..") return NameRule::kSkip;
  if (NeverListed(d_type)) return NameRule::kSkip;
  if (o.show_hidden == 0 && name[0] == '.') return NameRule::kSkip;
  if (BeingMade(dir, name_text)) return NameRule::kSkip;
  // A name with "\", a control character or bytes that are not UTF-8 cannot travel as a
  // virtual path, nor inside the JSON answer.
  return Presentable(name) ? NameRule::kKeep : NameRule::kRefuse;
}

// Logs the refused names of a folder in name order, whatever order the reader met them in.
void LogRefused(const Folder& folder, std::vector<std::string>* refused) {
  std::sort(refused->begin(), refused->end());
  std::string wire;
  for (const std::string& name : *refused) {
    const model::Error err = utils::to_virtual(name, &wire);
    logger::Warn("List dir skips an entry of", folder.prefix, err.msg());
  }
}

void Fill(const struct statx& st, Entry* e) {
  e->Size = S_ISDIR(st.stx_mode) ? 0 : static_cast<int64_t>(st.stx_size);
  e->ModTime = st.stx_mtime.tv_sec;
  e->CreateTime = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
  e->stated = true;
}

class DirCloser {
 public:
  explicit DirCloser(DIR* d) : d_(d) {}
  ~DirCloser() { closedir(d_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* d_;
};

// Adds the folders and regular files of one folder, in name byte order, to dirs and files.
model::Error ReadFolder(const Folder& folder, uint32_t index, const ListOptions& o, bool stat_all,
                        std::vector<Entry>* dirs, std::vector<Entry>* files) {
  const int fd = open(folder.disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", folder.disk, errno);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    close(fd);
    return ErrnoError("fdopendir", folder.disk, err);
  }
  DirCloser closer(d);

  struct Name {
    std::string name;
    unsigned char type;
  };
  std::vector<Name> names;
  errno = 0;
  std::vector<std::string> refused;
  while (const dirent* e = readdir(d)) {
    switch (RuleFor(dirfd(d), e->d_name, e->d_type, o)) {
      case NameRule::kSkip:
        continue;
      case NameRule::kRefuse:
        refused.emplace_back(e->d_name);
        continue;
      case NameRule::kKeep:
        names.push_back({e->d_name, e->d_type});
    }
  }
  if (errno != 0) return ErrnoError("readdir", folder.disk, errno);
  LogRefused(folder, &refused);
  // readdir's order is arbitrary; before sorting, a listing is in the names' byte order.
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return a.name < b.name; });

  // Most entries are files; growing the list by doubling would move every entry again.
  files->reserve(files->size() + names.size());
  for (Name& n : names) {
    Entry e;
    bool is_dir = n.type == DT_DIR;
    if (stat_all || n.type == DT_UNKNOWN) {
      struct statx st;
      if (statx(dirfd(d), n.name.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0) {
        continue;  // gone since readdir
      }
      is_dir = S_ISDIR(st.stx_mode);
      if (!is_dir && !S_ISREG(st.stx_mode)) continue;
      Fill(st, &e);
    }
    // A file's type word is needed now only to filter; otherwise the page's entries get theirs.
    if (is_dir) {
      e.Type = model::kTypeDir;
    } else if (!o.ftype.empty()) {
      e.Type = model::GetFileType(n.name).type.String();
    }
    if (!o.ftype.empty() && !KeepType(o.ftype, e.Type)) continue;
    e.Name = std::move(n.name);
    e.folder = index;
    (is_dir ? dirs : files)->push_back(std::move(e));
  }
  return {};
}

// The File of an entry on the page; an entry that vanished since readdir keeps zero times.
model::File ToFile(Entry& e, const Folder& folder) {
  if (!e.stated) {
    struct statx st;
    const std::string disk = folder.disk + "/" + e.Name;
    if (statx(AT_FDCWD, disk.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &st) == 0) Fill(st, &e);
  }
  if (e.Type.empty()) e.Type = model::GetFileType(e.Name).type.String();
  model::File f;
  f.Path = folder.prefix + e.Name;
  if (e.Type == model::kTypeDir) f.Path += '\\';
  f.Name = std::move(e.Name);
  f.Type = std::move(e.Type);
  f.Size = e.Size;
  f.ModTime = e.ModTime;
  f.CreateTime = e.CreateTime;
  return f;
}

std::vector<Entry*> Pointers(std::vector<Entry>& entries) {
  std::vector<Entry*> list;
  list.reserve(entries.size());
  for (Entry& e : entries) list.push_back(&e);
  return list;
}

int64_t PageCount(int64_t total, int64_t num) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(total) / static_cast<double>(num)));
}

// ---- A page in name or natural order ----
//
// The answer's order is a total one: folders first, then the order's key, then the folder's
// place among the paths and the name's bytes (the order readdir's entries are put in before a
// stable sort). So the page can be picked out without sorting the folder: a page near the start
// keeps only the best entries seen so far while the folder is read (Best), a page further in
// keeps every entry as a few numbers and its name and key in one buffer (Everything) and selects.

// What the order compares of an entry.
struct View {
  std::string_view name, key;
  uint32_t folder = 0;
  bool dir = false;
};

// The answer's less-than; `way` is 1 for "name_asc", -1 for "name_desc", 0 for no key.
struct Before {
  int way = 0;
  bool operator()(const View& a, const View& b) const {
    if (a.dir != b.dir) return a.dir;
    if (way != 0 && a.key != b.key) {
      return way > 0 ? model::CompareGBK(a.key, b.key) : model::CompareGBK(b.key, a.key);
    }
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.name < b.name;
  }
};

// Reads in batches of this many bytes: a folder of 100,000 entries in about 20 system calls.
constexpr size_t kDirBatch = 256 * 1024;

// Calls take(name, is_dir) for the folders and regular files of one folder, in readdir's order,
// with the same filters as ReadFolder. On an error some entries may have been taken.
template <class Take>
model::Error ReadEntries(const Folder& folder, const ListOptions& o, std::vector<char>* batch,
                         Take take) {
  const int fd = open(folder.disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", folder.disk, errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};

  std::vector<std::string> refused;
  batch->resize(kDirBatch);
  for (;;) {
    const ssize_t got = getdents64(fd, batch->data(), batch->size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("readdir", folder.disk, errno);
    }
    if (got == 0) break;
    for (ssize_t off = 0; off < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(batch->data() + off);
      off += d->d_reclen;
      const std::string_view name(d->d_name);
      const NameRule rule = RuleFor(fd, d->d_name, d->d_type, o);
      if (rule == NameRule::kSkip) continue;
      if (rule == NameRule::kRefuse) {
        refused.emplace_back(name);
        continue;
      }
      bool is_dir = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) {
        struct statx st;
        if (statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) continue;
        is_dir = S_ISDIR(st.stx_mode);
        if (!is_dir && !S_ISREG(st.stx_mode)) continue;
      }
      if (!o.ftype.empty() && !KeepType(o.ftype, is_dir ? std::string(model::kTypeDir)
                                                        : model::GetFileType(name).type.String())) {
        continue;
      }
      take(name, is_dir);
    }
  }
  LogRefused(folder, &refused);
  return {};
}

// Pages that end within this many entries are picked while reading.
constexpr size_t kBestMax = 4096;

// The first `keep` entries of the order among those offered: a heap whose top is the last of
// them, so that most entries of a large folder are turned away after one comparison.
class Best {
  struct Kept {
    std::shared_ptr<const std::string> text;  // name then key; views point into it
    View view;
  };
  struct KeptLess {
    Before before;
    bool operator()(const Kept& a, const Kept& b) const { return before(a.view, b.view); }
  };

 public:
  Best(Before before, size_t keep) : before_(before), keep_(keep) {}

  void Offer(const View& v) {
    ++count_;
    if (heap_.size() < keep_) {
      heap_.push_back(Own(v));
      std::push_heap(heap_.begin(), heap_.end(), Less());
      return;
    }
    if (!before_(v, heap_.front().view)) return;
    std::pop_heap(heap_.begin(), heap_.end(), Less());
    heap_.back() = Own(v);
    std::push_heap(heap_.begin(), heap_.end(), Less());
  }

  size_t count() const { return count_; }
  struct Mark {
    std::vector<std::pair<std::shared_ptr<const std::string>, View>> heap;
    size_t count;
  };
  Mark Save() const {
    Mark m{{}, count_};
    m.heap.reserve(heap_.size());
    for (const Kept& k : heap_) m.heap.emplace_back(k.text, k.view);
    return m;
  }
  void Restore(Mark m) {
    heap_.clear();
    for (auto& [text, view] : m.heap) heap_.push_back(Kept{std::move(text), view});
    count_ = m.count;
  }

  // The kept entries from `start` on, in order.
  std::vector<View> Select(size_t start) {
    std::sort_heap(heap_.begin(), heap_.end(), Less());
    std::vector<View> out;
    for (size_t i = start; i < heap_.size(); ++i) out.push_back(heap_[i].view);
    return out;
  }

 private:
  KeptLess Less() const { return KeptLess{before_}; }
  static Kept Own(const View& v) {
    auto text = std::make_shared<std::string>();
    text->reserve(v.name.size() + v.key.size());
    text->append(v.name);
    text->append(v.key);
    Kept k{text, v};
    k.view.name = std::string_view(text->data(), v.name.size());
    k.view.key = std::string_view(text->data() + v.name.size(), v.key.size());
    return k;
  }

  Before before_;
  size_t keep_;
  size_t count_ = 0;
  std::vector<Kept> heap_;
};

// Every entry offered, its name and key kept side by side in one buffer; Select puts the
// entries from `start` up to `end` of the order in place.
class Everything {
 public:
  explicit Everything(Before before) : before_(before) {}

  void Offer(const View& v) {
    Light l;
    l.at = text_.size();
    l.name_len = static_cast<uint16_t>(v.name.size());
    l.key_len = static_cast<uint16_t>(v.key.size());
    l.folder = v.folder;
    l.dir = v.dir;
    text_.append(v.name);
    text_.append(v.key);
    entries_.push_back(l);
  }

  size_t count() const { return entries_.size(); }
  using Mark = size_t;
  Mark Save() const { return entries_.size(); }
  // Forgets the entries offered since the mark.
  void Restore(Mark n) {
    if (n < entries_.size()) {
      text_.resize(entries_[n].at);
      entries_.resize(n);
    }
  }

  std::vector<View> Select(size_t start, size_t end) {
    auto less = [this](const Light& a, const Light& b) { return before_(ViewOf(a), ViewOf(b)); };
    if (start > 0)
      std::nth_element(entries_.begin(), entries_.begin() + start, entries_.end(), less);
    std::partial_sort(entries_.begin() + start, entries_.begin() + end, entries_.end(), less);
    std::vector<View> out;
    out.reserve(end - start);
    for (size_t i = start; i < end; ++i) out.push_back(ViewOf(entries_[i]));
    return out;
  }

 private:
  struct Light {
    size_t at = 0;          // of the name in text_, the key right after it
    uint16_t name_len = 0;  // a name has at most 255 bytes
    uint16_t key_len = 0;   // and a key at most four times as many
    uint32_t folder = 0;
    bool dir = false;
  };
  View ViewOf(const Light& l) const {
    const char* p = text_.data() + l.at;
    return {{p, l.name_len}, {p + l.name_len, l.key_len}, l.folder, l.dir};
  }

  Before before_;
  std::string text_;
  std::vector<Light> entries_;
};

// Offers the entries of one folder to the picker; a folder that cannot be read whole adds
// nothing.
template <class Picker>
model::Error ReadInto(const Folder& folder, uint32_t index, const ListOptions& o, bool keyed,
                      std::vector<char>* batch, Picker* picker) {
  typename Picker::Mark mark = picker->Save();
  std::string key;
  const model::Error err = ReadEntries(folder, o, batch, [&](std::string_view name, bool dir) {
    key.clear();
    if (keyed) model::AppendNameKey(name, &key);
    picker->Offer(View{name, key, index, dir});
  });
  if (err) picker->Restore(std::move(mark));
  return err;
}

}  // namespace

PageFiles ListFolders(const model::User& user, const ListOptions& o) {
  const bool stat_all = o.page < 0 || model::OrderNeedsStat(o.order);
  const int64_t num = o.num > 0 ? o.num : 100;
  // A page that the names and readdir's types can order is picked out while reading: near the
  // start only its best entries are kept, further in every entry, lightly.
  const bool pick = !stat_all;
  const bool keyed = o.order == "name_asc" || o.order == "name_desc";
  const Before before{o.order == "name_asc" ? 1 : o.order == "name_desc" ? -1 : 0};
  int64_t page_end = 0;
  const bool near = pick && o.page < static_cast<int64_t>(kBestMax) &&
                    !__builtin_mul_overflow(o.page + 1, num, &page_end) &&
                    page_end <= static_cast<int64_t>(kBestMax);
  std::optional<Best> best;
  std::optional<Everything> every;
  if (near) {
    best.emplace(before, static_cast<size_t>(page_end));
  } else if (pick) {
    every.emplace(before);
  }
  std::vector<char> batch;

  std::vector<Folder> folders;
  std::vector<Entry> dirs, files;
  for (const std::string& path : o.paths) {
    if (path.empty()) continue;
    const std::string virtual_folder = model::FormatDirPath(path);
    const model::PathAccess access =
        model::CheckPathAccess(conf::CurrentPaths(), user, virtual_folder);
    if (!access.ok) {
      logger::Warn("List dir error:", model::kMsgPermissionDenied, virtual_folder);
      continue;
    }
    Folder folder;
    if (model::Error err = utils::to_disk(access.path, &folder.disk)) {
      logger::Warn("List dir error:", err.msg());
      continue;
    }
    // Entry paths are the cleaned folder joined with the name.
    folder.prefix = model::CleanPath(virtual_folder);
    if (folder.prefix == ".") {
      folder.prefix.clear();
    } else if (folder.prefix.back() != '\\') {
      folder.prefix += '\\';
    }
    const auto index = static_cast<uint32_t>(folders.size());
    const model::Error err = best    ? ReadInto(folder, index, o, keyed, &batch, &*best)
                             : every ? ReadInto(folder, index, o, keyed, &batch, &*every)
                                     : ReadFolder(folder, index, o, stat_all, &dirs, &files);
    if (err) {
      logger::Warn("List dir error:", err.msg());
      continue;
    }
    folders.push_back(std::move(folder));
  }

  PageFiles page;
  page.Total = static_cast<int64_t>(best    ? best->count()
                                    : every ? every->count()
                                            : dirs.size() + files.size());
  int64_t start = 0;
  if (o.page >= 0) {
    page.Page = o.page;
    page.Pages = PageCount(page.Total, num);
    // A product past any 64-bit count is past the end as well.
    if (__builtin_mul_overflow(o.page, num, &start) || start >= page.Total) return page;
  }
  if (pick) {
    const auto from = static_cast<size_t>(start);
    const auto to = static_cast<size_t>(std::min(start + num, page.Total));
    const std::vector<View> picked = best ? best->Select(from) : every->Select(from, to);
    page.Files.reserve(picked.size());
    for (const View& v : picked) {
      Entry e;
      e.Name = v.name;
      if (v.dir) e.Type = model::kTypeDir;
      page.Files.push_back(ToFile(e, folders[v.folder]));
    }
    return page;
  }

  std::vector<Entry*> dir_list = Pointers(dirs);
  std::vector<Entry*> file_list = Pointers(files);
  // Folders have no size of their own: size orders list them by name.
  const bool by_size = o.order == "size_asc" || o.order == "size_desc";
  model::SortEntries(dir_list, by_size ? "name_asc" : o.order);
  model::SortEntries(file_list, o.order);
  std::vector<Entry*> entries = std::move(dir_list);
  entries.insert(entries.end(), file_list.begin(), file_list.end());

  int64_t end = page.Total;
  if (o.page >= 0) {
    end = std::min(start + num, page.Total);
  } else {
    page.Page = 0;
    page.Pages = 1;
  }
  page.Files.reserve(static_cast<size_t>(end - start));
  for (int64_t i = start; i < end; ++i) {
    page.Files.push_back(ToFile(*entries[i], folders[entries[i]->folder]));
  }
  return page;
}

}  // namespace api::file
