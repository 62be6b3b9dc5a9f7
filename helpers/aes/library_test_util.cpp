/*
 * Gives tests throwaway folders, captured output and separately loaded copies of a library.
 * Folders are owned by one program-wide list, so they outlive the test that asked for them and go
 * at normal exit. A private copy builds on this: it duplicates the library file into such a folder
 * and loads the duplicate.
 */
#include "helpers/aes/library_test_util.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/testing/testing.h"

namespace helpers::aes::testing {

namespace fs = std::filesystem;

namespace {

// Removed when the program ends.
std::vector<std::unique_ptr<common::testing::TempDir>> temp_dirs;

}  // namespace

std::string MakeTempDir() {
  auto dir = std::make_unique<common::testing::TempDir>("helpers_test");
  // Carrying on with an empty path would place later files at the filesystem root.
  if (dir->path().empty()) std::abort();
  temp_dirs.push_back(std::move(dir));
  return temp_dirs.back()->path();
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), data.size());
}

std::string StdoutDuring(const std::function<void()>& fn) {
  // Pushes out text buffered earlier, so it isn't counted as output of fn.
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the raw wait status, so on Linux an exit code of 1 arrives as 256. When popen fails,
  // *status is left as it was.
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

std::string LibraryOf(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

std::set<std::string> ExportedNames(const std::string& library) {
  std::istringstream lines(RunCommand("nm -D --defined-only '" + library + "'"));
  std::set<std::string> names;
  // Defined symbols print as three columns, address, kind and name, which this loop relies on.
  std::string address, kind, name;
  while (lines >> address >> kind >> name) names.insert(name);
  return names;
}

PrivateCopy::PrivateCopy(const std::string& library) {
  const std::string copy = MakeTempDir() + "/copy.so";
  // Loading the same file again would only return the library already in memory; a separate file
  // gets its own globals.
  fs::copy_file(library, copy);
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) ADD_FAILURE() << dlerror();
}

PrivateCopy::~PrivateCopy() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* PrivateCopy::Symbol(const char* name) const {
  // After a failed load each lookup reports a test failure and returns null, so callers must check
  // before calling.
  void* sym = handle_ ? dlsym(handle_, name) : nullptr;
  if (sym == nullptr) ADD_FAILURE() << "no symbol " << name;
  return sym;
}

}  // namespace helpers::aes::testing
