// The exports of smbios.so. Each one catches everything: no exception may cross into a C caller.
#include "helpers/smbios/smbios.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "helpers/aes/library_settings.h"
#include "helpers/smbios/identity.h"
#include "helpers/smbios/media.h"
#include "platform/firmware/firmware.h"

namespace helpers::smbios {

namespace {

constexpr size_t kGetterMax = 255;

// Process-wide, like the table they come from. No lock: smbios_init never runs beside a getter.
Identity fields;
bool initialised = false;

void Init() {
  platform::settings::Settings settings;
  if (!aes::LoadLibrarySettings(&settings)) {
    // Without its settings the library cannot tell a test table from the firmware's.
    errno = EINVAL;
    return;
  }
  std::vector<uint8_t> raw;
  try {
    if (platform::firmware::ReadSmbiosTable(settings.smbios_table, &raw) != 0) return;
  } catch (const std::bad_alloc&) {
    Print("Can not allocate memory for recevice SMBIOS/DMI table\n");
    errno = ENOMEM;
    return;
  }
  // Exactly the table's size: the parser's own bounds checks are what keep reads inside it, and
  // the sanitizer builds can then see any that do not.
  raw.shrink_to_fit();
  ParseTable(raw.data() + platform::firmware::kHeaderSize,
             raw.size() - platform::firmware::kHeaderSize, &fields);
  initialised = true;
  errno = 0;
}

// The getters, with the message each prints for a null buffer.
enum Getter { kBiosVersion, kBoardVersion, kVersion, kProduct, kBoardProduct, kUuid, kSerial };
struct GetterInfo {
  char (Identity::*field)[kFieldSize];
  const char* null_message;
};
constexpr GetterInfo kGetters[] = {
    {&Identity::bios_version, "error:Version==NULL \n"},
    {&Identity::board_version, "error:Version==NULL \n"},
    {&Identity::version, "error:pVersion==NULL \n"},
    {&Identity::product, "error:Product==NULL \n"},
    {&Identity::board_product, "error:Product==NULL \n"},
    {&Identity::uuid, "error:pStrUUID==NULL \n"},
    {&Identity::serial, "error:pStrSn==NULL \n"},
};

int32_t Get(Getter which, char* buf) {
  if (!initialised) {
    Print("error:Not Init SMBIOS \n");
    return -1;
  }
  if (buf == nullptr) {
    Print(kGetters[which].null_message);
    return -1;
  }
  const char* field = fields.*kGetters[which].field;
  const size_t n = strnlen(field, kGetterMax);
  std::memcpy(buf, field, n);
  buf[n] = '\0';
  errno = 0;
  return static_cast<int32_t>(n);
}

}  // namespace

}  // namespace helpers::smbios

extern "C" {

using helpers::smbios::kBiosVersion;
using helpers::smbios::kBoardProduct;
using helpers::smbios::kBoardVersion;
using helpers::smbios::kProduct;
using helpers::smbios::kSerial;
using helpers::smbios::kUuid;
using helpers::smbios::kVersion;

int32_t smbios_init(void) {
  try {
    helpers::smbios::Init();
  } catch (...) {
    if (errno == 0) errno = EIO;
  }
  return 0;
}

int32_t smbios_bios_version(char* buf) { return helpers::smbios::Get(kBiosVersion, buf); }
int32_t smbios_board_version(char* buf) { return helpers::smbios::Get(kBoardVersion, buf); }
int32_t smbios_sysinfo_version(char* buf) { return helpers::smbios::Get(kVersion, buf); }
int32_t smbios_sysinfo_product(char* buf) { return helpers::smbios::Get(kProduct, buf); }
int32_t smbios_board_product(char* buf) { return helpers::smbios::Get(kBoardProduct, buf); }
int32_t smbios_uuid(char* buf) { return helpers::smbios::Get(kUuid, buf); }
int32_t smbios_sn(char* buf) { return helpers::smbios::Get(kSerial, buf); }

int32_t music_info(const char* path, char* artist, int32_t artist_cap, char* album,
                   int32_t album_cap, int32_t* seconds) {
  try {
    const int32_t rc =
        helpers::smbios::MusicInfo(path, artist, artist_cap, album, album_cap, seconds);
    if (rc == 1) errno = 0;
    return rc;
  } catch (...) {
    return 0;
  }
}

int32_t video_info(const char* path, int32_t* seconds, char* orientation, int32_t orientation_cap) {
  try {
    const int32_t rc = helpers::smbios::VideoInfo(path, seconds, orientation, orientation_cap);
    if (rc == 1) errno = 0;
    return rc;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
