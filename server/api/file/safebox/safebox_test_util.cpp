#include "server/api/file/safebox/safebox_test_util.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/lib/crypto/crypto.h"
#include "server/lib/logger/logger.h"

namespace api::file::testing {

namespace {

std::string g_dir;

// Settings for the aes library and a log file, then the process's key table with two keys.
class SafeboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/safebox_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    const std::string settings = g_dir + "/settings.json";
    std::ofstream(settings) << R"({"registry_root": ")" << g_dir << R"(/registry", )"
                            << R"("dataprotect_root": ")" << g_dir << R"(/dataprotect"})";
    chmod(settings.c_str(), 0600);
    setenv("BREVANE_SETTINGS", settings.c_str(), 1);
    logger::Init(false, "[brevane]", "d", {.Filename = g_dir + "/brevane.log"});

    const char* build = std::getenv("BREVANE_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::unique_ptr<crypto::AESCrypto> aes;
    model::Error err = crypto::NewAESCrypto(build, &aes);
    ASSERT_TRUE(err.ok()) << err.msg();
    crypto::AESCrypto* lib = aes.get();
    crypto::SetCrypto(std::move(aes));
    for (const auto& [uuid, password] :
         {std::pair{kUuidKeyed, kPasswordKeyed}, std::pair{kUuidOther, kPasswordOther}}) {
      std::string text;
      ASSERT_TRUE(lib->GenKeyWithPsd(password, &text).ok());
      ASSERT_TRUE(crypto::AddClient(uuid, text).ok());
    }
  }
  void TearDown() override {
    logger::Flush();
    std::filesystem::remove_all(g_dir);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SafeboxEnvironment);

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

const std::string& ScratchDir() { return g_dir; }

std::string Pattern(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 16);
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string DerivedKeyHex(const std::string& password) {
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
  return Hex(key, 32);
}

std::string OpenSSLEncrypt(const std::string& password, const std::string& plain) {
  if (plain.empty()) return "";
  const std::string in = g_dir + "/oracle-plain.bin";
  const std::string out = g_dir + "/oracle-cipher.bin";
  WriteFile(in, plain);
  const std::string cmd =
      "openssl enc -aes-256-ecb -K " + DerivedKeyHex(password) + " -in " + in + " -out " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return ReadFile(out);
}

}  // namespace api::file::testing
