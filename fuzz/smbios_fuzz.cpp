// The SMBIOS walker reads nothing outside the table and leaves every field a terminated text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "helpers/smbios/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that ASan sees any read past the end.
  std::unique_ptr<uint8_t[]> table(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(table.get(), data, size);
  auto fields = std::make_unique<helpers::smbios::Identity>();
  std::memset(fields.get(), 0, sizeof *fields);
  helpers::smbios::ParseTable(table.get(), size, fields.get());
  for (const char* f : {fields->bios_version, fields->product, fields->version, fields->serial,
                        fields->uuid, fields->board_product, fields->board_version}) {
    if (std::memchr(f, 0, helpers::smbios::kFieldSize) == nullptr) std::abort();
  }
  return 0;
}
