// Test helpers shared by the tests of the crypto binding and of its users: the key the aes
// library derives from a password, and the settings the library needs before it first loads.
#ifndef SERVER_LIB_CRYPTO_CRYPTO_TESTING_H_
#define SERVER_LIB_CRYPTO_CRYPTO_TESTING_H_

#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "server/lib/crypto/crypto.h"
#include "server/lib/logger/logger.h"

namespace crypto::testing {

// The AES-256 key the library derives from a password, in hex: SHA-1 of the 32 zero-padded
// bytes and a closing zero, expanded the documented CryptDeriveKey way (SHA-1 of the hash XOR
// 0x36 and of the hash XOR 0x5C, each padded to 64 bytes), first 32 bytes.
inline std::string DerivedKeyHex(const std::string& password) {
  uint8_t secret[33] = {};
  std::memcpy(secret, password.data(), std::min<size_t>(password.size(), 32));
  uint8_t hash[20];
  SHA1(secret, sizeof secret, hash);
  uint8_t key[40];
  for (int half = 0; half < 2; ++half) {
    uint8_t buf[64];
    std::memset(buf, half == 0 ? 0x36 : 0x5C, sizeof buf);
    for (int i = 0; i < 20; ++i) buf[i] ^= hash[i];
    SHA1(buf, sizeof buf, key + 20 * half);
  }
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    out += kDigits[key[i] >> 4];
    out += kDigits[key[i] & 15];
  }
  return out;
}

// Makes a scratch folder from tmpl ("/tmp/x.XXXXXX"), points BREVANE_SETTINGS at a 0600 settings
// file with registry and data-protection roots inside it and sends the log to a file there.
// Returns the folder, or "" when it cannot be made.
inline std::string SetUpCryptoSettings(std::string tmpl) {
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  const std::string settings = tmpl + "/settings.json";
  std::ofstream(settings) << R"({"registry_root": ")" << tmpl << R"(/registry", )"
                          << R"("dataprotect_root": ")" << tmpl << R"(/dataprotect"})";
  chmod(settings.c_str(), 0600);
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  logger::Init(false, "[brevane]", "d", {.Filename = tmpl + "/brevane.log"});
  return tmpl;
}

// Loads <build>/libs/aes.so as the process's cipher.
inline model::Error InstallCrypto(const std::string& build) {
  std::unique_ptr<AESCrypto> aes;
  if (model::Error err = NewAESCrypto(build, &aes); err) return err;
  SetCrypto(std::move(aes));
  return {};
}

// Gives uuid the key the process's cipher makes from password.
inline model::Error AddKey(const std::string& uuid, const std::string& password) {
  std::string text;
  if (model::Error err = Crypto()->GenKeyWithPsd(password, &text); err) return err;
  return AddClient(uuid, text);
}

}  // namespace crypto::testing

#endif  // SERVER_LIB_CRYPTO_CRYPTO_TESTING_H_
