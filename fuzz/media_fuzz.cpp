// Audio and video properties of any file: no crash, no hang, the texts terminated within their
// capacity, and a duration that is never negative (a video's at least 1 second) when the read
// succeeds. libavformat is not instrumented; the fuzzer watches the code around it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helpers/smbios/media.h"

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_media." + std::to_string(getpid());
  }();
  return path;
}

void CheckText(const char* buf, size_t cap) {
  if (std::memchr(buf, 0, cap) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);

  char artist[64], album[64], orientation[8];
  std::memset(artist, 0x7F, sizeof artist);
  std::memset(album, 0x7F, sizeof album);
  int32_t seconds = -7;
  if (helpers::smbios::MusicInfo(path.c_str(), artist, sizeof artist, album, sizeof album,
                                 &seconds) == 1) {
    CheckText(artist, sizeof artist);
    CheckText(album, sizeof album);
    if (seconds < 0) std::abort();
  }
  std::memset(orientation, 0x7F, sizeof orientation);
  seconds = -7;
  if (helpers::smbios::VideoInfo(path.c_str(), &seconds, orientation, sizeof orientation) == 1) {
    CheckText(orientation, sizeof orientation);
    const int degrees = std::atoi(orientation);
    if (seconds < 1 || degrees < 0 || degrees > 359) std::abort();
  }
  ::unlink(path.c_str());
  return 0;
}
