/*
 * Runs real packages: a shell script named by its own MD5 is started from a temporary folder, and
 * the arguments it writes to a file show that the detached process ran. The fixture prepares the
 * folder and script text, the tests write files and start them, and `Output` polls because a start
 * returns once the exec succeeds, not once the script ends. Refusals, missing files and failed
 * execs are told apart by result, and failed execs also by errno. The digest is tested directly on
 * a descriptor as well.
 */
#include "platform/shell/verified_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/testing/testing.h"

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

// A one-shot digest, independent of the chunked reading under test.
std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A package folder with a script package that writes its arguments, one a line, to `out`.
class PackageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path would make the folders below relative to the working directory.
    ASSERT_FALSE(temp_.path().empty());
    base_ = temp_.path();
    folder_ = base_ / "AppUpdate";
    fs::create_directories(folder_);
    out_ = base_ / "args.txt";
    // The doubled backslash leaves \n for the shell's printf to interpret.
    script_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out_.string() + "'\n";
  }

  fs::path Write(const std::string& name, const std::string& content, mode_t mode = 0600) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    // Set explicitly, because the mode of a newly created file depends on the umask. The default
    // 0600 has no execute bit, so a successful start also shows that the bit was added.
    chmod(path.c_str(), mode);
    return path;
  }
  fs::path Package(const std::string& content) { return Write(md5Hex(content) + ".exe", content); }

  StartOutcome Start(const fs::path& path) {
    // Covers a trailing slash on the folder and an argument with a space, which would arrive as
    // two lines if it were split.
    return startVerifiedPackage(path.string(), folder_.string() + "/", {"/sleep", "/LOG=x y"});
  }

  // The detached package's output, waited for within a bound.
  std::string Output() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(out_);
      std::stringstream text;
      text << in.rdbuf();
      // Waits for the newline after "/LOG", so a half-written file is read again. Without "/LOG"
      // the inner find gives npos, and so does the outer one.
      if (text.str().find('\n', text.str().find("/LOG")) != std::string::npos) return text.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  common::testing::TempDir temp_{"verified_start"};
  fs::path base_, folder_, out_;
  std::string script_;
};

TEST_F(PackageFolder, StartsAPackageNamedByItsOwnDigestWithTheArgumentsAsGiven) {
  const fs::path lower = Package(script_);
  const StartOutcome started = Start(lower);
  EXPECT_EQ(started.result, StartResult::kStarted) << started.reason;
  EXPECT_EQ(Output(), "/sleep\n/LOG=x y\n");
  EXPECT_EQ(fs::status(lower).permissions() & fs::perms::all, fs::perms::owner_all);

  // Otherwise the second `Output` could return the first run's text.
  fs::remove(out_);
  const fs::path upperName = folder_ / (upper(md5Hex(script_)) + ".exe");
  fs::rename(lower, upperName);
  EXPECT_EQ(Start(upperName).result, StartResult::kStarted);
  EXPECT_EQ(Output(), "/sleep\n/LOG=x y\n");
}

TEST_F(PackageFolder, RefusesWhatFailsACheckAndStartsNothing) {
  const std::string other = "#!/bin/sh\nexit 0\n";
  const std::string right = md5Hex(script_) + ".exe";
  fs::create_directories(base_ / "elsewhere");
  // Name and content are right here, so the folder is what fails.
  std::ofstream(base_ / "elsewhere" / right) << script_;
  struct Case {
    const char* what;
    std::function<fs::path()> make;
  };
  // The files are made one case at a time, since several cases reuse the name `right`.
  const std::vector<Case> cases = {
      {"another file's digest", [&] { return Write(md5Hex(other) + ".exe", script_); }},
      {"a symlink with the right name",
       [&] {
         const fs::path target = Write("real", script_);
         fs::create_symlink(target, folder_ / right);
         return folder_ / right;
       }},
      {"group-writable", [&] { return Write(right, script_, 0620); }},
      {"other-writable", [&] { return Write(right, script_, 0602); }},
      {"outside the folder", [&] { return base_ / "elsewhere" / right; }},
      {"through ..", [&] { return folder_ / ".." / "elsewhere" / right; }},
      {"not an .exe name", [&] { return Write(md5Hex(script_), script_); }},
      {"a folder",
       [&] {
         fs::create_directory(folder_ / right);
         return folder_ / right;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = c.make();
    EXPECT_EQ(Start(path).result, StartResult::kRefused);
    // Frees the name for the next case. Removing the symlink leaves its target, and the folder
    // made by the last case is empty, so remove can delete it.
    fs::remove(folder_ / right);
    fs::remove(folder_ / (md5Hex(other) + ".exe"));
  }
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(PackageFolder, ReportsAMissingFileAndAFailedExecApart) {
  EXPECT_EQ(Start(folder_ / (md5Hex(script_) + ".exe")).result, StartResult::kNotFound);
  // Length 15 is two control bytes plus 13 characters of text.
  const StartOutcome garbage = Start(Package(std::string("\x01\x02not a program", 15)));
  EXPECT_EQ(garbage.result, StartResult::kExecFailed);
  EXPECT_EQ(garbage.error, ENOEXEC);
  const StartOutcome noInterpreter = Start(Package("#!/nonexistent/interpreter\n"));
  EXPECT_EQ(noInterpreter.result, StartResult::kExecFailed);
  // ENOENT is about the interpreter; the package itself was found, so the result is not kNotFound.
  EXPECT_EQ(noInterpreter.error, ENOENT);
}

TEST_F(PackageFolder, WorksBeyondTheOldPathLimit) {
  fs::path deep = base_;
  while (deep.string().size() < 260) deep /= std::string(40, 'd');
  folder_ = deep / "AppUpdate";
  fs::create_directories(folder_);
  const fs::path path = Package(script_);
  // At least 260 characters, 10 for "/AppUpdate" and 37 for the slash and file name make 307.
  ASSERT_GE(path.string().size(), 300u);
  EXPECT_EQ(Start(path).result, StartResult::kStarted);
  EXPECT_EQ(Output(), "/sleep\n/LOG=x y\n");
}

TEST(Md5OfDescriptor, HashesTheWholeFileFromTheStart) {
  char tmpl[] = "/tmp/md5_fd_XXXXXX";
  const int fd = mkstemp(tmpl);
  // More than three 65536-byte buffers (196608 bytes), so the digest spans several reads.
  const std::string data(200000, 'q');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(md5OfDescriptor(fd), md5Hex(data));  // the offset is at the end: still whole
  close(fd);
  unlink(tmpl);
  EXPECT_EQ(md5OfDescriptor(-1), "");
}

}  // namespace
}  // namespace platform::shell
