// Throughput of aes.so on 1 MiB calls (encrypt and decrypt, final and not, 1 and 8 threads)
// against `openssl speed -evp aes-256-ecb -bytes 4096` measured in the same run.
//
//   bench_aes [seconds per row, default 1]
//
// Prints one row per case with bytes per second per thread and its ratio to openssl's figure per
// core with as many processes (-multi) as the row has threads; the goal is 0.6 or more. Build with
// -DCMAKE_BUILD_TYPE=Release and without sanitizers for figures that mean anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/aes/aes.h"

namespace {

constexpr uint32_t kBlock = 1 << 20;

struct Row {
  const char* name;
  bool decrypt;
  bool final;
  int threads;
};

// Temporary roots for the data-protection stand-in, named by BREVANE_SETTINGS.
std::string SetUpRoots() {
  char tmpl[] = "/tmp/bench_aes.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::exit(1);
  const std::string dir = tmpl;
  const std::string settings = dir + "/brevane-settings.json";
  std::ofstream(settings) << "{\"registry_root\": \"" << dir << "/registry\", "
                          << "\"dataprotect_root\": \"" << dir << "/dataprotect\"}";
  chmod(settings.c_str(), 0600);
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  return dir;
}

// openssl's figure per core with `multi` processes, in bytes per second, or 0 when it cannot be
// read.
double OpensslSpeed(int seconds, int multi) {
  const std::string cmd =
      "openssl speed -evp aes-256-ecb -bytes 4096 -seconds " + std::to_string(seconds) +
      (multi > 1 ? " -multi " + std::to_string(multi) : "") + " 2>/dev/null | tail -n 1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  char line[512] = {};
  const bool got = fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  if (!got) return 0;
  // "AES-256-ECB    5123456.78k"
  const char* last = line;
  for (const char* c = line; *c; ++c) {
    if (*c == ' ' && c[1] != ' ' && c[1] != '\0') last = c + 1;
  }
  return std::atof(last) * 1000.0 / multi;
}

// Bytes of plain text processed per second by each thread.
double Measure(CryptKeyIv* ctx, const Row& row, double seconds) {
  std::vector<unsigned char> plain(kBlock);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 31);
  std::vector<unsigned char> cipher(kBlock + 16);
  uint32_t cipher_len = static_cast<uint32_t>(cipher.size());
  aes_crypto_encrypt(ctx, cipher.data(), &cipher_len, plain.data(), kBlock, row.final);

  std::atomic<bool> stop{false};
  std::vector<uint64_t> bytes(row.threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < row.threads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<unsigned char> out(kBlock + 16);
      while (!stop.load(std::memory_order_relaxed)) {
        uint32_t len = static_cast<uint32_t>(row.decrypt ? kBlock : out.size());
        const int32_t rc =
            row.decrypt
                ? aes_crypto_decrypt(ctx, out.data(), &len, cipher.data(), cipher_len, row.final)
                : aes_crypto_encrypt(ctx, out.data(), &len, plain.data(), kBlock, row.final);
        if (rc != 0) std::abort();
        bytes[t] += kBlock;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : threads) th.join();
  uint64_t total = 0;
  for (uint64_t b : bytes) total += b;
  return static_cast<double>(total) / seconds / row.threads;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const std::string dir = SetUpRoots();
  aes_set_debug(0);

  // The library prints its messages and every final decryption's "lessSize" line to stdout.
  fflush(stdout);
  const int saved = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);

  char text[512] = {};
  const unsigned char secret[33] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  CryptKeyIv* ctx = nullptr;
  const int32_t n = aes_crypto_genkey(secret, 32, text, sizeof text);
  if (n <= 0 || aes_crypto_init(text, n, &ctx) != 0) {
    dup2(saved, 1);
    std::fprintf(stderr, "cannot make a key context\n");
    return 1;
  }
  const Row rows[] = {
      {"encrypt 1 MiB", false, false, 1}, {"encrypt 1 MiB final", false, true, 1},
      {"decrypt 1 MiB", true, false, 1},  {"decrypt 1 MiB final", true, true, 1},
      {"encrypt 1 MiB", false, false, 8}, {"encrypt 1 MiB final", false, true, 8},
      {"decrypt 1 MiB", true, false, 8},  {"decrypt 1 MiB final", true, true, 8},
  };
  std::vector<double> speeds;
  for (const Row& row : rows) speeds.push_back(Measure(ctx, row, seconds));
  const int whole_seconds = seconds < 1 ? 1 : static_cast<int>(seconds);
  const double reference[2] = {OpensslSpeed(whole_seconds, 1), OpensslSpeed(whole_seconds, 8)};
  aes_crypto_uninit(ctx);

  fflush(stdout);
  dup2(saved, 1);
  close(null_fd);
  close(saved);
  std::printf(
      "openssl speed -evp aes-256-ecb -bytes 4096: %.1f MB/s per core alone, %.1f with "
      "-multi 8\n",
      reference[0] / 1e6, reference[1] / 1e6);
  std::printf("%-22s %7s %14s %8s\n", "case", "threads", "MB/s/thread", "ratio");
  bool ok = reference[0] > 0 && reference[1] > 0;
  for (size_t i = 0; i < speeds.size(); ++i) {
    const double ref = reference[rows[i].threads > 1 ? 1 : 0];
    const double ratio = ref > 0 ? speeds[i] / ref : 0;
    ok = ok && ratio >= 0.6;
    std::printf("%-22s %7d %14.1f %8.2f\n", rows[i].name, rows[i].threads, speeds[i] / 1e6, ratio);
  }
  std::printf("goal 0.60 per core: %s\n", ok ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
