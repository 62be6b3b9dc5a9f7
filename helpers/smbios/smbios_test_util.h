// Shared fixtures of the smbios.so tests: a settings file naming the override table (set before
// any test runs), table builders, and the seven getters read in one go.
#ifndef HELPERS_SMBIOS_SMBIOS_TEST_UTIL_H_
#define HELPERS_SMBIOS_SMBIOS_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/aes/library_test_util.h"
#include "helpers/smbios/smbios.h"

namespace helpers::smbios::testing {

using namespace helpers::aes::testing;  // NOLINT: the shared helpers read best unqualified
using Bytes = std::vector<uint8_t>;

// The folder of this test program and the table file its settings name.
const std::string& TestDir();
const std::string& TablePath();

// One structure: type, formatted length 4 + fields (unless `length` overrides it), a handle, the
// fields, then the strings (none: an empty set of two zeros).
Bytes Structure(uint8_t type, const Bytes& fields, const std::vector<std::string>& strings,
                int length = -1);
// The 8-byte header (SMBIOS 3.3) and the structures.
Bytes Table(const std::vector<Bytes>& structures);
void WriteTable(const Bytes& table);

using Getter = int32_t (*)(char*);
struct Getters {
  decltype(&smbios_init) init;
  Getter get[7];
};
// In field order: bios version, product, version, serial, uuid, board product, board version.
inline constexpr const char* kGetterNames[7] = {
    "smbios_bios_version", "smbios_sysinfo_product", "smbios_sysinfo_version", "smbios_sn",
    "smbios_uuid",         "smbios_board_product",   "smbios_board_version"};
Getters LinkedGetters();

struct Field {
  int32_t rc;
  std::string text;
};
// Every getter once, with a 256-byte buffer; checks that none writes past its zero.
std::vector<Field> ReadAll(const Getters& g);

// A private copy of smbios.so: uninitialised and with empty fields, as when first loaded.
class FreshSmbios {
 public:
  FreshSmbios();
  Getters getters() const { return getters_; }

 private:
  PrivateCopy copy_;
  Getters getters_;
};

}  // namespace helpers::smbios::testing

#endif  // HELPERS_SMBIOS_SMBIOS_TEST_UTIL_H_
