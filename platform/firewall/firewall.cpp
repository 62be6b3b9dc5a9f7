/*
 * Removes named rules from a JSON file. DeleteRule checks the file's type and size, parses and
 * validates the whole document, then copies the rules that stay into a new array. Save runs only
 * when something matched; it writes a temporary file beside the target and puts it in place in one
 * step.
 */
#include "platform/firewall/firewall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/files/part_file.h"

namespace platform::firewall {

namespace {

using nlohmann::json;

// A rule file holds a handful of rules.
constexpr off_t kMaxFileSize = 4 << 20;

Status Fail(const std::string& path, const std::string& what) {
  return Status{false, "firewall rules " + path + ": " + what};
}

// An empty array passes. contains() must come before the lookup, since operator[] on a const
// object requires the key to exist.
bool ValidRules(const json& doc) {
  if (!doc.is_array()) return false;
  for (const json& rule : doc) {
    if (!rule.is_object() || !rule.contains("name") || !rule["name"].is_string()) return false;
  }
  return true;
}

Status Save(const std::string& path, const json& doc) {
  const std::string tmp = path + ".tmp";
  // What a save that died left under the temporary name goes: the name itself, never through it.
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    return Fail(path, std::string("create: ") + std::strerror(errno));
  }
  common::files::PartFile part(tmp, {.mode = 0644});
  if (const int err = part.Create(); err != 0) {
    return Fail(path, std::string("create: ") + std::strerror(err));
  }
  // The order matters: || stops at the first failure, so Commit is reached only after the full
  // text was written and synced.
  if (!part.Write(doc.dump(2) + "\n") || part.Sync() != 0 ||
      part.Commit(path, common::files::Replace::kYes) != 0) {
    return Fail(path, "cannot be replaced");
  }
  return {};
}

}  // namespace

Status DeleteRule(const std::string& root, const std::string& name, int* deleted) {
  *deleted = 0;
  const std::string path = root + "/rules.json";
  struct stat st;
  // lstat looks at the name itself, so a symlink fails the regular-file test below.
  if (lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Status{} : Fail(path, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) return Fail(path, "not a rule file");
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The false turns a syntax error into a discarded value instead of an exception.
  const json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !ValidRules(doc)) return Fail(path, "not a valid rule file");

  json kept = json::array();
  for (const json& rule : doc) {
    if (rule["name"].get<std::string>() == name) {
      ++*deleted;
    } else {
      kept.push_back(rule);
    }
  }
  return *deleted == 0 ? Status{} : Save(path, kept);
}

}  // namespace platform::firewall
