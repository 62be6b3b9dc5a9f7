// The server's block calls through the key table (crypto::Encrypt and crypto::Decrypt: table
// lookup, export lookup and a fresh output buffer per call) against aes_crypto_encrypt and
// aes_crypto_decrypt called directly on one reused buffer, 1 MiB blocks, in the same run.
// Goal: a ratio of at least 0.9 for both.
//
//   bench/bench_crypto_binding [blocks per round, default 256]
//
// Build with -DCMAKE_BUILD_TYPE=Release and without sanitizers for figures that mean anything.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "helpers/aes/aes.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/crypto/crypto_testing.h"
#include "server/utils/utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;

// Seconds of the fastest of the rounds: the least disturbed by the rest of the machine.
double Best(const std::function<void()>& round) {
  double best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    auto begin = Clock::now();
    round();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return best;
}

void Check(const model::Error& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "%s: %s\n", what, err.msg().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 256;
  const std::string tmp = crypto::testing::SetUpCryptoSettings(
      (fs::temp_directory_path() / "bench_crypto_binding.XXXXXX").string());
  if (tmp.empty()) Check(model::Error::Plain("no scratch folder"), "set-up");

  std::string bench_dir;
  Check(utils::Pwd(&bench_dir), "program folder");
  const std::string build = fs::path(bench_dir).parent_path().string();
  Check(crypto::testing::InstallCrypto(build), "load aes.so");
  // The reference below needs the key text itself.
  std::string text;
  Check(crypto::Crypto()->GenKeyWithPsd("bench password", &text), "genkey");
  Check(crypto::AddClient("bench", text), "add client");

  // The reference: the exports called straight, one context, one reused buffer.
  void* lib = dlopen((build + "/libs/aes.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto encrypt = reinterpret_cast<decltype(&aes_crypto_encrypt)>(dlsym(lib, "aes_crypto_encrypt"));
  auto decrypt = reinterpret_cast<decltype(&aes_crypto_decrypt)>(dlsym(lib, "aes_crypto_decrypt"));
  crypto::KeyContext ctx = nullptr;
  Check(crypto::Crypto()->KeyPointer(text, &ctx), "key pointer");
  auto* key = static_cast<CryptKeyIv*>(ctx);

  std::vector<uint8_t> plain(crypto::kMaxPlainBlock);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> cipher(crypto::kMaxCipherBlock), back(crypto::kMaxPlainBlock);
  uint32_t cipher_len = static_cast<uint32_t>(cipher.size());
  if (encrypt(key, cipher.data(), &cipher_len, plain.data(), plain.size(), 1) != 0) return 1;

  auto direct_encrypt = [&] {
    for (int i = 0; i < blocks; ++i) {
      uint32_t n = static_cast<uint32_t>(cipher.size());
      if (encrypt(key, cipher.data(), &n, plain.data(), plain.size(), 1) != 0) std::exit(1);
    }
  };
  auto direct_decrypt = [&] {
    for (int i = 0; i < blocks; ++i) {
      uint32_t n = static_cast<uint32_t>(back.size());
      if (decrypt(key, back.data(), &n, cipher.data(), cipher_len, 1) != 0) std::exit(1);
    }
  };
  auto package_encrypt = [&] {
    for (int i = 0; i < blocks; ++i) {
      crypto::Bytes out;
      Check(crypto::Encrypt("bench", plain, true, &out), "encrypt");
    }
  };
  std::span<const uint8_t> cipher_block(cipher.data(), cipher_len);
  auto package_decrypt = [&] {
    for (int i = 0; i < blocks; ++i) {
      crypto::Bytes out;
      Check(crypto::Decrypt("bench", cipher_block, true, &out), "decrypt");
    }
  };

  // The library prints a line per decryption to standard output; keep it off the report.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const double mib = blocks * (crypto::kMaxPlainBlock / 1048576.0);
  struct Row {
    const char* name;
    double package_s;
    double direct_s;
  } rows[] = {{"encrypt", Best(package_encrypt), Best(direct_encrypt)},
              {"decrypt", Best(package_decrypt), Best(direct_decrypt)}};
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(null);
  close(saved_stdout);
  bool met = true;
  std::printf("%-8s %14s %14s %7s\n", "1 MiB", "package MiB/s", "direct MiB/s", "ratio");
  for (const Row& r : rows) {
    const double ratio = r.direct_s / r.package_s;
    met = met && ratio >= 0.9;
    std::printf("%-8s %14.1f %14.1f %7.3f\n", r.name, mib / r.package_s, mib / r.direct_s, ratio);
  }
  std::printf("goal 0.9: %s\n", met ? "met" : "NOT met");
  fs::remove_all(tmp);
  return met ? 0 : 2;
}
