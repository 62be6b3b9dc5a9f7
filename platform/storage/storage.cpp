#include "platform/storage/storage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <system_error>

namespace platform::storage {

namespace fs = std::filesystem;

bool DiskFreeSpace(const std::string& path, double* total, double* free) {
  struct statvfs st {};
  if (path.empty() || statvfs(path.c_str(), &st) != 0) return false;
  *total = static_cast<double>(st.f_blocks) * static_cast<double>(st.f_frsize);
  *free = static_cast<double>(st.f_bfree) * static_cast<double>(st.f_frsize);
  return true;
}

namespace {

// The subsystem a sysfs device folder belongs to: the name its "subsystem" link points at.
std::string SubsystemOf(const fs::path& device) {
  std::error_code ec;
  const fs::path link = fs::read_symlink(device / "subsystem", ec);
  return ec ? std::string() : link.filename().string();
}

}  // namespace

bool IsUsbDrive(const std::string& path, const std::string& sysfs_root) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  const fs::path root(sysfs_root);
  const fs::path link = root / "dev" / "block" /
                        (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  std::error_code ec;
  fs::path device = fs::canonical(link, ec);
  if (ec) return false;
  // A partition's folder sits inside its disk's folder.
  if (fs::exists(device / "partition", ec)) device = device.parent_path();
  const fs::path top = fs::canonical(root, ec);
  if (ec) return false;
  // Walk up from the disk towards the sysfs root: a USB disk hangs below a USB interface.
  for (fs::path p = device; p != top && p.has_relative_path() && p != p.parent_path();
       p = p.parent_path()) {
    if (SubsystemOf(p) == "usb") return true;
  }
  return false;
}

}  // namespace platform::storage
