#include "server/model/file_area.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/files/files.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/records.h"
#include "server/utils/utils.h"

namespace model {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of what stays in front of the cleaned path: a drive "X:", or the first "\" of a network
// form (the rest is then cleaned as a rooted path, so the result still begins with "\\").
size_t VolumeLen(std::string_view p) {
  if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':') return 2;
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) return 1;
  return 0;
}

// The elements of a path, split at either separator; empty ones kept.
std::vector<std::string_view> SplitAll(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < p.size() && !IsSep(p[end])) ++end;
    out.push_back(p.substr(start, end - start));
    if (end == p.size()) break;
    start = end + 1;
  }
  return out;
}

// "\srv\share\" -> "/srv/share": the disk form without a trailing "/", for comparisons.
bool DiskPath(std::string_view wire, std::string* out) {
  if (utils::to_disk(wire, out)) return false;
  while (out->size() > 1 && out->back() == '/') out->pop_back();
  return true;
}

// The disk path with symlinks resolved: realpath of the deepest existing ancestor, then the
// elements that do not exist yet. The path must be absolute and cleaned.
bool ResolvedDiskPath(std::string_view wire, std::string* out) {
  std::string disk;
  if (!DiskPath(wire, &disk) || disk.empty() || disk[0] != '/') return false;
  std::string head = disk;
  std::string tail;
  while (true) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf) != nullptr) {
      *out = buf;
      if (!tail.empty()) {
        if (out->back() != '/') *out += '/';
        *out += tail;
      }
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return false;
    const std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool IsAtOrBelow(const std::string& path, const std::string& top) {
  if (top == "/") return true;
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                         path[top.size()] == '/');
}

// mkdir -p with 0750 for every folder it makes; false when the folder is not there afterwards.
bool MakeDirs(std::string_view wire) {
  std::string disk;
  if (!DiskPath(wire, &disk) || disk.empty()) return false;
  return common::files::MakeDirs(disk) == 0;
}

void MakeEach(std::string_view dir, std::initializer_list<std::string_view> names) {
  if (dir.empty()) return;
  for (std::string_view name : names) {
    if (!MakeDirs(PathJoin({dir, name}))) {
      logger::Debug("Create default dir failed:", PathJoin({dir, name}));
    }
  }
}

// True when the user owns the safebox of that uuid (a tb_safebox_clients row).
bool OwnsSafebox(const DataPaths& paths, const User& user, const std::string& uuid) {
  if (uuid.empty()) return false;
  db::Database handle;
  if (db::OpenSQLite(paths.backup_db, &handle)) return false;
  SafeboxClient box;
  const Error err =
      db::First(handle.DB(), db::Query("`uuid` = ? AND `uid` = ?", {uuid, user.UserID}), &box);
  handle.Close();
  return err.ok();
}

bool InsideShare(const DataPaths& paths, const std::string& wire) {
  std::string target;
  if (!ResolvedDiskPath(wire, &target)) return false;
  // A share that holds the backup root must not open other users' safeboxes or the backup
  // database as shared files.
  if (const std::string& root = paths.backup_root; !root.empty()) {
    std::string resolved_root;
    if (!ResolvedDiskPath(CleanPath(root), &resolved_root) || IsAtOrBelow(target, resolved_root)) {
      return false;
    }
  }
  db::Database handle;
  if (db::OpenSQLite(paths.config_db, &handle)) return false;
  std::vector<ShareDir> shares;
  const Error err = db::Find(handle.DB(), db::Query(), &shares);
  handle.Close();
  if (err) return false;
  for (const ShareDir& share : shares) {
    const std::string clean = CleanPath(share.Path);
    if (clean.empty() || clean[0] != '\\' || VolumeLen(clean) != 0) continue;
    std::string top;
    if (!ResolvedDiskPath(clean, &top)) continue;
    if (IsAtOrBelow(target, top)) return true;
  }
  return false;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const size_t vol = VolumeLen(path);
  std::string out(path.substr(0, vol));
  // The rest cleans as a slash path would; only the separator differs.
  std::string rest(path.substr(vol));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  rest = utils::JoinPath("", rest);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  if (out == "/") out = "\\";
  out += rest.empty() ? "." : rest;
  return out;
}

