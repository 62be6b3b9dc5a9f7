// Shared fixtures of the aes.so tests: temporary roots named by BREVANE_SETTINGS before the first
// library call, the tail of Crypt.log, and private copies of the library with fresh state.
#ifndef HELPERS_AES_AES_TEST_UTIL_H_
#define HELPERS_AES_AES_TEST_UTIL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "helpers/aes/aes.h"
#include "helpers/aes/library_test_util.h"

namespace helpers::aes::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr char kSecret[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
inline constexpr char kKeyHex[] =
    "bf93199de570e78a21484f7a1ec3f2a9ea6d251d9cca72b77c939452170c07ec";
inline constexpr char16_t kDescription[] = u"Brevane safebox key wrapped for one user account.";
inline constexpr char kProductKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";

// One set of stand-in roots. The process-wide one is made before any test runs.
struct Roots {
  std::string base;
  std::string registry;
  std::string dataprotect;
  std::string workdir;   // the BrevaneWorkdir value
  std::string log_file;  // <workdir>/brevane/log/Crypt.log
  std::string settings;  // 0600 file naming registry and dataprotect

  // Makes the folders and the settings file under a new temporary folder; `with_workdir` also
  // writes BrevaneWorkdir and makes the log folder.
  static Roots Make(bool with_workdir);
};
const Roots& ProcessRoots();

std::string Hex(const uint8_t* data, size_t size);
std::string Hex(const Bytes& b);

// Appends made to Crypt.log while `fn` runs.
std::string LogDuring(const std::function<void()>& fn);

// `openssl enc -aes-256-ecb` under kKeyHex, the oracle for every cipher result.
Bytes OpensslEncrypt(const Bytes& plain, bool pad = true);

std::string Base64(const Bytes& b);
// A key text of kSecret wrapped directly by the data-protection stand-in under `root`.
std::string WrappedText(const std::string& root, const std::u16string& description);

// Genkey + init on the process's library for `secret` (32 bytes or more).
CryptKeyIv* MakeContext(const std::string& secret = kSecret);

// A private copy of aes.so loaded beside the linked one: its debug flag, cached work folder and
// settings start fresh, and it reads BREVANE_SETTINGS as it is set when first used.
class FreshAes {
 public:
  FreshAes();

  decltype(&aes_crypto_genkey) genkey = nullptr;
  decltype(&aes_crypto_init) init = nullptr;
  decltype(&aes_crypto_encrypt) encrypt = nullptr;
  decltype(&aes_crypto_uninit) uninit = nullptr;

 private:
  PrivateCopy copy_;
};

// Sets BREVANE_SETTINGS for the life of the object, then restores the process's own.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::string& path);
  ~ScopedSettings();
};

}  // namespace helpers::aes::testing

#endif  // HELPERS_AES_AES_TEST_UTIL_H_
