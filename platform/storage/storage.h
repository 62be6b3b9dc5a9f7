// Volume facts the desktop program asks about a folder: its size and free space, and whether it
// sits on a USB drive.
#ifndef PLATFORM_STORAGE_STORAGE_H_
#define PLATFORM_STORAGE_STORAGE_H_

#include <string>

namespace platform::storage {

inline constexpr char kSysfsRoot[] = "/sys";

// The volume that holds `path`: total bytes and free bytes (all free blocks, not only those the
// caller may use). False when the system cannot tell; the outputs are then untouched.
bool DiskFreeSpace(const std::string& path, double* total, double* free);

// Whether the block device that holds `path` is on a USB bus: the device of the path
// (/dev/block/MAJOR:MINOR under `sysfs_root`), its disk when it is a partition, and any device
// above the disk whose subsystem is "usb". False when the path or the device cannot be looked
// up (network, memory and overlay file systems have no block device).
bool IsUsbDrive(const std::string& path, const std::string& sysfs_root = kSysfsRoot);

}  // namespace platform::storage

#endif  // PLATFORM_STORAGE_STORAGE_H_
