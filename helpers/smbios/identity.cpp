#include "helpers/smbios/identity.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace helpers::smbios {

namespace {

constexpr std::string_view kNullString = "Null String";
constexpr uint8_t kEndOfTable = 127;
constexpr uint8_t kMinLength = 4;  // type, length and handle
constexpr uint8_t kUuidEnd = 24;   // the UUID fills offsets 8 to 23

// One structure: its formatted area and where the table ends, for its strings.
struct Structure {
  const uint8_t* start;
  uint8_t length;
  const uint8_t* table_end;
};

// The string numbered at `offset`. A number outside the formatted area counts as 0, and a set
// that ends or runs out of the table before the k-th string gives "Null String".
std::string_view StringAt(const Structure& s, size_t offset) {
  if (offset >= s.length) return kNullString;
  const uint8_t k = s.start[offset];
  const uint8_t* p = s.start + s.length;
  if (k == 0 || p >= s.table_end || *p == 0) return kNullString;
  for (uint8_t i = 1;; ++i) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, s.table_end - p));
    if (zero == nullptr) return kNullString;
    if (i == k) return std::string_view(reinterpret_cast<const char*>(p), zero - p);
    p = zero + 1;
    if (p >= s.table_end || *p == 0) return kNullString;
  }
}

void Store(char field[kFieldSize], std::string_view text) {
  const size_t n = text.size() < kFieldSize - 1 ? text.size() : kFieldSize - 1;
  std::memset(field, 0, kFieldSize);
  std::memcpy(field, text.data(), n);
}

void ParseBios(const Structure& s, Identity* f) { Store(f->bios_version, StringAt(s, 5)); }

void ParseSystem(const Structure& s, Identity* f) {
  Store(f->serial, StringAt(s, 7));
  Store(f->product, StringAt(s, 5));
  Store(f->version, StringAt(s, 6));
  if (s.length < kUuidEnd) return;  // the SMBIOS 2.0 layout has no UUID
  // The first three groups are little-endian (SMBIOS 2.6 and later).
  const uint8_t* u = s.start;
  char text[40];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[11],
                u[10], u[9], u[8], u[13], u[12], u[15], u[14], u[16], u[17], u[18], u[19], u[20],
                u[21], u[22], u[23]);
  Store(f->uuid, text);
}

void ParseBaseboard(const Structure& s, Identity* f) {
  Store(f->board_version, StringAt(s, 6));
  Store(f->board_product, StringAt(s, 5));
}

}  // namespace

void ParseTable(const uint8_t* table, size_t size, Identity* fields) {
  const uint8_t* end = table + size;
  const uint8_t* p = table;
  while (end - p >= 2) {
    const Structure s{p, p[1], end};
    if (s.length < kMinLength || s.length > end - p) break;
    switch (p[0]) {
      case 0:
        ParseBios(s, fields);
        break;
      case 1:
        ParseSystem(s, fields);
        break;
      case 2:
        ParseBaseboard(s, fields);
        break;
      default:
        break;
    }
    if (p[0] == kEndOfTable && s.length == kMinLength) break;
    // The string set ends with two zeros in a row; the next structure follows them.
    const uint8_t* q = p + s.length;
    while (end - q >= 2 && (q[0] != 0 || q[1] != 0)) ++q;
    if (end - q < 2) break;
    p = q + 2;
  }
}

}  // namespace helpers::smbios
