// Test helpers for the helper libraries: temporary folders, files, captured stdout, private
// copies of a built library (fresh process-wide state) and its dynamic symbol table.
#ifndef HELPERS_AES_LIBRARY_TEST_UTIL_H_
#define HELPERS_AES_LIBRARY_TEST_UTIL_H_

#include <functional>
#include <set>
#include <string>

namespace helpers::aes::testing {

// A new folder under /tmp, removed when the test program ends.
std::string MakeTempDir();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// What `fn` prints to standard output.
std::string StdoutDuring(const std::function<void()>& fn);

// Standard output of a shell command; *status gets its exit status when given.
std::string RunCommand(const std::string& command, int* status = nullptr);

// The file of the loaded library holding `symbol`.
std::string LibraryOf(const void* symbol);

// Names the library's dynamic symbol table defines.
std::set<std::string> ExportedNames(const std::string& library);

// A copy of a library loaded beside the linked one, so its process-wide state starts fresh.
class PrivateCopy {
 public:
  explicit PrivateCopy(const std::string& library);
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  template <typename Fn>
  Fn Find(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  void* Symbol(const char* name) const;
  void* handle_ = nullptr;
};

}  // namespace helpers::aes::testing

#endif  // HELPERS_AES_LIBRARY_TEST_UTIL_H_
