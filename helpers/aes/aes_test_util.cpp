/*
 * Provides the surroundings the tests run in: temporary roots, the settings variable, the log
 * tail, openssl as reference and separately loaded library copies. ProcessRoots builds one set of
 * roots on first use, and a global gtest environment points BREVANE_SETTINGS at it before the
 * first test, so the linked library must not be used earlier. LogDuring and ScopedSettings depend
 * on that same set. Failed checks in these helpers are recorded and the helper carries on.
 */
#include "helpers/aes/aes_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dataprotect/dataprotect.h"
#include "platform/registry/registry.h"

namespace helpers::aes::testing {

namespace fs = std::filesystem;

namespace {

// Made before the first test so that the linked library never sees the machine's defaults.
class RootsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { setenv("BREVANE_SETTINGS", ProcessRoots().settings.c_str(), 1); }
};
// Only the registration matters; it runs during static initialisation, and gtest then owns and
// deletes the object.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new RootsEnvironment);

}  // namespace

Roots Roots::Make(bool with_workdir) {
  Roots r;
  r.base = MakeTempDir();
  r.registry = r.base + "/registry";
  r.dataprotect = r.base + "/dataprotect";
  r.workdir = r.base + "/install";
  r.log_file = r.workdir + "/brevane/log/Crypt.log";
  r.settings = r.base + "/brevane-settings.json";
  // Of the two roots in the settings file only this one is created here; the dataprotect folder is
  // just named.
  fs::create_directories(r.registry);
  WriteFile(r.settings, "{\"registry_root\": \"" + r.registry + "\", \"dataprotect_root\": \"" +
                            r.dataprotect + "\"}");
  chmod(r.settings.c_str(), 0600);
  if (with_workdir) {
    fs::create_directories(r.workdir + "/brevane/log");
    platform::registry::Registry registry(r.registry);
    EXPECT_TRUE(registry
                    .Write(platform::registry::Hive::kLocalMachine, kProductKey,
                           {{"BrevaneWorkdir", r.workdir}})
                    .ok());
  }
  return r;
}

const Roots& ProcessRoots() {
  // Built on the first call, so it does not depend on the order of static initialisation across
  // sources.
  static const Roots roots = Roots::Make(true);
  return roots;
}

std::string Hex(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += "0123456789abcdef"[data[i] >> 4];
    out += "0123456789abcdef"[data[i] & 15];
  }
  return out;
}

std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

std::string LogDuring(const std::function<void()>& fn) {
  const std::string before = ReadFile(ProcessRoots().log_file);
  fn();
  const std::string after = ReadFile(ProcessRoots().log_file);
  EXPECT_GE(after.size(), before.size());
  // The log must only grow. If it shrank, the check above fails and the whole text is returned.
  return after.size() >= before.size() ? after.substr(before.size()) : after;
}

// With `pad` off the input must be whole 16-byte blocks, or openssl itself fails.
Bytes OpensslEncrypt(const Bytes& plain, bool pad) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in", std::string(plain.begin(), plain.end()));
  const std::string cmd = std::string("openssl enc -aes-256-ecb -nosalt -K ") + kKeyHex +
                          (pad ? "" : " -nopad") + " -in " + dir + "/in -out " + dir + "/out";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string out = ReadFile(dir + "/out");
  return Bytes(out.begin(), out.end());
}

std::string Base64(const Bytes& b) {
  // Four characters per started group of three, plus the zero EVP_EncodeBlock writes: 32 bytes
  // need 4 * 11 + 1 = 45, cut to 44 below.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                          static_cast<int>(b.size()));
  out.resize(n);
  return out;
}

std::string WrappedText(const std::string& root, const std::u16string& description) {
  Bytes wrapped(kSecret, kSecret + 33);  // the secret and its zero byte
  Bytes blob;
  EXPECT_EQ(
      platform::dataprotect::Protect(root, wrapped.data(), wrapped.size(), description, &blob), 0);
  return Base64(blob);
}

// The caller releases the context with aes_crypto_uninit; it is null if unwrapping failed.
CryptKeyIv* MakeContext(const std::string& secret) {
  char text[512] = {};
  int32_t n = aes_crypto_genkey(reinterpret_cast<const unsigned char*>(secret.data()),
                                static_cast<int32_t>(secret.size()), text, sizeof text);
  EXPECT_GT(n, 0);
  CryptKeyIv* ctx = nullptr;
  EXPECT_EQ(aes_crypto_init(text, n, &ctx), 0);
  return ctx;
}

FreshAes::FreshAes() : copy_(LibraryOf(reinterpret_cast<const void*>(&aes_crypto_genkey))) {
  // Looked up in the copy, because calling the functions by name would reach the linked library
  // and its used state.
  genkey = copy_.Find<decltype(genkey)>("aes_crypto_genkey");
  init = copy_.Find<decltype(init)>("aes_crypto_init");
  encrypt = copy_.Find<decltype(encrypt)>("aes_crypto_encrypt");
  uninit = copy_.Find<decltype(uninit)>("aes_crypto_uninit");
}

ScopedSettings::ScopedSettings(const std::string& path) {
  setenv("BREVANE_SETTINGS", path.c_str(), 1);
}

ScopedSettings::~ScopedSettings() {
  // Goes back to the process's own file and not to the previous value, so an inner object ends an
  // outer one's setting.
  setenv("BREVANE_SETTINGS", ProcessRoots().settings.c_str(), 1);
}

}  // namespace helpers::aes::testing
