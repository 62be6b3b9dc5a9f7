// A file-backed stand-in for the system registry: one JSON document per hive under a root folder,
// holding keys (backslash paths) with named text values. Key and value names compare
// ASCII-case-insensitively; "SOFTWARE\WOW6432Node\..." is the same key as "SOFTWARE\...".
// Readers never rewrite a file; writers lock, write a temporary file, sync and rename it.
#ifndef PLATFORM_REGISTRY_REGISTRY_H_
#define PLATFORM_REGISTRY_REGISTRY_H_

#include <map>
#include <string>
#include <vector>

namespace platform::registry {

enum class Hive { kLocalMachine, kCurrentUser };

enum class Code { kOk, kKeyNotFound, kValueNotFound, kCorrupt, kIoError };

struct Status {
  Code code = Code::kOk;
  std::string message;  // names the file or key; never a value
  bool ok() const { return code == Code::kOk; }
};

class Registry {
 public:
  explicit Registry(std::string root);

  // The registry at the root the settings name (see platform/settings RegistryRoot).
  static Status Open(Registry* out);

  const std::string& root() const { return root_; }

  // One value; a missing key or value is an error.
  Status Read(Hive hive, const std::string& key, const std::string& name, std::string* value) const;

  // Several values; only a missing key (or an unreadable file) is an error, a missing value
  // maps to "".
  Status ReadMany(Hive hive, const std::string& key, const std::vector<std::string>& names,
                  std::map<std::string, std::string>* values) const;

  bool KeyExists(Hive hive, const std::string& key) const;

  // Writes the values, creating the key when missing (*created tells, may be null).
  // An empty map touches nothing.
  Status Write(Hive hive, const std::string& key, const std::map<std::string, std::string>& values,
               bool* created = nullptr);

  // Deletes the key with its subkeys; a missing key is kKeyNotFound.
  Status DeleteKey(Hive hive, const std::string& key);

  // Deletes one value; a missing key or value is an error.
  Status DeleteValue(Hive hive, const std::string& key, const std::string& name);

 private:
  std::string root_;
};

}  // namespace platform::registry

#endif  // PLATFORM_REGISTRY_REGISTRY_H_
