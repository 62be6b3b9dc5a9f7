/*
 * Tests the binding against a real copy of the library, fed with SMBIOS tables built byte by byte.
 * The fixture gives each test its own program folder, settings, log and library copy, and replaces
 * the sleep by a recorder, so retries cost no time. A test writes the table it needs before the
 * first ReadBIOS; leaving it out is how the failing case is made. The media tests add files
 * generated once for the suite and a binding that has already loaded the library. Many checks read
 * the log, which grows during a test, so the order of steps matters there.
 */
#include "server/lib/bios/bios.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/testing.h"
#include "server/lib/logger/logger.h"

namespace bios {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// sha256 of "SN-2024-0001  ": the serial's trailing blanks count.
constexpr char kSerial[] = "SN-2024-0001  ";
constexpr char kSerialSha256[] = "cf17a78bd90c13bdb69823cbace46507c10465d4824e7315f7b6755d06830112";
// Four characters each, so that a product of "EFG" falls just short of one.
const std::vector<std::string> kPrefixes = {"ABCD", "EFGH", "IJKL"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  // The temporary stream closes at the end of this statement, so the data is written before the
  // mode is set. chmod gives the exact mode, whatever the umask made of it at creation.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  chmod(path.c_str(), mode);
}

// A raw table as the library reads it: the 8-byte header and the structures, optionally with a
// type-1 (system) structure holding the product and the serial number.
std::string Table(bool with_system, const std::string& product = "",
                  const std::string& serial = "") {
  std::string body;
  // Appends one structure: type, length, handle with the low byte first, the fields, then the
  // strings. The length covers the 4 leading bytes and the fields but not the strings: the system
  // structure has 23 bytes of fields, so its length byte is 27.
  auto add = [&body](uint8_t type, uint16_t handle, const std::string& fields,
                     const std::vector<std::string>& strings) {
    body += static_cast<char>(type);
    body += static_cast<char>(4 + fields.size());
    body += static_cast<char>(handle & 0xFF);
    body += static_cast<char>(handle >> 8);
    body += fields;
    // The string set ends with an extra zero byte: "a" and "b" become a, 0, b, 0, 0. Without
    // strings two zero bytes are still required.
    if (strings.empty()) body += std::string(2, '\0');
    for (const auto& s : strings) body += s + '\0';
    if (!strings.empty()) body += '\0';
  };
  if (with_system) {
    // These are numbers of strings, counted from 1, not text: 2 picks the product and 4 the serial
    // from the list passed to add below.
    std::string fields = {1, 2, 3, 4};  // manufacturer, product, version, serial
    // The UUID bytes 0 to 15. The first three groups are stored low byte first, so 00 01 02 03 is
    // expected as 03020100, while the last two groups keep their order.
    for (int i = 0; i < 16; ++i) fields += static_cast<char>(i);
    fields += std::string{6, 0, 0};
    add(1, 1, fields, {"Varnek", product, "1.0", serial});
  }
  // Type 127 marks the end of an SMBIOS table.
  add(127, 0xFFFF, "", {});
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string header = {0, 3, 3, 0};
  // The body length, low byte first. A table with just the end structure has a body of 6 bytes,
  // giving 6, 0, 0, 0.
  for (int i = 0; i < 4; ++i) header += static_cast<char>((n >> (8 * i)) & 0xFF);
  return header + body;
}

// A program folder with its own copy of libs/smbios.so (a fresh library state), its own settings
// naming the table file, and its own log.
class BiosTest : public ::testing::Test {
 protected:
  // Names the table file in the settings but does not create it; that is left to each test.
  void SetUp() override {
    temp_.emplace("bios_test");  // a fresh folder also when a case calls SetUp again
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ + "/libs");
    const char* build = std::getenv("BREVANE_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    // dlopen returns the image already loaded when it is given the same file again. A copy under a
    // new path gets its own static data.
    fs::copy_file(std::string(build) + "/libs/smbios.so", dir_ + "/libs/smbios.so");
    WriteFile(dir_ + "/settings.json", R"({"smbios_table": ")" + table() + R"("})", 0600);
    setenv("BREVANE_SETTINGS", (dir_ + "/settings.json").c_str(), 1);
    logger::Init(false, "[brevane]", "d", {.Filename = log()});
  }

