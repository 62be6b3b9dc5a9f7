// Media tags and durations of files made by ffmpeg at test time, checked against ffprobe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/testing.h"
#include "helpers/smbios/smbios.h"
#include "helpers/smbios/smbios_test_util.h"

namespace helpers::smbios::testing {
namespace {

namespace fs = std::filesystem;

// Media files made by ffmpeg, one per {name, arguments}, all at once; returns their paths.
std::vector<std::string> MakeMedia(const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string dir = TestDir() + "/media";
  fs::create_directories(dir);
  std::string script;
  std::vector<std::string> paths;
  for (const auto& [name, args] : files) {
    paths.push_back(dir + "/" + name);
    script += "ffmpeg -nostdin -loglevel error -y " + args + " '" + paths.back() + "' & ";
  }
  RunCommand(script + "wait");
  for (const std::string& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
  return paths;
}

const std::string& Media(const std::string& name, const std::string& ffmpeg_args) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  return made[name] = MakeMedia({{name, ffmpeg_args}})[0];
}

const std::string& Song() {
  return Media("song.mp3",
               "-f lavfi -i sine=d=215:sample_rate=8000 -metadata 'artist= Ann ' -metadata "
               "album=Alb");
}

// ffprobe's view of a file: "duration" of the container, "rotation" of the first video stream.
std::map<std::string, std::string> Probe(const std::string& path) {
  std::istringstream lines(RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries format=duration:stream_side_data="
      "rotation -of default=nw=1 '" +
      path + "'"));
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

struct Music {
  int32_t rc;
  std::string artist;
  std::string album;
  int32_t seconds;
};

Music ReadMusic(const std::string& path, int32_t cap = 128) {
  char artist[128] = {};
  char album[128] = {};
  int32_t seconds = -7;
  int32_t rc = music_info(path.c_str(), artist, cap, album, cap, &seconds);
  return {rc, artist, album, seconds};
}

struct Video {
  int32_t rc;
  int32_t seconds;
  std::string orientation;
};

Video ReadVideo(const std::string& path) {
  char orientation[128] = {};
  int32_t seconds = -7;
  int32_t rc = video_info(path.c_str(), &seconds, orientation, sizeof orientation);
  return {rc, seconds, orientation};
}

TEST(SmbiosMediaTest, MusicTagsAndDuration) {
  ASSERT_EQ(static_cast<int>(std::stod(Probe(Song())["duration"])), 215);
  errno = EINVAL;
  const Music m = ReadMusic(Song());
  EXPECT_EQ(m.rc, 1);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(m.artist, " Ann ");
  EXPECT_EQ(m.album, "Alb");
  EXPECT_EQ(m.seconds, 215);

  // Ogg keeps its tags on the audio stream rather than the container.
  const Music ogg =
      ReadMusic(Media("tagged.ogg",
                      "-f lavfi -i sine=d=3:sample_rate=8000 -metadata artist=Oggy -c:a "
                      "libvorbis"));
  EXPECT_EQ(ogg.rc, 1);
  EXPECT_EQ(ogg.artist, "Oggy");
  EXPECT_EQ(ogg.album, "");
  EXPECT_EQ(ogg.seconds, 3);
}

TEST(SmbiosMediaTest, TextThatDoesNotFit) {
  // 100 two-byte characters: 100 UTF-16 units fit, their 201 UTF-8 bytes do not.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
  const std::string& path =
      Media("wide.mp3", "-f lavfi -i sine=d=1:sample_rate=8000 -metadata 'artist=" + wide + "'");
  std::string out = StdoutDuring([&] { EXPECT_EQ(ReadMusic(path).rc, 0); });
  EXPECT_EQ(out, "Content > 128Byte\n");

  // A single-byte text is cut to the capacity instead, which counts as success.
  const Music cut = ReadMusic(Song(), 3);
  EXPECT_EQ(cut.rc, 1);
  EXPECT_EQ(cut.artist, " A");
  EXPECT_EQ(cut.album, "Al");
}

constexpr char kLongClip[] = "-f lavfi -i testsrc=d=12.345:s=32x24:r=10 -c:v mpeg4";

const std::string& LongClip() { return Media("long.mp4", kLongClip); }

TEST(SmbiosMediaTest, VideoDurationAndRotation) {
  struct Case {
    const char* name;
    int32_t seconds;
    const char* orientation;
  };
  const Case cases[] = {{"long.mp4", 12, "0"},
                        {"short.mp4", 1, "0"},
                        {"rot90.mp4", 1, "90"},
                        {"rot270.mp4", 1, "270"}};
  // Rotation survives only a stream copy, so the rotated clips come from a plain one.
  const std::string clip = MakeMedia({{"short.mp4",
                                       "-f lavfi -i testsrc=d=0.4:s=32x24:r=10 -c:v "
                                       "mpeg4"},
                                      {"plain.mp4",
                                       "-f lavfi -i testsrc=d=1:s=32x24:r=10 -c:v "
                                       "mpeg4"},
                                      {"long.mp4", kLongClip}})[1];
  MakeMedia({{"rot90.mp4", "-i '" + clip + "' -metadata:s:v rotate=90 -c copy"},
             {"rot270.mp4", "-i '" + clip + "' -metadata:s:v rotate=270 -c copy"}});
  for (const Case& c : cases) {
    const std::string path = TestDir() + "/media/" + c.name;
    const Video v = ReadVideo(path);
    EXPECT_EQ(v.rc, 1) << c.name;
    EXPECT_EQ(v.seconds, c.seconds) << c.name;
    EXPECT_EQ(v.orientation, c.orientation) << c.name;
    // ffprobe's view: whole seconds of the container, and its rotation brought into 0..359.
    std::map<std::string, std::string> probe = Probe(path);
    EXPECT_EQ(v.seconds, std::max(1, static_cast<int>(std::stod(probe["duration"])))) << c.name;
    const int degrees = probe["rotation"].empty() ? 0 : std::stoi(probe["rotation"]);
    EXPECT_EQ(v.orientation, std::to_string((degrees % 360 + 360) % 360)) << c.name;
  }
}

TEST(SmbiosMediaTest, FilesWithoutPropertiesFailQuietly) {
  const std::string dir = TestDir() + "/bad";
  fs::create_directories(dir);
  WriteFile(dir + "/notes.txt", "Just some words.\nNothing to play here.\n");
  const std::string video = ReadFile(LongClip());
  WriteFile(dir + "/cut.mp4", video.substr(0, video.size() / 3));
  const std::string paths[] = {dir + "/missing.mp3", dir + "/notes.txt", dir + "/cut.mp4", dir};
  for (const std::string& p : paths) {
    std::string out = StdoutDuring([&] {
      EXPECT_EQ(ReadMusic(p).rc, 0) << p;
      EXPECT_EQ(ReadVideo(p).rc, 0) << p;
    });
    EXPECT_EQ(out, "") << p;
  }
  EXPECT_EQ(music_info(nullptr, nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(video_info(Song().c_str(), nullptr, nullptr, 0), 0);
}

// The MP4 `data` with its movie header ("mvhd") rewritten as version 1 of `timescale` and
// `duration`. ffmpeg writes the movie box last and the header first in it, so nothing after
// the header moves but the movie box's end.
std::string WithMovieDuration(const std::string& data, uint32_t timescale, uint64_t duration) {
  auto be32 = [](const std::string& d, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    return v;
  };
  auto put = [](uint64_t v, int bytes) {
    std::string out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
    return out;
  };
  size_t moov = 0;
  while (moov + 8 <= data.size() && data.compare(moov + 4, 4, "moov") != 0)
    moov += be32(data, moov);
  const size_t mvhd = moov + 8;
  EXPECT_LT(moov + 8, data.size());
  EXPECT_EQ(data.substr(mvhd + 4, 5), std::string("mvhd\0", 5));  // version 0 as written
  EXPECT_EQ(be32(data, moov) + moov, data.size());
  const uint32_t old_size = be32(data, mvhd);
  // Version 0 keeps times, scale and duration in 4 x 4 bytes after the version; 1 in 8+8+4+8.
  std::string header = std::string("mvhd") + put(0x01000000, 4) + put(0, 16) + put(timescale, 4) +
                       put(duration, 8) + data.substr(mvhd + 8 + 20, old_size - 28);
  header = put(header.size() + 4, 4) + header;
  const std::string rest = header + data.substr(mvhd + old_size);
  return data.substr(0, moov) + put(rest.size() + 8, 4) + "moov" + rest;
}

TEST(SmbiosMediaTest, DurationsBeyondRangeReadAsUnknown) {
  // A header may claim any length. One beyond 32 bits of seconds used to come back wrapped (a
  // day short of 136 years read -1, the mark of a failed read), and one whose count of 100 ns
  // overflows was undefined behaviour inside the library.
  struct Case {
    const char* name;
    uint32_t timescale;
    uint64_t duration;
    int32_t music_seconds;
    int32_t video_rc;
    int32_t video_seconds;
  };
  const Case cases[] = {
      {"as-written.mp4", 1000, 12345, 12, 1, 12},
      {"longest.mp4", 1, 0x7FFFFFFF, 0x7FFFFFFF, 1, 0x7FFFFFFF},
      {"over-32-bits.mp4", 1, 0xFFFFFFFF, 0, 0, -7},
      {"over-64-bits.mp4", 1, uint64_t{1} << 40, 0, 0, -7},
      {"scaled-over.mp4", 1000, uint64_t{1} << 50, 0, 0, -7},
  };
  const std::string clip = ReadFile(LongClip());
  const std::string dir = TestDir() + "/lying";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    WriteFile(path, WithMovieDuration(clip, c.timescale, c.duration));
    const Music m = ReadMusic(path);
    EXPECT_EQ(m.rc, 1) << c.name;
    EXPECT_EQ(m.seconds, c.music_seconds) << c.name;
    const Video v = ReadVideo(path);
    EXPECT_EQ(v.rc, c.video_rc) << c.name;
    if (c.video_rc == 1) {
      EXPECT_EQ(v.seconds, c.video_seconds) << c.name;
    }
  }
}

// music_info and video_info of `path` in a child process, so that a read that blocks fails the
// test rather than hanging it: {music rc, video rc}, or {-1, -1} when the child did not finish.
std::pair<int, int> ReadInChild(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // only a read blocked for good gets this far
    const int music = ReadMusic(path).rc;
    const int video = ReadVideo(path).rc;
    _exit(music * 2 + video);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, -1};
  return {WEXITSTATUS(status) / 2, WEXITSTATUS(status) % 2};
}

TEST(SmbiosMediaTest, OnlyTheFileItselfIsRead) {
  // A text named like a video may be a playlist naming other files; opening a FIFO among them
  // blocked the reader (and a server thread with it) for good.
  const std::string dir = TestDir() + "/lists";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(mkfifo((dir + "/pipe.mp4").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "/pipe.ts").c_str(), 0600), 0);
  fs::copy_file(LongClip(), dir + "/real.mp4");
  const std::pair<std::string, std::string> files[] = {
      {"concat-pipe.mp4", "ffconcat version 1.0\nfile pipe.mp4\n"},
      {"concat-real.mp4", "ffconcat version 1.0\nfile real.mp4\n"},
      {"hls-pipe.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\npipe.ts\n#EXT-X-ENDLIST\n"},
      {"hls-real.mp3",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nreal.mp4\n#EXT-X-ENDLIST\n"},
  };
  for (const auto& [name, text] : files) {
    WriteFile(dir + "/" + name, text);
    EXPECT_EQ(ReadInChild(dir + "/" + name), std::make_pair(0, 0)) << name;
  }
  EXPECT_EQ(ReadInChild(dir + "/real.mp4"), std::make_pair(1, 1));
}

TEST(SmbiosMediaTest, PathLimitCountsUtf16Units) {
  // 259 units with the zero make 260 and pass; one more unit fails. Two-byte characters make
  // the byte length far longer than the unit count.
  const std::string song = ReadFile(Song());
  const std::string base = TestDir() + "/p/";
  const size_t fixed = base.size() + 1 + 4;  // "/" between the two names, ".mp3"
  for (size_t units : {259u, 260u}) {
    const size_t wide = units - fixed;
    std::string first, second;
    for (size_t i = 0; i < wide; ++i) (i < wide / 2 ? first : second) += "\xC3\xA9";
    const std::string path = base + first + "/" + second + ".mp3";
    fs::create_directories(base + first);
    WriteFile(path, song);
    EXPECT_EQ(ReadMusic(path).rc, units == 259 ? 1 : 0) << units;
  }
  EXPECT_EQ(ReadMusic(std::string("\xFF\xFE.mp3")).rc, 0);  // not UTF-8 at all
}

TEST(SmbiosMediaTest, ReadOnlyFileWorksForAnotherUser) {
  // The other user must reach the file: a private TMPDIR (0700 above the test's own folder)
  // would refuse it before the library is ever asked, so the folder sits under /tmp.
  common::testing::TempDir shared("brevane-shared", "/tmp");
  ASSERT_FALSE(shared.path().empty());
  const std::string path = shared / "song.mp3";
  fs::copy_file(Song(), path, fs::copy_options::overwrite_existing);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(shared.path().c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const Music m = ReadMusic(path);
    _exit(m.rc == 1 && m.seconds == 215 && m.artist == " Ann " ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0444));
}

}  // namespace
}  // namespace helpers::smbios::testing
