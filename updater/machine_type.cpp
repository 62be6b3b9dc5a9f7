/*
 * Works out a machine type string, taking it from the object's cache, then from the registry's
 * machine hive, and otherwise by detection from DMI attribute files. Detection looks up the BIOS
 * version in the board map of a JSON table; without a match it picks the product name or the
 * product version with the help of the table's family words and placeholder. The table and both
 * DMI records are loaded on first need and kept in the object for later calls.
 */
#include "updater/machine_type.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "updater/json_text.h"
#include "updater/log.h"
#include "updater/utils.h"

namespace updater {

namespace {

constexpr char kTypeKey[] = "Software\\Varnek\\Halvick";
constexpr char kTypeValue[] = "mt";
constexpr char kMaker[] = "VARNEK";
// DMI attributes are short; more than this is not one.
constexpr size_t kMaxAttribute = 4096;

bool DirReadable(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  closedir(d);
  return true;
}

// One attribute into a field of `field_size` bytes: kept only when it fits with a closing zero.
void ReadAttribute(const std::string& dir, const char* name, size_t field_size, std::string* out) {
  // O_NONBLOCK keeps the open from waiting if the name turns out to be a FIFO.
  const int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  std::string value;
  char buffer[1024];
  // The cap is tested before each read, so a value can run past it by up to 1024 bytes; the size
  // test below drops anything that long, as the fields here hold at most 128.
  while (value.size() <= kMaxAttribute) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    value.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  // A 56-byte field takes at most 55 characters; an empty or longer value leaves `*out` as it was
  // instead of being cut.
  if (value.empty() || value.size() >= field_size) return;
  *out = value;
}

bool ContainsAny(const std::string& text, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (!word.empty() && text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool LoadMachineTable(const std::string& path, MachineTable* table) {
  *table = MachineTable();
  // No table is a valid setup: detection then runs with no boards and no family words.
  if (path.empty()) return true;
  Json::Value root;
  if (!ParseJson(ReadFileBytes(path), &root) || !root.isObject()) return false;
  const Json::Value& boards = root["boards"];
  if (boards.isObject()) {
    for (const std::string& id : boards.getMemberNames()) {
      if (!id.empty() && boards[id].isString()) table->boards[id] = boards[id].asString();
    }
  }
  const Json::Value& families = root["families"];
  if (families.isArray()) {
    for (const Json::Value& word : families) {
      if (word.isString() && !word.asString().empty()) {
        // Raised because product names and versions are raised before the search; board ids stay
        // as written and must match exactly.
        table->families.push_back(ToUpperAscii(word.asString()));
      }
    }
  }
  ReadString(root, "placeholder", &table->placeholder);
  return true;
}

CMachineType::CMachineType(std::string dmi_dir, std::string table_path)
    : dmi_dir_(std::move(dmi_dir)), table_path_(std::move(table_path)) {}

std::string CMachineType::GetMachineType() {
  // Empty means not known yet, so after an empty result the next call looks again.
  if (!cache_.empty()) return cache_;
  std::string stored;
  if (RegReadString(platform::registry::Hive::kLocalMachine, kTypeKey, kTypeValue, true, &stored)) {
    cache_ = stored;
  }
  if (cache_.empty()) {
    std::string type;
    if (DetectMachineType(&type)) cache_ = type;
    // Without rights to the machine hive the value stays unwritten and the next process
    // detects again.
    RegWriteString(platform::registry::Hive::kLocalMachine, kTypeKey, kTypeValue, cache_, true);
  }
  return cache_;
}

bool CMachineType::DetectMachineType(std::string* type) {
  if (!table_loaded_) {
    // Set before loading, so an unreadable table is logged once and not tried again. The BIOS and
    // product flags are set only after success, so those queries are repeated.
    table_loaded_ = true;
    if (!LoadMachineTable(table_path_, &table_)) {
      SKELDER_LOG(kLogError, "machine table unreadable: %s", table_path_.c_str());
    }
  }
  if (!bios_loaded_) {
    if (!QueryBios(&bios_)) return false;
    bios_loaded_ = true;
  }
  std::string result;
  const std::string board = TrimBlanks(bios_.bios_version);
  const auto model = table_.boards.find(board);
  if (!board.empty() && model != table_.boards.end()) {
    result = model->second;
  } else {
    if (!LoadProduct()) return false;
    const std::string name = ToUpperAscii(TrimBlanks(product_.name));
    const std::string placeholder = ToUpperAscii(table_.placeholder);
    // With the family word "ALPHA", the name "Alpha 5" is not generic and becomes the type. The
    // name "INVALID" is generic, and a version "Alpha X1" is then used instead. With no family
    // words every name is generic.
    const bool generic = (!placeholder.empty() && name.find(placeholder) != std::string::npos) ||
                         name.find("INVALID") != std::string::npos ||
                         !ContainsAny(name, table_.families);
    if (generic) {
      const std::string version = ToUpperAscii(TrimBlanks(product_.version));
      const bool maker_version = ContainsAny(version, table_.families) ||
                                 version.find(kMaker) != std::string::npos || isVarnek();
      result = maker_version ? product_.version : product_.name;
    } else {
      result = TrimBlanks(product_.name);
    }
  }
  // An overlong result is refused whole, not cut, and `*type` stays untouched.
  if (result.size() > kMaxMachineType) return false;
  *type = result;
  return true;
}

bool CMachineType::LoadProduct() {
  if (!product_loaded_) {
    if (!QueryComputerSystemProduct(&product_)) return false;
    product_loaded_ = true;
  }
  return true;
}

bool CMachineType::getVendor(std::string* vendor) {
  if (!LoadProduct()) return false;
  *vendor = product_.vendor;
  return true;
}

bool CMachineType::isVarnek() {
  std::string vendor;
  // Compared with case, unlike the version test in DetectMachineType, so only the upper-case
  // spelling counts.
  return getVendor(&vendor) && TrimBlanks(vendor) == kMaker;
}

bool CMachineType::QueryComputerSystemProduct(ProductRecord* record) const {
  EnsureWmiServices("RpcSs");
  // Only a folder that cannot be opened is a failure; a missing attribute leaves its field
  // unchanged and the result is still true.
  if (!DirReadable(dmi_dir_)) return false;
  ReadAttribute(dmi_dir_, "product_serial", 128, &record->identifying_number);
  ReadAttribute(dmi_dir_, "product_name", 56, &record->name);
  ReadAttribute(dmi_dir_, "product_sku", 56, &record->sku_number);
  ReadAttribute(dmi_dir_, "product_uuid", 128, &record->uuid);
  ReadAttribute(dmi_dir_, "sys_vendor", 56, &record->vendor);
  ReadAttribute(dmi_dir_, "product_version", 56, &record->version);
  return true;
}

bool CMachineType::QueryBios(BiosRecord* record) const {
  EnsureWmiServices("RpcSs");
  if (!DirReadable(dmi_dir_)) return false;
  ReadAttribute(dmi_dir_, "bios_version", 128, &record->bios_version);
  ReadAttribute(dmi_dir_, "bios_vendor", 128, &record->manufacturer);
  return true;
}

}  // namespace updater
