// The raw SMBIOS table as the BIOS readers take it: an 8-byte header (calling method 0, major
// version, minor version, DMI revision, structure-table length LE32) and the structure table.
#ifndef PLATFORM_FIRMWARE_FIRMWARE_H_
#define PLATFORM_FIRMWARE_FIRMWARE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform::firmware {

inline constexpr char kSysfsTables[] = "/sys/firmware/dmi/tables";
inline constexpr size_t kHeaderSize = 8;

// Reads the table into *out: from `override_path` when not empty (a file of the same form; only
// the header's length of table bytes is kept, and a length beyond the file is a failed read),
// else built from "smbios_entry_point" and "DMI" under `sysfs_dir`.
// Returns 0, or an errno value (also left in errno) with *out unchanged.
[[nodiscard]] int ReadSmbiosTable(const std::string& override_path, std::vector<uint8_t>* out,
                                  const std::string& sysfs_dir = kSysfsTables);

}  // namespace platform::firmware

#endif  // PLATFORM_FIRMWARE_FIRMWARE_H_
