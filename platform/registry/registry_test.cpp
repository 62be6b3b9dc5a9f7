/*
 * Checks the registry through its public methods, through the regtool program run as a child
 * process, and by looking at the hive files themselves. Each test gets a fresh temporary folder
 * whose "reg" subfolder does not exist at the start, so the first write has to make it. The
 * library and the tool meet in the files under that root, so a value written by one and read by
 * the other exercises the stored form. One test forks two writers to show that neither loses the
 * other's changes.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/testing/testing.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";
constexpr Hive kLM = Hive::kLocalMachine;

std::string Slurp(const std::string& path) {
  // A file that cannot be opened gives "", and binary mode keeps the bytes as stored, which the
  // unchanged-file checks need.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs regtool with the arguments as given (no shell), returning its exit code and stdout.
int Regtool(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    // Both originals go once stdout is the pipe. The parent drops its write end as well, or its
    // read loop would never see the end of the output.
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv{const_cast<char*>(REGTOOL_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(REGTOOL_PATH, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers inherited from the test
    // program, and 127 matches none of the exit codes the tests expect.
    _exit(127);
  }
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Waits only after reading to the end: a tool blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    root_ = dir_ + "/reg";
    reg_ = Registry(root_);
  }
  // Runs after a failed assertion too, so the variable one test sets does not reach the next.
  void TearDown() override { unsetenv("BREVANE_SETTINGS"); }

  // Spells the path out instead of asking the library, so a changed file name shows up as a
  // failure.
  std::string HivePath() const { return root_ + "/HKEY_LOCAL_MACHINE.json"; }

  void Corrupt(const std::string& text) {
    fs::create_directories(root_);
    std::ofstream(HivePath(), std::ios::binary | std::ios::trunc) << text;
  }

  common::testing::TempDir temp_{"registry_test"};
  std::string dir_;
  std::string root_;
  Registry reg_;
};

TEST_F(RegistryTest, TextsRoundTripThroughLibraryAndTool) {
  const std::vector<std::string> texts = {
      "",          "plain",    "say \"hi\"", "C:\\Brevane\\x\\", "line1\nline2\n",
      "tab\there", "中文 ü ✓", "'single'",   "{\"json\": 1}",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "V" + std::to_string(i);
    ASSERT_TRUE(reg_.Write(kLM, kKey, {{name, texts[i]}}).ok());
    std::string got;
    ASSERT_TRUE(reg_.Read(kLM, kKey, name, &got).ok());
    EXPECT_EQ(got, texts[i]);
    // The tool prints the text and one newline, so a text that ends in a newline comes out with
    // two.
    EXPECT_EQ(Regtool({"--root", root_, "read", "HKLM", kKey, name}, &got), 0);
    EXPECT_EQ(got, texts[i] + "\n");

    const std::string tool_name = "T" + std::to_string(i);
    ASSERT_EQ(Regtool({"--root", root_, "write", "HKEY_LOCAL_MACHINE", kKey, tool_name, texts[i]}),
              0);
    ASSERT_TRUE(reg_.Read(kLM, kKey, tool_name, &got).ok());
    EXPECT_EQ(got, texts[i]);
  }
  const std::string before = Slurp(HivePath());
  // These bytes are not UTF-8, so the save fails before a temporary file is made, and the hive
  // must be byte for byte the same.
  Status s = reg_.Write(kLM, kKey, {{"Bad", "\xff\xfe"}});
  EXPECT_EQ(s.code, Code::kInvalidArgument);
  EXPECT_EQ(Slurp(HivePath()), before);
}

TEST_F(RegistryTest, NamesCompareIgnoringAsciiCaseOnly) {
  ASSERT_TRUE(reg_.Write(kLM, "SOFTWARE\\Brevane", {{"BrevaneWorkdir", "/a"}}).ok());
  std::string got;
  ASSERT_TRUE(reg_.Read(kLM, "software\\BREVANE", "brevaneworkdir", &got).ok());
  EXPECT_EQ(got, "/a");

  bool created = true;
  ASSERT_TRUE(reg_.Write(kLM, "Software\\brevane", {{"BREVANEWORKDIR", "/b"}}, &created).ok());
  EXPECT_FALSE(created);
  std::map<std::string, std::string> all;
  ASSERT_TRUE(reg_.List(kLM, "SOFTWARE\\Brevane", &all).ok());
  // One entry, not two: the first spelling stays and takes the new value.
  EXPECT_EQ(all, (std::map<std::string, std::string>{{"BrevaneWorkdir", "/b"}}));

  // Only ASCII letters fold.
  ASSERT_TRUE(reg_.Write(kLM, "SOFTWARE\\Brevane", {{"Ü", "upper"}}).ok());
  EXPECT_EQ(reg_.Read(kLM, "SOFTWARE\\Brevane", "ü", &got).code, Code::kValueNotFound);
}

TEST_F(RegistryTest, Wow6432NodeIsThePlainKey) {
  ASSERT_TRUE(reg_.Write(kLM, kKey, {{"BrevaneWorkdir", "/opt/b"}}).ok());
  const std::string wow =
      "SOFTWARE\\WOW6432Node\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\"
      "command";
  std::string got;
  ASSERT_TRUE(reg_.Read(kLM, wow, "BrevaneWorkdir", &got).ok());
  EXPECT_EQ(got, "/opt/b");

  ASSERT_TRUE(reg_.Write(kLM, "software\\wow6432node\\X", {{"n", "v"}}).ok());
  ASSERT_TRUE(reg_.Read(kLM, "SOFTWARE\\X", "n", &got).ok());
  EXPECT_EQ(got, "v");
  // Only directly under SOFTWARE.
  EXPECT_FALSE(reg_.KeyExists(kLM, "WOW6432Node\\X"));
}

// The classes root is a hive file of its own, and its "CLSID\WOW6432Node" is a real key.
TEST_F(RegistryTest, ClassesRootIsItsOwnHive) {
  const Hive cr = Hive::kClassesRoot;
  const std::string clsid = "{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}";
  ASSERT_TRUE(reg_.Write(cr, "CLSID\\" + clsid, {{"a", "1"}}).ok());
  ASSERT_TRUE(reg_.Write(cr, "CLSID\\WOW6432Node\\" + clsid, {{"b", "2"}}).ok());
  EXPECT_FALSE(reg_.KeyExists(kLM, "CLSID\\" + clsid));
  EXPECT_TRUE(fs::exists(root_ + "/HKEY_CLASSES_ROOT.json"));
  EXPECT_EQ(fs::status(root_ + "/HKEY_CLASSES_ROOT.json").permissions() & fs::perms::all,
            fs::perms(0644));

  // "CLSID\WOW6432Node\{...}" is not below "CLSID\{...}", so this delete must leave it, and the
  // repeated delete finds nothing.
  ASSERT_TRUE(reg_.DeleteKey(cr, "CLSID\\" + clsid).ok());
  EXPECT_TRUE(reg_.KeyExists(cr, "CLSID\\WOW6432Node\\" + clsid));
  EXPECT_EQ(reg_.DeleteKey(cr, "CLSID\\" + clsid).code, Code::kKeyNotFound);

  std::string out;
  EXPECT_EQ(Regtool({"--root", root_, "read", "HKCR", "CLSID\\WOW6432Node\\" + clsid, "b"}, &out),
            0);
  EXPECT_EQ(out, "2\n");
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  std::string got;
  // Not even the root exists yet; a missing file counts as an empty hive, so the result is a
  // missing key and not an I/O error.
  EXPECT_EQ(reg_.Read(kLM, kKey, "BrevaneWorkdir", &got).code, Code::kKeyNotFound);

  // An empty write opens nothing: not even the root appears.
  bool created = true;
  ASSERT_TRUE(reg_.Write(kLM, kKey, {}, &created).ok());
  EXPECT_FALSE(created);
  EXPECT_FALSE(fs::exists(root_));

  ASSERT_TRUE(reg_.Write(kLM, kKey, {{"A", "1"}, {"C", "3"}}, &created).ok());
  EXPECT_TRUE(created);
  Status s = reg_.Read(kLM, kKey, "B", &got);
  EXPECT_EQ(s.code, Code::kValueNotFound);
  EXPECT_NE(s.message.find("B"), std::string::npos);

  std::map<std::string, std::string> values;
  ASSERT_TRUE(reg_.ReadMany(kLM, kKey, {"A", "B", "C"}, &values).ok());
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"A", "1"}, {"B", ""}, {"C", "3"}}));
  EXPECT_EQ(reg_.ReadMany(kLM, "SOFTWARE\\Nope", {"A"}, &values).code, Code::kKeyNotFound);
  EXPECT_EQ(reg_.Read(Hive::kCurrentUser, kKey, "A", &got).code, Code::kKeyNotFound);
  EXPECT_EQ(reg_.Write(kLM, "\\\\", {{"A", "1"}}).code, Code::kInvalidArgument);
}

TEST_F(RegistryTest, ParentsOfWrittenKeysExistAndDeleteTakesSubkeys) {
  ASSERT_TRUE(reg_.Write(kLM, "A\\B\\C", {{"n", "c"}}).ok());
  ASSERT_TRUE(reg_.Write(kLM, "AB", {{"n", "ab"}}).ok());
  EXPECT_TRUE(reg_.KeyExists(kLM, "a\\b"));
  EXPECT_FALSE(reg_.KeyExists(kLM, "A\\BC"));
  std::string got;
  // "A\B" exists only as the parent of "A\B\C", so the key is found with no values and what is
  // missing is the value.
  EXPECT_EQ(reg_.Read(kLM, "A\\B", "n", &got).code, Code::kValueNotFound);
  bool created = true;
  ASSERT_TRUE(reg_.Write(kLM, "A", {{"n", "a"}}, &created).ok());
  EXPECT_FALSE(created);

  ASSERT_TRUE(reg_.DeleteValue(kLM, "A", "N").ok());
  EXPECT_EQ(reg_.DeleteValue(kLM, "A", "n").code, Code::kValueNotFound);
  // "A" has lost its last value, but its empty entry and its subkey remain.
  EXPECT_TRUE(reg_.KeyExists(kLM, "A"));

  // Takes "A" and "A\B\C"; "AB" shares the first letter but no backslash follows it, so it stays.
  ASSERT_TRUE(reg_.DeleteKey(kLM, "a").ok());
  EXPECT_FALSE(reg_.KeyExists(kLM, "A\\B\\C"));
  EXPECT_FALSE(reg_.KeyExists(kLM, "A"));
  ASSERT_TRUE(reg_.Read(kLM, "AB", "n", &got).ok());
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(reg_.DeleteKey(kLM, "A").code, Code::kKeyNotFound);
}

TEST_F(RegistryTest, FilesAreReplacedWholeWithTheirModes) {
  ASSERT_TRUE(reg_.Write(kLM, kKey, {{"A", "1"}}).ok());
  ASSERT_TRUE(reg_.Write(Hive::kCurrentUser, kKey, {{"A", "2"}}).ok());
  const std::string user = root_ + "/HKEY_CURRENT_USER." + std::to_string(geteuid()) + ".json";
  struct stat st;
  ASSERT_EQ(stat(HivePath().c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type. The modes are exact because the
  // save sets them on the temporary file after creating it, so the umask has no say.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing but the hives and their lock files is left behind.
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name.ends_with(".json") || name.ends_with(".json.lock")) << name;
  }
  auto doc = nlohmann::json::parse(Slurp(HivePath()));
  EXPECT_EQ(doc[kKey]["A"], "1");
}

// A damaged hive is reported with its file name and left exactly as it was, by readers and
// writers alike.
TEST_F(RegistryTest, DamagedHiveIsReportedAndNeverRewritten) {
  const char* damaged[] = {
      "{\"SOFTWARE\\\\X\": {\"A\": \"1\"",  // truncated
      "\x01\x02garbage\xff",
      "[]",
      "{\"SOFTWARE\\\\X\": \"flat\"}",
      "{\"SOFTWARE\\\\X\": {\"A\": 5}}",
      "",
  };
  // The first two do not parse, and neither does the empty text; the others are valid JSON of the
  // wrong shape: a list, a key that is no object, and a value that is a number.
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    Corrupt(text);
    std::string got;
    Status s = reg_.Read(kLM, "SOFTWARE\\X", "A", &got);
    EXPECT_EQ(s.code, Code::kCorrupt);
    EXPECT_NE(s.message.find(HivePath()), std::string::npos) << s.message;
    EXPECT_FALSE(reg_.KeyExists(kLM, "SOFTWARE\\X"));
    EXPECT_EQ(reg_.Write(kLM, "SOFTWARE\\X", {{"A", "2"}}).code, Code::kCorrupt);
    EXPECT_EQ(reg_.DeleteKey(kLM, "SOFTWARE\\X").code, Code::kCorrupt);
    // Exit code 2 marks a damaged file, where a missing key gives 1.
    EXPECT_EQ(Regtool({"--root", root_, "read", "HKLM", "SOFTWARE\\X", "A"}), 2);
    EXPECT_EQ(Slurp(HivePath()), text);
  }
}

TEST_F(RegistryTest, ConcurrentWritersKeepEveryLastValue) {
  constexpr int kWrites = 200;
  // Both writers wait on one pipe so that their writes overlap.
  int gate[2];
  // Nothing is ever written to the pipe: each child blocks in read until the last write end
  // closes, then gets 0. That is why a child closes its own copy of gate[1] first, and why the
  // parent closes its ends only after the second fork.
  ASSERT_EQ(pipe(gate), 0);
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    if (kids[w] == 0) {
      close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) != 0) _exit(2);
      Registry reg(root_);
      const std::string name = w == 0 ? "First" : "Second";
      for (int i = 0; i < kWrites; ++i) {
        // A name of its own per write, so a lost update shows as a missing name.
        const std::string value = name + std::to_string(i);
        // For i = 7 the first writer sets "First" to "First7" and adds a name "First7". The root
        // does not exist at the start, so both writers may try to create it at once.
        if (!reg.Write(kLM, kKey, {{name, value}, {value, "x"}}).ok()) _exit(1);
      }
      _exit(0);
    }
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, std::string> values;
  ASSERT_TRUE(reg_.ReadMany(kLM, kKey, {"First", "Second"}, &values).ok());
  EXPECT_EQ(values["First"], "First199");
  EXPECT_EQ(values["Second"], "Second199");
  std::map<std::string, std::string> all;
  ASSERT_TRUE(reg_.List(kLM, kKey, &all).ok());
  // Each writer leaves its own name and 200 unique ones: 2 + 2 * 200 = 402.
  EXPECT_EQ(all.size(), 2u + 2 * kWrites);
  EXPECT_NO_THROW(nlohmann::json::parse(Slurp(HivePath())));
}

TEST_F(RegistryTest, ToolCommandsAndExitCodes) {
  std::string out;
  EXPECT_EQ(Regtool({"--help"}, &out), 0);
  EXPECT_NE(out.find("Usage: regtool"), std::string::npos);
  EXPECT_EQ(Regtool({"--root", root_, "read", "HKLM", kKey, "A"}), 1);
  EXPECT_EQ(Regtool({"--root", root_, "read", "HKXX", kKey, "A"}), 2);
  EXPECT_EQ(Regtool({"--root", root_, "write", "HKLM", kKey, "A"}), 2);
  ASSERT_EQ(Regtool({"--root", root_, "write", "HKLM", kKey, "B", "2"}), 0);
  ASSERT_EQ(Regtool({"--root", root_, "write", "HKLM", kKey, "A", "1"}), 0);
  ASSERT_EQ(Regtool({"--root", root_, "list", "HKLM", kKey}, &out), 0);
  EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json({{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(Regtool({"--root", root_, "delete", "HKLM", kKey, "A"}), 0);
  EXPECT_EQ(Regtool({"--root", root_, "delete", "HKLM", kKey, "A"}), 1);
  // "SOFTWARE" was never written itself; it exists as a parent of kKey, and deleting it takes kKey
  // along. The hive file stays, so the list that follows reports a missing key.
  EXPECT_EQ(Regtool({"--root", root_, "delete", "HKLM", "SOFTWARE"}), 0);
  EXPECT_EQ(Regtool({"--root", root_, "list", "HKLM", kKey}), 1);
}

TEST_F(RegistryTest, OpenTakesTheRootFromTheSettings) {
  const std::string settings = dir_ + "/settings.json";
  std::ofstream(settings) << nlohmann::json({{"registry_root", root_}}).dump();
  // The settings file is accepted with mode 0600 and, further down, refused once it is 0644.
  chmod(settings.c_str(), 0600);
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  Registry reg;
  ASSERT_TRUE(Registry::Open(&reg).ok());
  EXPECT_EQ(reg.root(), root_);

  // No --root here: the tool inherits the environment and finds the root through the same settings
  // file.
  ASSERT_EQ(Regtool({"write", "HKLM", kKey, "BrevaneWorkdir", "/w"}), 0);
  std::string got;
  ASSERT_TRUE(reg_.Read(kLM, kKey, "BrevaneWorkdir", &got).ok());
  EXPECT_EQ(got, "/w");

  chmod(settings.c_str(), 0644);
  Status s = Registry::Open(&reg);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message.find(settings), std::string::npos);
  EXPECT_EQ(Regtool({"read", "HKLM", kKey, "BrevaneWorkdir"}), 2);
}

}  // namespace
}  // namespace platform::registry
