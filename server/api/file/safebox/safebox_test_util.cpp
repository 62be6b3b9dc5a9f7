/*
 * Sets up the process-wide state the safebox tests run on and supplies their data. A gtest
 * environment fills g_dir and loads two keys before the first test, then removes the folder after
 * the last. OpenSSLEncrypt writes plain bytes into that folder and has the openssl program encrypt
 * them, so the expected bytes come from outside the server's own cipher code. The helpers that use
 * g_dir need SetUp to have run.
 */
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
#include "server/lib/crypto/crypto_testing.h"
#include "server/lib/logger/logger.h"

namespace api::file::testing {

namespace {

std::string g_dir;

// Settings for the aes library and a log file, then the process's key table with two keys.
class SafeboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = crypto::testing::SetUpCryptoSettings("/tmp/safebox_test.XXXXXX");
    ASSERT_FALSE(g_dir.empty());

    const char* build = std::getenv("BREVANE_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    model::Error err = crypto::testing::InstallCrypto(build);
    ASSERT_TRUE(err.ok()) << err.msg();
    for (const auto& [uuid, password] :
         {std::pair{kUuidKeyed, kPasswordKeyed}, std::pair{kUuidOther, kPasswordOther}}) {
      ASSERT_TRUE(crypto::testing::AddKey(uuid, password).ok());
    }
  }
  void TearDown() override {
    logger::Flush();
    std::filesystem::remove_all(g_dir);
  }
};

// Registered during static initialization, which puts it ahead of RUN_ALL_TESTS; gtest takes
// ownership of the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SafeboxEnvironment);

}  // namespace

const std::string& ScratchDir() { return g_dir; }

// The same n and seed give the same bytes on every run, and a shorter pattern is a prefix of a
// longer one with the same seed. Bits 16 to 23 are taken because the low bits of such a generator
// repeat after short cycles.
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
  return crypto::testing::DerivedKeyHex(password);
}

// Both file names are fixed, so calls must not overlap. Passing the key with -K keeps openssl from
// writing a salt header in front of the blocks.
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
