// Folder contents for method "list": read, filtered, sorted and cut into a page.
//
// Entries stay light until the page is cut: a status is read for every entry only when the
// order needs sizes or times, or the whole folder is asked for, and a file's type word only when
// a type filter needs it; otherwise readdir's types decide and only the entries of the page are
// looked at closer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/api/file/copy_move.h"
#include "server/api/file/file.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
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
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (NeverListed(e->d_type)) continue;
    names.push_back({e->d_name, e->d_type});
  }
  if (errno != 0) return ErrnoError("readdir", folder.disk, errno);
  // readdir's order is arbitrary; before sorting, a listing is in the names' byte order.
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return a.name < b.name; });

  // Most entries are files; growing the list by doubling would move every entry again.
  files->reserve(files->size() + names.size());
  std::string wire;
  for (Name& n : names) {
    if (o.show_hidden == 0 && n.name[0] == '.') continue;
    if (IsPartName(n.name)) continue;  // a file still being written by a job or an upload
    // A name with "\", a control character or bytes that are not UTF-8 cannot travel as a
    // virtual path, nor inside the JSON answer.
    if (model::Error err = utils::to_virtual(n.name, &wire)) {
      logger::Warn("List dir skips an entry of", folder.prefix, err.msg());
      continue;
    }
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

}  // namespace

PageFiles ListFolders(const model::User& user, const ListOptions& o) {
  const bool stat_all = o.page < 0 || model::OrderNeedsStat(o.order);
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
    if (model::Error err = ReadFolder(folder, index, o, stat_all, &dirs, &files)) {
      logger::Warn("List dir error:", err.msg());
      continue;
    }
    folders.push_back(std::move(folder));
  }

  PageFiles page;
  const int64_t num = o.num > 0 ? o.num : 100;
  page.Total = static_cast<int64_t>(dirs.size() + files.size());
  int64_t start = 0;
  if (o.page >= 0) {
    page.Page = o.page;
    page.Pages = PageCount(page.Total, num);
    // A product past any 64-bit count is past the end as well.
    if (__builtin_mul_overflow(o.page, num, &start) || start >= page.Total) return page;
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
