// The identity fields and the walk over an SMBIOS structure table that fills them.
#ifndef HELPERS_SMBIOS_IDENTITY_H_
#define HELPERS_SMBIOS_IDENTITY_H_

#include <cstddef>
#include <cstdint>

namespace helpers::smbios {

inline constexpr size_t kFieldSize = 2048;  // 2047 bytes of text and a zero

struct Identity {
  char bios_version[kFieldSize];
  char product[kFieldSize];
  char version[kFieldSize];
  char serial[kFieldSize];
  char uuid[kFieldSize];
  char board_product[kFieldSize];
  char board_version[kFieldSize];
};

// Walks the structures of `table` (the bytes after the 8-byte header) and stores the strings of
// types 0, 1 and 2 into *fields; with several structures of one type the last one wins, and a
// UUID stays as it was unless a type-1 structure carries one. Reads nothing outside the table:
// a field beyond a structure's formatted area, or a string running past the end, is
// "Null String"; the walk stops at a formatted length below 4 or a structure passing the end.
void ParseTable(const uint8_t* table, size_t size, Identity* fields);

}  // namespace helpers::smbios

#endif  // HELPERS_SMBIOS_IDENTITY_H_
