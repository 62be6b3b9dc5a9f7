// The machine type an update entry's "mt" list is matched against: kept in the process, kept
// across runs in the registry stand-in (value "mt"), and otherwise worked out from the DMI
// attributes in sysfs with the help of the maker's product table.
#ifndef UPDATER_MACHINE_TYPE_H_
#define UPDATER_MACHINE_TYPE_H_

#include <map>
#include <string>
#include <vector>

namespace updater {

// The product record; each text holds a value only when it fits its field with a closing zero.
struct ProductRecord {
  std::string caption;             // 64
  std::string description;         // 128
  std::string identifying_number;  // 128
  std::string name;                // 56
  std::string sku_number;          // 56
  std::string uuid;                // 128
  std::string vendor;              // 56
  std::string version;             // 56
};

// The firmware record; only the version is used.
struct BiosRecord {
  std::string bios_version;  // 128
  std::string manufacturer;  // 128
};

// The maker's product table, from the JSON file the settings name:
//   {"boards": {"<id>": "<model name>", ...}, "families": ["<WORD>", ...], "placeholder": "..."}
// Members of another type are ignored; empty identifiers, words and placeholder never match.
struct MachineTable {
  std::map<std::string, std::string> boards;
  std::vector<std::string> families;
  std::string placeholder;
};

// An empty path gives the empty table. False (and what was read so far) when the file cannot be
// read or is not a JSON object.
bool LoadMachineTable(const std::string& path, MachineTable* table);

// The longest machine type, in bytes.
inline constexpr size_t kMaxMachineType = 55;

// Not thread-safe: the update manager calls it under its own lock.
class CMachineType {
 public:
  // `dmi_dir` holds the DMI attribute files (product_name, bios_version, ...); the table is read
  // from `table_path` at the first detection.
  CMachineType(std::string dmi_dir, std::string table_path);

  // The cached type, else the registry's, else a detected one, which is then written to the
  // registry (also when empty). "" when it cannot be determined.
  std::string GetMachineType();

  // False when a query fails or the type is longer than kMaxMachineType bytes.
  bool DetectMachineType(std::string* type);

  // The product record's vendor; false when the product query fails.
  bool getVendor(std::string* vendor);
  // Whether the vendor, trimmed, is exactly "VARNEK".
  bool isVarnek();

  // False when the DMI folder cannot be read. Files that are missing or unreadable give empty
  // fields; the trailing line feed of each value is dropped.
  bool QueryComputerSystemProduct(ProductRecord* record) const;
  bool QueryBios(BiosRecord* record) const;

 private:
  bool LoadProduct();

  const std::string dmi_dir_;
  const std::string table_path_;
  bool table_loaded_ = false;
  MachineTable table_;
  std::string cache_;
  bool bios_loaded_ = false;
  BiosRecord bios_;
  bool product_loaded_ = false;
  ProductRecord product_;
};

// Linux starts nothing on demand for the DMI attributes.
inline void EnsureWmiServices(const char* /*service*/) {}

}  // namespace updater

#endif  // UPDATER_MACHINE_TYPE_H_