  void TearDown() override { unsetenv("BREVANE_SETTINGS"); }

  // The mutex makes a Binding impossible to move or copy; returning it works because the object is
  // built directly in the caller's place.
  Binding Make() { return Binding(MakeOptions()); }

  Options MakeOptions() {
    Options options;
    options.program_folder = dir_;
    options.smb_product_prefixes = kPrefixes;
    // Records the milliseconds instead of waiting. It captures the fixture, which must outlive the
    // binding.
    options.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d.count()); };
    return options;
  }

  std::string Log() {
    // Flushed first, so that the file holds what was logged up to this point.
    logger::Flush();
    return ReadFile(log());
  }

  std::string table() const { return dir_ + "/table.bin"; }
  std::string log() const { return dir_ + "/brevane.log"; }

  std::optional<common::testing::TempDir> temp_;
  std::string dir_;
  std::vector<long long> sleeps_;
};

TEST_F(BiosTest, SmallBusinessPrefixesPickTheProductWords) {
  struct Case {
    const char* product;
    const char* expected_product;
    const char* expected_model;
  };
  for (const Case& c :
       {Case{"EFGH-X1", "VarnekPXV", "VKC-PXV"}, Case{"EFGH", "VarnekPXV", "VKC-PXV"},
        Case{"IJKL Tower", "VarnekPXV", "VKC-PXV"}, Case{"EFG", "VarnekPC", "VKC-STD"},
        Case{"Other", "VarnekPC", "VKC-STD"}, Case{"xEFGH", "VarnekPC", "VKC-STD"}}) {
    // Each case needs a library that has never read a table.
    TearDown();
    SetUp();
    WriteFile(table(), Table(true, c.product, kSerial));
    BIOSInfo info;
    model::Error err = Make().ReadBIOS(&info);
    ASSERT_TRUE(err.ok()) << c.product << ": " << err.msg();
    EXPECT_EQ(info.Product, c.expected_product) << c.product;
    EXPECT_EQ(info.Model, c.expected_model) << c.product;
    EXPECT_EQ(info.SN, kSerialSha256);
    EXPECT_EQ(info.UUID, "03020100-0504-0706-0809-0A0B0C0D0E0F");
    EXPECT_EQ(info.Version, "");
    // No pause means that the first attempt succeeded. The list is not cleared between cases, so
    // it speaks for the earlier ones too.
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(BiosTest, IdentityIsLoggedWithoutTheRawSerial) {
  WriteFile(table(), Table(true, "EFGH-X1", kSerial));
  BIOSInfo info;
  ASSERT_TRUE(Make().ReadBIOS(&info).ok());
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr(R"([SMBIOS] Read bios info: {"SN":")" + std::string(kSerialSha256) +
                             R"(","UUID":"03020100-0504-0706-0809-0A0B0C0D0E0F","Product":)"
                             R"("VarnekPXV","Model":"VKC-PXV","Version":""})"));
  EXPECT_THAT(log, HasSubstr("[SMBIOS] Read bios sys product model info: EFGH-X1"));
  // Searches for the beginning of the serial, so a trimmed or cut form in the log would be found
  // as well.
  EXPECT_THAT(log, Not(HasSubstr("SN-2024")));
}

