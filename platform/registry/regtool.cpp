// regtool: reads and writes the registry stand-in from scripts and tests.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace {

using platform::registry::Code;
using platform::registry::Hive;
using platform::registry::Registry;
using platform::registry::Status;

constexpr char kUsage[] =
    "Usage: regtool [--root DIR] COMMAND HIVE KEY [NAME [VALUE]]\n"
    "\n"
    "Reads and writes the file-backed registry. Without --root the root is \"registry_root\"\n"
    "of the settings file named by BREVANE_SETTINGS, else /var/lib/brevane-platform/registry.\n"
    "\n"
    "Commands:\n"
    "  read HIVE KEY NAME          print the text value NAME and a line end\n"
    "  write HIVE KEY NAME VALUE   set the text value NAME, creating the key when missing\n"
    "  delete HIVE KEY [NAME]      delete the value NAME; without NAME the key and its subkeys\n"
    "  list HIVE KEY               print the key's values as one JSON object\n"
    "\n"
    "HIVE is HKLM (HKEY_LOCAL_MACHINE), HKCU (HKEY_CURRENT_USER) or HKCR (HKEY_CLASSES_ROOT).\n"
    "KEY is a backslash path,\n"
    "e.g. 'SOFTWARE\\Classes\\CLSID\\{...}\\shell\\open\\command'; key and value names compare\n"
    "ignoring ASCII case.\n"
    "\n"
    "Exit status: 0 done; 1 the key or value does not exist; 2 usage or any other error.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "regtool: %s\n\n%s", problem, kUsage);
  return 2;
}

// Matches the short or the long spelling exactly, so "hklm" is refused. On false *hive is left
// unset, and main returns before using it.
bool ParseHive(const std::string& word, Hive* hive) {
  if (word == "HKLM" || word == "HKEY_LOCAL_MACHINE") {
    *hive = Hive::kLocalMachine;
  } else if (word == "HKCU" || word == "HKEY_CURRENT_USER") {
    *hive = Hive::kCurrentUser;
  } else if (word == "HKCR" || word == "HKEY_CLASSES_ROOT") {
    *hive = Hive::kClassesRoot;
  } else {
    return false;
  }
  return true;
}

// Prints nothing on success, so main can return the result directly as the exit status. A missing
// key or value gives 1, which lets scripts tell "not there" from other failures.
int Report(const Status& s) {
  if (s.ok()) return 0;
  std::fprintf(stderr, "regtool: %s\n", s.message.c_str());
  return s.code == Code::kKeyNotFound || s.code == Code::kValueNotFound ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string root;
  // The option counts only as the first argument. Its two words are erased so that the positions
  // below hold with and without it: HIVE is args[1], KEY is args[2].
  if (!args.empty() && args[0] == "--root") {
    // An empty folder is refused because an empty root selects Registry::Open further down.
    if (args.size() < 2 || args[1].empty()) return Usage("--root needs a folder");
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 3) return Usage("missing arguments");
  // The references taken from here on point into args, so nothing may insert or erase after this
  // line.
  const std::string& command = args[0];
  Hive hive;
  if (!ParseHive(args[1], &hive)) return Usage("unknown hive");
  const std::string& key = args[2];
  // Counts the words after KEY; the size check above keeps the subtraction from wrapping. "write
  // HKCU K N V" has five words, so extra is 2.
  const size_t extra = args.size() - 3;

  Registry reg(root);
  if (root.empty()) {
    // Gives 2 whatever the code, since 1 is reserved for a key or value that the command itself
    // looked up.
    if (int rc = Report(Registry::Open(&reg)); rc != 0) return 2;
  }

  if (command == "read" && extra == 1) {
    std::string value;
    if (int rc = Report(reg.Read(hive, key, args[3], &value)); rc != 0) return rc;
    // Writes by length, so a NUL byte inside the value does not cut the output short.
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (command == "write" && extra == 2) return Report(reg.Write(hive, key, {{args[3], args[4]}}));
  // The word count alone picks the scope: without NAME the whole key goes, with it one value.
  if (command == "delete" && extra == 0) return Report(reg.DeleteKey(hive, key));
  if (command == "delete" && extra == 1) return Report(reg.DeleteValue(hive, key, args[3]));
  if (command == "list" && extra == 0) {
    std::map<std::string, std::string> values;
    if (int rc = Report(reg.List(hive, key, &values)); rc != 0) return rc;
    std::cout << nlohmann::ordered_json(values).dump(2) << "\n";
    return 0;
  }
  return Usage("unknown command or wrong number of arguments");
}