std::string PathJoin(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) {
      // One separator between parts, so that "\" + "x" never reads as a network form.
      while (!part.empty() && IsSep(part.front())) part.remove_prefix(1);
      if (!IsSep(joined.back())) joined += '\\';
    }
    joined += part;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

std::string ClearPath(std::string_view path) {
  std::string out = CleanPath(path);
  if (!path.empty() && path.back() == '\\' && out.back() != '\\') out += '\\';
  return out;
}

std::string FormatDirPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

ExpandedPath ExpandPath(std::string_view backup_root, std::string_view virtual_path) {
  struct AreaWord {
    std::string_view word;
    FileArea area;
  };
  static constexpr AreaWord kWords[] = {
      {"backup\\", kAreaBackup}, {"safebox\\", kAreaSafebox}, {"thumb\\", kAreaThumb}};
  std::string p = ClearPath(virtual_path);
  for (const AreaWord& w : kWords) {
    if (p.starts_with(w.word)) return {w.area, PathJoin({backup_root, p})};
  }
  return {kAreaShare, std::move(p)};
}

std::string RelativePath(std::string_view backup_root, FileArea area, std::string_view abs_path) {
  if (area != kAreaBackup && area != kAreaSafebox) return std::string(abs_path);
  const std::string base = CleanPath(backup_root);
  const std::string target = CleanPath(abs_path);
  const size_t vol = VolumeLen(base);
  if (vol != VolumeLen(target) || base.compare(0, vol, target, 0, vol) != 0) {
    return std::string(abs_path);
  }
  const bool base_rooted = base.size() > vol && base[vol] == '\\';
  const bool target_rooted = target.size() > vol && target[vol] == '\\';
  if (base_rooted != target_rooted) return std::string(abs_path);
  auto elements = [vol](const std::string& p) {
    std::vector<std::string_view> out;
    for (std::string_view e : SplitAll(std::string_view(p).substr(vol))) {
      if (!e.empty() && e != ".") out.push_back(e);
    }
    return out;
  };
  const auto b = elements(base);
  const auto t = elements(target);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  std::string rel;
  for (size_t i = common; i < b.size(); ++i) {
    // A base that climbs above its own start has no relative form.
    if (b[i] == "..") return std::string(abs_path);
    rel += rel.empty() ? ".." : "\\..";
  }
  for (size_t i = common; i < t.size(); ++i) {
    if (!rel.empty()) rel += '\\';
    rel += t[i];
  }
  return rel.empty() ? "." : rel;
}

std::string FileUUID(std::string_view virtual_path) {
  const std::string p = ClearPath(virtual_path);
  const size_t first = p.find('\\');
  if (first == std::string::npos) return "";
  const size_t second = p.find('\\', first + 1);
  return p.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

bool IsExist(const std::string& path, FileStat* info) {
  std::string disk;
  if (utils::to_disk(path, &disk) || disk.empty()) return false;
  struct statx st;
  if (statx(AT_FDCWD, disk.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) !=
      0) {
    return false;
  }
  if (info != nullptr) {
    info->is_dir = S_ISDIR(st.stx_mode);
    info->is_regular = S_ISREG(st.stx_mode);
    info->size = static_cast<int64_t>(st.stx_size);
    info->mod_time = st.stx_mtime.tv_sec;
    info->create_time = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
  }
  return true;
}

std::string NumberedName(std::string_view base, std::string_view ext, int64_t n) {
  constexpr size_t kMaxName = 255;
  std::string suffix = "_" + std::to_string(n);
  if (suffix.size() + ext.size() >= kMaxName) {
    // Only the number then needs to fit: the extension goes with the base.
    const std::string whole = std::string(base) + std::string(ext);
    return NumberedName(whole, {}, n);
  }
  suffix += ext;
  size_t keep = std::min(base.size(), kMaxName - suffix.size());
  if (keep < base.size()) {
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  }
  return std::string(base.substr(0, keep)) + suffix;
}

std::string NumberedName(std::string_view name, int64_t n) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return NumberedName(name, {}, n);
  return NumberedName(name.substr(0, dot), name.substr(dot), n);
}

UniqueName UniquePath(std::string_view folder, std::string_view base, std::string_view ext,
                      int64_t n) {
  for (;; ++n) {
    UniqueName u;
    u.name = NumberedName(base, ext, n);
    u.path = PathJoin({folder, u.name});
    if (!IsExist(u.path)) return u;
  }
}