TEST_F(BiosTest, ATableWithoutASystemStructureGivesTheStandardWords) {
  // The UUID and serial reads still succeed here; the product read fails, is logged and leaves the
  // standard words.
  WriteFile(table(), Table(false));
  BIOSInfo info;
  ASSERT_TRUE(Make().ReadBIOS(&info).ok());
  EXPECT_EQ(info.Product, "VarnekPC");
  EXPECT_EQ(info.Model, "VKC-STD");
  EXPECT_EQ(info.SN, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_THAT(Log(), HasSubstr("[SMBIOS] Call smbios_sysinfo_product error:"));
}

TEST_F(BiosTest, TheIdentityIsReadOnce) {
  WriteFile(table(), Table(true, "EFGH-X1", kSerial));
  Binding binding = Make();
  BIOSInfo first;
  ASSERT_TRUE(binding.ReadBIOS(&first).ok());
  // Were the table read again, the second call would return this other serial and product.
  WriteFile(table(), Table(true, "Other", "another serial"));
  BIOSInfo second;
  ASSERT_TRUE(binding.ReadBIOS(&second).ok());
  EXPECT_EQ(second.SN, first.SN);
  EXPECT_EQ(second.Product, "VarnekPXV");
  // With the file gone a new read would have to fail, so success shows that the answer comes from
  // memory.
  fs::remove(table());
  ASSERT_TRUE(binding.ReadBIOS(&second).ok());
  EXPECT_EQ(second.SN, kSerialSha256);
}

TEST_F(BiosTest, AnUnreadableTableFailsAfterTenAttemptsOneSecondApart) {
  BIOSInfo info;
  model::Error err = Make().ReadBIOS(&info);
  EXPECT_EQ(err.msg(), "Read bios info timeout");
  // Ten pauses for ten attempts, as the last failure is followed by one too.
  EXPECT_EQ(sleeps_, std::vector<long long>(10, 1000));
  const std::string log = Log();
  // Written by ReadBIOS once per attempt. The line that readBIOS logs for the same failure starts
  // differently and is not counted.
  const std::string line = "[SMBIOS] Read bios info error: Lib smbios init error: No such file";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 10u);
  EXPECT_THAT(log, HasSubstr("[SMBIOS] Call smbios_init error: No such file or directory"));
  EXPECT_THAT(log, HasSubstr("[SMBIOS] Read bios info timeout"));
}

TEST_F(BiosTest, AMissingLibraryFailsAtOnce) {
  fs::remove(dir_ + "/libs/smbios.so");
  WriteFile(table(), Table(true, "EFGH-X1", kSerial));
  BIOSInfo info;
  model::Error err = Make().ReadBIOS(&info);
  // The message is the loader's own and names the file. An error from Load returns before the
  // retry loop, hence no pauses.
  EXPECT_THAT(err.msg(), HasSubstr("smbios.so"));
  EXPECT_TRUE(sleeps_.empty());
  model::MusicInfo music;
  // A new binding that has loaded nothing, so the lookup of the export fails.
  EXPECT_FALSE(Make().GetMusicInfo("/x.flac", &music).ok());
}

TEST_F(BiosTest, TheLibraryIsLoadedOnlyFromTheProgramFolder) {
  // A library in the working folder must not stand in for the missing one.
  fs::remove(dir_ + "/libs/smbios.so");
  fs::create_directories(dir_ + "/cwd/libs");
  fs::copy_file(std::string(std::getenv("BREVANE_BUILD_DIR")) + "/libs/smbios.so",
                dir_ + "/cwd/libs/smbios.so");
  WriteFile(table(), Table(true, "EFGH-X1", kSerial));
  // The working folder belongs to the whole process, so it is put back before the check, for the
  // tests that follow.
  auto old = fs::current_path();
  fs::current_path(dir_ + "/cwd");
  BIOSInfo info;
  model::Error err = Make().ReadBIOS(&info);
  fs::current_path(old);
  EXPECT_FALSE(err.ok());
}

