#include "platform/firmware/firmware.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::firmware {

namespace {

// SMBIOS tables are a few KiB; the cap only keeps a wrong file from exhausting memory.
constexpr off_t kMaxFileSize = 64 << 20;

int Fail(int err) {
  errno = err;
  return err;
}

int ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  // O_NONBLOCK: a FIFO named by mistake must not hang the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (st.st_size > kMaxFileSize) {
    err = EFBIG;
  }
  std::vector<uint8_t> data;
  // sysfs files report a size of 4096 whatever they hold, so read to the end.
  uint8_t buf[16384];
  while (err == 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    data.insert(data.end(), buf, buf + n);
    if (data.size() > static_cast<size_t>(kMaxFileSize)) err = EFBIG;
  }
  close(fd);
  if (err == 0) *out = std::move(data);
  return err;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int ReadOverride(const std::string& path, std::vector<uint8_t>* out) {
  std::vector<uint8_t> data;
  if (int err = ReadFile(path, &data)) return err;
  if (data.size() < kHeaderSize) return ENODATA;
  const uint64_t length = Le32(data.data() + 4);
  if (length > data.size() - kHeaderSize) return ENODATA;
  data.resize(kHeaderSize + length);
  *out = std::move(data);
  return 0;
}

// Version bytes of the entry point: "_SM3_" (3.x, with a document revision), "_SM_" (2.x) or
// the legacy "_DMI_" (BCD version).
int ParseEntryPoint(const std::vector<uint8_t>& ep, uint8_t header[4]) {
  header[0] = 0;
  header[3] = 0;
  if (ep.size() >= 24 && std::memcmp(ep.data(), "_SM3_", 5) == 0) {
    header[1] = ep[7];
    header[2] = ep[8];
    header[3] = ep[9];
  } else if (ep.size() >= 31 && std::memcmp(ep.data(), "_SM_", 4) == 0) {
    header[1] = ep[6];
    header[2] = ep[7];
  } else if (ep.size() >= 15 && std::memcmp(ep.data(), "_DMI_", 5) == 0) {
    header[1] = ep[14] >> 4;
    header[2] = ep[14] & 0x0F;
  } else {
    return EINVAL;
  }
  return 0;
}

int ReadSysfs(const std::string& dir, std::vector<uint8_t>* out) {
  std::vector<uint8_t> ep;
  std::vector<uint8_t> table;
  if (int err = ReadFile(dir + "/smbios_entry_point", &ep)) return err;
  if (int err = ReadFile(dir + "/DMI", &table)) return err;
  std::vector<uint8_t> data(kHeaderSize);
  if (int err = ParseEntryPoint(ep, data.data())) return err;
  const uint32_t length = static_cast<uint32_t>(table.size());
  for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  data.insert(data.end(), table.begin(), table.end());
  *out = std::move(data);
  return 0;
}

}  // namespace

int ReadSmbiosTable(const std::string& override_path, std::vector<uint8_t>* out,
                    const std::string& sysfs_dir) {
  if (out == nullptr) return Fail(EINVAL);
  int err = override_path.empty() ? ReadSysfs(sysfs_dir, out) : ReadOverride(override_path, out);
  return err ? Fail(err) : 0;
}

}  // namespace platform::firmware
