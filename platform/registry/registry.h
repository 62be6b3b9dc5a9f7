// A file-backed stand-in for the system registry: one JSON document per hive under a root folder,
// holding keys (backslash paths) with named text values. Key and value names compare
// ASCII-case-insensitively; "SOFTWARE\WOW6432Node\..." is the same key as "SOFTWARE\...".
// Readers never rewrite a file; writers lock, write a temporary file, sync and rename it.
//
// Files under the root: "HKEY_LOCAL_MACHINE.json" and "HKEY_CLASSES_ROOT.json" (0644, readable by
// every user like the machine hive) and "HKEY_CURRENT_USER.<uid>.json" (0600), each one JSON
// object mapping a key path to an object of text values. Only "SOFTWARE\WOW6432Node" folds: the
// classes root's "CLSID\WOW6432Node" is a key of its own. A file that does not parse is reported
// (kCorrupt) and never rewritten. Safe to use from several threads and processes at once.
#ifndef PLATFORM_REGISTRY_REGISTRY_H_
#define PLATFORM_REGISTRY_REGISTRY_H_

#include <map>
#include <string>
#include <vector>

namespace platform::registry {

enum class Hive { kLocalMachine, kCurrentUser, kClassesRoot };

// kInvalidArgument: an empty key path, or a name or value that is not UTF-8 text.
enum class Code { kOk, kKeyNotFound, kValueNotFound, kCorrupt, kIoError, kInvalidArgument };

struct Status {
  Code code = Code::kOk;
  std::string message;  // names the file or key; never a value
  bool ok() const { return code == Code::kOk; }
};

class Registry {
 public:
  Registry() = default;  // no root yet; Open fills one in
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

  // Every value of the key, names as stored; a key holding only subkeys has none.
  Status List(Hive hive, const std::string& key, std::map<std::string, std::string>* values) const;

  // True when the key, or a subkey below it, exists. An unreadable file counts as no key.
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
