/*
 * Builds SMBIOS tables byte by byte, puts them in a file in a temporary folder and reads back what
 * the library's getters make of them. A global test environment, registered during static
 * initialisation, writes a settings file that names the table and exports its path in
 * BREVANE_SETTINGS. A test composes Structure and Table, then calls WriteTable, the init function
 * and ReadAll in that order, through the linked library or a private copy.
 */
#include "helpers/smbios/smbios_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace helpers::smbios::testing {

namespace {

// Before the first test: the library must never fall back to the machine's own table.
class TableEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string settings = TestDir() + "/brevane-settings.json";
    std::filesystem::create_directories(TestDir() + "/registry");
    WriteFile(settings, "{\"smbios_table\": \"" + TablePath() + "\", \"registry_root\": \"" +
                            TestDir() + "/registry\"}");
    chmod(settings.c_str(), 0600);
    // The final 1 overwrites a value inherited from the shell, so the test settings win.
    setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  }
};
// The variable exists only to make the call run before main. GoogleTest takes ownership of the
// environment and deletes it.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TableEnvironment);

}  // namespace

const std::string& TestDir() {
  // Made on the first call and kept for the process, so every path built from it agrees.
  static const std::string dir = MakeTempDir();
  return dir;
}

const std::string& TablePath() {
  static const std::string path = TestDir() + "/table.bin";
  return path;
}

Bytes Structure(uint8_t type, const Bytes& fields, const std::vector<std::string>& strings,
                int length) {
  // The handle is 0x1234, low byte first. Two field bytes give a length of 6; an explicit length
  // can disagree with the bytes that follow.
  Bytes s = {type, static_cast<uint8_t>(length >= 0 ? length : 4 + fields.size()), 0x34, 0x12};
  s.insert(s.end(), fields.begin(), fields.end());
  for (const std::string& str : strings) {
    s.insert(s.end(), str.begin(), str.end());
    s.push_back(0);
  }
  // Each string brings its own zero and one more ends the set: "A" and "B" give 41 00 42 00 00.
  // With no strings, this is the first of the two zeros.
  if (strings.empty()) s.push_back(0);
  s.push_back(0);
  return s;
}

Bytes Table(const std::vector<Bytes>& structures) {
  Bytes body;
  for (const Bytes& s : structures) body.insert(body.end(), s.begin(), s.end());
  Bytes t = {0, 3, 3, 0};
  // The body size goes low byte first: 300 bytes become 2C 01 00 00.
  for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// Rewritten in place rather than truncated to nothing first, which some file systems answer
// with a flush on every call.
void WriteTable(const Bytes& table) {
  const int fd = open(TablePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, table.data(), table.size(), 0), static_cast<ssize_t>(table.size()));
  // Cuts off the tail of a longer table written earlier.
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(table.size())), 0);
  close(fd);
}

Getters LinkedGetters() {
  // The order must match kGetterNames, because ReadAll pairs functions and names by index.
  return {smbios_init,
          {smbios_bios_version, smbios_sysinfo_product, smbios_sysinfo_version, smbios_sn,
           smbios_uuid, smbios_board_product, smbios_board_version}};
}

std::vector<Field> ReadAll(const Getters& g) {
  std::vector<Field> out;
  for (int i = 0; i < 7; ++i) {
    char buf[300];
    // The filler makes any byte written after the terminator visible, including those beyond the
    // 256 a caller must provide.
    std::fill(std::begin(buf), std::end(buf), '\x7F');
    const int32_t rc = g.get[i](buf);
    if (rc >= 0) {
      EXPECT_LE(rc, 255) << kGetterNames[i];
      EXPECT_EQ(buf[rc], '\0') << kGetterNames[i];
      for (int j = rc + 1; j < 300; ++j) {
        if (buf[j] != '\x7F') {
          ADD_FAILURE() << kGetterNames[i] << " wrote byte " << j;
          break;
        }
      }
    }
    out.push_back({rc, rc >= 0 ? std::string(buf, rc) : ""});
  }
  return out;
}

FreshSmbios::FreshSmbios() : copy_(LibraryOf(reinterpret_cast<const void*>(&smbios_init))) {
  getters_.init = copy_.Find<decltype(&smbios_init)>("smbios_init");
  // Looked up in the copy, so calls reach its state and not that of the linked library.
  for (int i = 0; i < 7; ++i) getters_.get[i] = copy_.Find<Getter>(kGetterNames[i]);
}

}  // namespace helpers::smbios::testing
