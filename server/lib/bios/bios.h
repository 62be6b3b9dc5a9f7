// The server's side of libs/smbios.so: the machine identity, read once with retries, and the
// media readers the backup index uses.
//
// Every call looks its export up by name, clears errno first and reads the library's outcome
// from errno afterwards ("%v" of it is its strerror text).
#ifndef SERVER_LIB_BIOS_BIOS_H_
#define SERVER_LIB_BIOS_BIOS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/base/error.h"
#include "server/model/music_info.h"

namespace bios {

inline constexpr char kProductStandard[] = "VarnekPC";
inline constexpr char kModelStandard[] = "VKC-STD";
inline constexpr char kProductSmallBusiness[] = "VarnekPXV";
inline constexpr char kModelSmallBusiness[] = "VKC-PXV";

// The machine identity. SN is the lower-case hex SHA-256 of the SMBIOS serial number: the raw
// serial is kept nowhere.
struct BIOSInfo {
  std::string SN;
  std::string UUID;
  std::string Product;
  std::string Model;
  std::string Version;  // never set

  // {"SN":..,"UUID":..,"Product":..,"Model":..,"Version":..}, or "{}".
  std::string JSON() const;
};

struct Options {
  // The program's folder: the library is <program_folder>/libs/smbios.so. Empty: the folder of
  // the running program.
  std::string program_folder;
  // System product prefixes that mark a small-business machine (the settings'
  // smb_product_prefixes).
  std::vector<std::string> smb_product_prefixes;
  int attempts = 10;
  std::chrono::milliseconds retry_pause{1000};
  // Sleeps between attempts; tests replace it.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// One binding: the loaded library (kept for the life of the process) and the identity once
// read. ReadBIOS runs in one task; the media readers may run in many at once.
class Binding {
 public:
  explicit Binding(Options options);

  // The stored identity, or up to `attempts` reads `retry_pause` apart ("[SMBIOS] Read bios info
  // error:" after each failure). A library that does not load fails at once.
  model::Error ReadBIOS(BIOSInfo* info);

  // Artist and album trimmed of zero bytes, then of white space; the duration in seconds.
  // An empty path fails without calling the library.
  model::Error GetMusicInfo(const std::string& path, model::MusicInfo* info);
  model::Error GetVideoDuration(const std::string& path, int64_t* seconds);

 private:
  model::Error Load();
  // One attempt; stores the identity on success.
  model::Error readBIOS();
  model::Error ReadField(const char* export_name, const char* word, std::string* out);
  void ReadProduct(std::string* product, std::string* model);
  void* Lookup(const char* name, model::Error* error);

  Options options_;
  std::mutex mu_;
  void* handle_ = nullptr;        // guarded by mu_; never released
  std::optional<BIOSInfo> info_;  // guarded by mu_
};

// The process's binding. Setup before the first use (start-up); without it the defaults apply
// with the prefixes of the process's settings.
void Setup(Options options);
model::Error ReadBIOS(BIOSInfo* info);
model::Error GetMusicInfo(const std::string& path, model::MusicInfo* info);
model::Error GetVideoDuration(const std::string& path, int64_t* seconds);

}  // namespace bios

#endif  // SERVER_LIB_BIOS_BIOS_H_
