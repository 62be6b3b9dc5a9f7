// EncryptFile and DecryptFile of one large file against `openssl speed -evp aes-256-ecb -bytes
// 1048576` (one core), measured in the same run. Goal: a ratio of at least 0.7 for both.
//
//   bench/bench_safebox [MiB, default 1024] [folder, default /dev/shm or the temporary folder]
//
// The copy row shows what reading and writing alone cost on the chosen folder, on one thread.
// Each row is the best of three rounds taken in turns.
//
// Last figures (1 GiB on /dev/shm, 8 vCPUs shared with other builds; openssl 6.1-7.1 GB/s):
// EncryptFile 3.1-4.1 GB/s (0.49-0.58x), DecryptFile 3.5-4.0 GB/s (0.53-0.58x), copy 2.5-2.7
// GB/s; before the jobs read, cipher and write on three threads and stopped allocating per
// block: 0.87-1.7 GB/s (0.14-0.26x). The rest is writing fresh tmpfs pages (dd of a new 1 GiB
// file: 3.0-3.1 GB/s, 0.45x), which one job cannot go below.
//
// Build with -DCMAKE_BUILD_TYPE=Release and without sanitizers for figures that mean anything.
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
#include <memory>
#include <string>
#include <vector>

#include "server/api/file/safebox/safebox_stream.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/crypto/crypto_testing.h"
#include "server/utils/utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void Check(const model::Error& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "%s: %s\n", what, err.msg().c_str());
    std::exit(1);
  }
}

// Bytes per second of the cipher alone, from the last figure of openssl's "aes-256-ecb" row
// (thousands of bytes per second, suffixed "k").
double OpenSSLSpeed() {
  FILE* p = popen("openssl speed -evp aes-256-ecb -bytes 1048576 -seconds 3 2>/dev/null", "r");
  if (!p) return 0;
  char line[512];
  double k = 0;
  while (std::fgets(line, sizeof line, p)) {
    const std::string s(line);
    if (s.rfind("AES-256-ECB", 0) == 0 || s.rfind("aes-256-ecb", 0) == 0)
      std::sscanf(line, "%*s %lfk", &k);
  }
  pclose(p);
  return k * 1000.0;
}

// The I/O floor: the same file copied in 1 MiB reads and writes, no cipher.
void CopyFile(const std::string& src, const std::string& dst) {
  std::vector<char> buf(1 << 20);
  const int in = open(src.c_str(), O_RDONLY);
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  ssize_t n;
  while ((n = read(in, buf.data(), buf.size())) > 0)
    if (write(out, buf.data(), static_cast<size_t>(n)) != n) std::exit(1);
  fsync(out);
  close(out);
  close(in);
}

double Seconds(const std::function<void()>& job) {
  const auto begin = Clock::now();
  job();
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const fs::path base = argc > 2                 ? fs::path(argv[2])
                        : fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                 : fs::temp_directory_path();
  const std::string tmp =
      crypto::testing::SetUpCryptoSettings((base / "bench_safebox.XXXXXX").string());
  if (tmp.empty()) Check(model::Error::Plain("no scratch folder"), "set-up");

  std::string bench_dir;
  Check(utils::Pwd(&bench_dir), "program folder");
  const std::string build = fs::path(bench_dir).parent_path().string();
  Check(crypto::testing::InstallCrypto(build), "load aes.so");
  Check(crypto::testing::AddKey("bench", "bench password"), "add client");

  const std::string plain = tmp + "/plain.bin", stored = tmp + "/stored.bin",
                    back = tmp + "/back.bin";
  {
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(plain, std::ios::binary);
    for (int64_t i = 0; i < mib; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  // The library prints a line per final decryption to standard output; keep it off the report.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  // Best of three, in turns: the machine is shared, and a busy moment should not decide a row.
  double enc_s = 0, dec_s = 0, copy_s = 0;
  for (int round = 0; round < 3; ++round) {
    const double e = Seconds([&] {
      Check(api::file::EncryptFile(nullptr, "bench", plain, stored, nullptr), "encrypt");
    });
    fs::remove(back);
    const double d = Seconds(
        [&] { Check(api::file::DecryptFile(nullptr, "bench", stored, back, nullptr), "decrypt"); });
    fs::remove(stored);
    fs::remove(back);
    const double c = Seconds([&] { CopyFile(plain, back); });
    fs::remove(back);
    enc_s = round == 0 ? e : std::min(enc_s, e);
    dec_s = round == 0 ? d : std::min(dec_s, d);
    copy_s = round == 0 ? c : std::min(copy_s, c);
  }
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(null);
  close(saved_stdout);

  const double ref = OpenSSLSpeed();
  const double bytes = static_cast<double>(mib) * 1048576.0;
  bool met = ref > 0;
  std::printf("%-12s %10s %10s %7s\n", "1 file", "MB/s", "openssl", "ratio");
  for (const auto& [name, s] : {std::pair{"EncryptFile", enc_s}, std::pair{"DecryptFile", dec_s}}) {
    const double rate = bytes / s;
    const double ratio = ref > 0 ? rate / ref : 0;
    met = met && ratio >= 0.7;
    std::printf("%-12s %10.1f %10.1f %7.3f\n", name, rate / 1e6, ref / 1e6, ratio);
  }
  std::printf("%-12s %10.1f   (plain copy of the same file: the I/O floor)\n", "copy",
              bytes / copy_s / 1e6);
  std::printf("goal 0.7: %s\n", met ? "met" : "NOT met");
  fs::remove_all(tmp);
  return met ? 0 : 2;
}