UniqueName GenUniquePath(std::string_view folder, std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return UniquePath(folder, name, "", 1);
  return UniquePath(folder, name.substr(0, dot), name.substr(dot), 1);
}

bool IsFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '\\' || c == '/' || c == ':' || c < 0x20 || c == 0x7f) return false;
  }
  return utils::ValidUtf8(name);
}

std::string UserUploadCacheDir(std::string_view backup_root, std::string_view uid) {
  if (!IsFolderName(uid)) return "";
  return PathJoin({backup_root, "uploadcache", uid});
}

void CreateDefaultDir(std::string_view backup_root, std::string_view kind,
                      std::string_view backup_dir, std::string_view safebox_dir) {
  logger::Info("Set backup[%s] & safebox[%s] dir, client: %s", backup_dir, safebox_dir, kind);
  if (backup_root.empty()) return;
  if (kind == "android" || kind == "ios") {
    MakeEach(backup_dir, {"图片", "视频"});
    MakeEach(safebox_dir, {"图片", "视频"});
    if (kind == "ios") return;
    MakeEach(backup_dir, {"音乐", "文档", "其它"});
    MakeEach(safebox_dir, {"音乐", "文档", "其它"});
  } else if (kind == "win") {
    MakeEach(backup_dir, {"备份", "上传"});
  }
}

void CreateThumbDir(std::string_view backup_root, std::string_view kind,
                    std::string_view backup_thumb_dir, std::string_view safebox_thumb_dir) {
  logger::Info("Set Backup[%s] & Safebox[%s] Thumb dir, client: %s", backup_thumb_dir,
               safebox_thumb_dir, kind);
  if (backup_root.empty()) return;
  if (kind == "android" || kind == "ios") {
    MakeEach(backup_thumb_dir, {"图片", "视频"});
    MakeEach(safebox_thumb_dir, {"图片", "视频"});
  } else if (kind == "win") {
    MakeEach(backup_thumb_dir, {"备份", "上传"});
    MakeEach(safebox_thumb_dir, {"备份", "上传"});
  }
}

namespace {

// Who may reach a backup, safebox or thumbnail path; see CheckPathAccess.
bool AreaRule(const DataPaths& paths, const User& user, FileArea area,
              std::string_view virtual_path) {
  if (area == kAreaSafebox) {
    return user.IsPCServer() || OwnsSafebox(paths, user, FileUUID(virtual_path));
  }
  if (area != kAreaThumb) return true;
  // thumb\<backup|safebox>\<uuid>\...: the folders above a client's thumbnails hold every
  // safebox's thumbnails, so only the PC's own program may reach them.
  const std::string p = ClearPath(virtual_path);
  std::vector<std::string_view> elements;
  for (std::string_view e : SplitAll(p)) {
    if (!e.empty()) elements.push_back(e);
  }
  if (user.IsPCServer()) return true;
  if (elements.size() < 2) return false;
  if (elements[1] == "safebox")
    return elements.size() >= 3 && OwnsSafebox(paths, user, std::string(elements[2]));
  // Spelled as the server makes it, or not at all: on a disk blind to case "SAFEBOX" is the
  // safebox folder, whatever the bytes above say.
  return elements[1] == "backup";
}

}  // namespace

PathAccess CheckPathAccess(const DataPaths& paths, const User& user,
                           std::string_view virtual_path) {
  ExpandedPath expanded = ExpandPath(paths.backup_root, virtual_path);
  PathAccess access{expanded.area, std::move(expanded.path), false};
  const FileArea area = access.area;
  if (area != kAreaShare && paths.backup_root.empty()) return access;

  if (area == kAreaShare) {
    // Exactly one leading "\": drive letters and network shares mean nothing on this machine.
    const std::string& p = access.path;
    if (p.empty() || p[0] != '\\' || (p.size() > 1 && p[1] == '\\')) return access;
    access.ok = user.IsPCServer() || InsideShare(paths, p);
    return access;
  }
  access.ok =
      AreaRule(paths, user, area, virtual_path) && CrossesNoLink(paths.backup_root, access.path);
  return access;
}

}  // namespace model