// Media readers over real files made by ffmpeg.
class BiosMediaTest : public BiosTest {
 protected:
  // Runs once for the suite, as making the files is slow compared with reading them; therefore the
  // folder is static. Needs ffmpeg on the PATH. The song has blanks around the artist and lasts
  // 215 seconds, the clip 12.345 seconds, and the tests below expect values that follow from
  // these.
  static void SetUpTestSuite() {
    media_dir_ = new common::testing::TempDir("bios_media");
    media_ = media_dir_->path();
    ASSERT_FALSE(media_.empty());
    const std::string ff = "ffmpeg -loglevel error -nostdin -y ";
    ASSERT_EQ(std::system((ff +
                           "-f lavfi -i anullsrc=r=8000:cl=mono -t 215 "
                           "-metadata 'artist= Ann ' -metadata album=Alb -c:a flac " +
                           media_ + "/song.flac")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((ff + "-f lavfi -i color=c=black:s=32x32:r=25 -t 12.345 -c:v mpeg4 " +
                           media_ + "/clip.mp4")
                              .c_str()),
              0);
  }
  static void TearDownTestSuite() {
    delete media_dir_;
    media_dir_ = nullptr;
  }

  void SetUp() override {
    BiosTest::SetUp();
    WriteFile(table(), Table(true, "Other", kSerial));
    // Held by pointer because a Binding cannot be assigned, and it can be built only after the
    // base SetUp has made the folder.
    binding_ = std::make_unique<Binding>(MakeOptions());
    BIOSInfo info;
    ASSERT_TRUE(binding_->ReadBIOS(&info).ok());  // loads the library
  }

  static common::testing::TempDir* media_dir_;
  static std::string media_;
  std::unique_ptr<Binding> binding_;
};

common::testing::TempDir* BiosMediaTest::media_dir_ = nullptr;
std::string BiosMediaTest::media_;

TEST_F(BiosMediaTest, MusicTagsAreTrimmed) {
  model::MusicInfo info;
  model::Error err = binding_->GetMusicInfo(media_ + "/song.flac", &info);
  ASSERT_TRUE(err.ok()) << err.msg();
  // The tag was written as " Ann ", with a blank on both sides.
  EXPECT_EQ(info.Artist, "Ann");
  EXPECT_EQ(info.Album, "Alb");
  EXPECT_EQ(info.Duration, 215);
  EXPECT_EQ(info.String(), R"({"Artist":"Ann","Album":"Alb","Duration":215})");
  EXPECT_THAT(Log(), HasSubstr("Get music info: " + media_ + "/song.flac"));
}

TEST_F(BiosMediaTest, FailuresNameTheLibraryCall) {
  model::MusicInfo info;
  // Comes before the missing file: that call logs the very line whose absence is checked here.
  model::Error err = binding_->GetMusicInfo("", &info);
  EXPECT_FALSE(err.ok());
  EXPECT_THAT(Log(), Not(HasSubstr("Call music_info error:")));  // never called

  // This path is not empty, so the library is called and its failure is reported with the name of
  // the export.
  err = binding_->GetMusicInfo(dir_ + "/missing.flac", &info);
  EXPECT_THAT(err.msg(), HasSubstr("Lib smbios music_info error: "));
  EXPECT_THAT(Log(), HasSubstr("[SMBIOS] Call music_info error:"));

  int64_t seconds = -1;
  err = binding_->GetVideoDuration(dir_ + "/missing.mp4", &seconds);
  EXPECT_THAT(err.msg(), HasSubstr("Lib smbios video_info error: "));
  EXPECT_THAT(Log(), HasSubstr("[SMBIOS] Call video_info error:"));
  EXPECT_FALSE(binding_->GetVideoDuration("", &seconds).ok());
}

TEST_F(BiosMediaTest, VideoDurationInWholeSeconds) {
  int64_t seconds = 0;
  model::Error err = binding_->GetVideoDuration(media_ + "/clip.mp4", &seconds);
  ASSERT_TRUE(err.ok()) << err.msg();
  // The fraction of 12.345 is dropped.
  EXPECT_EQ(seconds, 12);
}

}  // namespace
}  // namespace bios
