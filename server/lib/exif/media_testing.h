// Test helpers for code that reads media values: the process's media readers made usable, and
// media files made by ffmpeg, exiftool and exiv2.
//
// Media files are made once per build folder (under <build>/test-media, named after their
// recipe) and reused, since every test runs in a process of its own.
#ifndef SERVER_LIB_EXIF_MEDIA_TESTING_H_
#define SERVER_LIB_EXIF_MEDIA_TESTING_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "server/lib/bios/bios.h"

namespace exif::testing {

inline std::string BuildDir() {
  const char* build = std::getenv("BREVANE_BUILD_DIR");
  EXPECT_NE(build, nullptr) << "BREVANE_BUILD_DIR is not set";
  return build ? build : "/tmp";
}

// The media readers live in libs/smbios.so of the build folder; the library is loaded by the
// identity read, whose outcome does not matter here.
inline void LoadMediaReaders() {
  bios::Options options;
  options.program_folder = BuildDir();
  options.attempts = 1;
  options.sleep = [](std::chrono::milliseconds) {};
  bios::Setup(options);
  bios::BIOSInfo info;
  (void)bios::ReadBIOS(&info);
}

inline void Run(const std::string& cmd) {
  ASSERT_EQ(std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()), 0) << cmd;
}

// The file that `recipe` (a shell command writing "$OUT") makes, as `name`; made at the first
// call in this build folder. Concurrent test processes each make their own copy first and rename
// it into place, so nobody reads half a file.
inline std::string Cached(const std::string& name, const std::string& recipe) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(BuildDir()) / "test-media";
  std::error_code ec;
  fs::create_directories(dir, ec);
  char key[32];
  snprintf(key, sizeof key, "%016zx-", std::hash<std::string>()(recipe));
  const fs::path path = dir / (key + name);
  if (fs::exists(path)) return path.string();
  const fs::path tmp = dir / ("tmp" + std::to_string(getpid()) + "-" + key + name);
  Run("OUT='" + tmp.string() + "'; " + recipe);
  fs::rename(tmp, path, ec);
  EXPECT_FALSE(ec) << ec.message();
  return path.string();
}

inline const char kFfmpeg[] = "ffmpeg -loglevel error -nostdin -y ";

// A tiny JPEG, then tagged by `exiftool_args` and by exiv2's `-M` commands (either may be
// empty).
inline std::string Jpeg(const std::string& name, const std::string& exiftool_args = "",
                        const std::string& exiv2_args = "") {
  std::string recipe = std::string(kFfmpeg) + "-f lavfi -i testsrc=size=64x48 -frames:v 1 \"$OUT\"";
  if (!exiftool_args.empty())
    recipe += " && exiftool -q -overwrite_original " + exiftool_args + " \"$OUT\"";
  if (!exiv2_args.empty()) recipe += " && exiv2 " + exiv2_args + " \"$OUT\"";
  return Cached(name, recipe);
}

// A sine tone of `seconds` with the given tags (an empty tag is left out).
inline std::string Mp3(const std::string& name, int seconds, const std::string& artist,
                       const std::string& album) {
  std::string recipe = std::string(kFfmpeg) +
                       "-f lavfi -i sine=duration=" + std::to_string(seconds) +
                       ":sample_rate=8000 -b:a 8k ";
  if (!artist.empty()) recipe += "-metadata 'artist=" + artist + "' ";
  if (!album.empty()) recipe += "-metadata 'album=" + album + "' ";
  return Cached(name, recipe + "\"$OUT\"");
}

// A small test-picture video; `seconds` may be fractional ("2.5").
inline std::string Mp4(const std::string& name, const std::string& seconds) {
  return Cached(name, std::string(kFfmpeg) + "-f lavfi -i testsrc=size=32x32:rate=10 -t " +
                          seconds + " -c:v mpeg4 \"$OUT\"");
}

// `bytes` bytes that no media reader takes for a photo, a song or a video.
inline std::string Noise(const std::string& name, int bytes) {
  return Cached(name, "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' '<' > \"$OUT\"");
}

}  // namespace exif::testing

#endif  // SERVER_LIB_EXIF_MEDIA_TESTING_H_
