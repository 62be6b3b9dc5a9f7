// POST /file/upload served in-process against nginx taking the same bytes as PUTs
// (dav_methods PUT) onto the same file system, in the same run, with libcurl as the client on one
// connection:
//   - a file in 8 MiB parts (MB/s), goal >= 0.7x nginx, and the growth of the process's peak
//     resident memory over the upload, goal < 16 MiB;
//   - the same file into a safebox (encrypted on the way in), goal >= 0.8x the plain upload;
//   - parts per second with 64 KiB parts, shown beside the sqlite3 shell doing one single-row
//     UPDATE per transaction (each part updates the upload's row).
//
//   bench/bench_upload [MiB, default 1024] [MiB in 64 KiB parts, default 64] [folder]
//
// The safebox row is best of three against plain uploads taken in turns; "writer alone" is the
// part writer without HTTP, safebox against plain.
//
// Last figures (1 GiB on /dev/shm, 8 vCPUs shared): safebox 654-700 MB/s against plain 727-919,
// 0.74-0.90x (0.85 typical); before, 150-230 MB/s (0.33-0.49x): each part made two fresh 1 MiB
// buffers, and on this virtual machine faulting in their pages cost more than the cipher.
//
// Body read buffers now come from a small pool (server/http/form.cpp) instead of one fresh 1 MiB
// buffer per request. 256 MiB + 16 MiB in 64 KiB parts, three alternated runs each, load average
// 12-14: minor page faults of the whole run 7949-8255 before, 6898-7773 after; MB/s moved within
// the run-to-run noise (plain 367-403 before, 369-572 after). In this one-process bench glibc
// already hands a freed 1 MiB block back to the next request on the same thread, so the saving
// shows mostly where requests move between worker threads.
//
// The folder (default: the temporary folder) holds both servers' files; its file system must keep
// more than 20 % free, or the upload is refused.
//
// Build with -DCMAKE_BUILD_TYPE=Release and without sanitizers for figures that mean anything.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_world.h"
#include "server/api/file/upload/part_writer.h"
#include "server/api/file/upload/upload.h"
#include "server/conf/conf.h"
#include "server/http/engine.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/utils/utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "bench-token";
constexpr int64_t kMiB = 1 << 20;

// Threads of the server may still run: leave without static destructors.
pid_t g_nginx = 0;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  if (g_nginx > 0) kill(g_nginx, SIGQUIT);
  std::fflush(nullptr);
  _exit(1);
}

void Check(const model::Error& err, const char* what) {
  if (err) Die(std::string(what) + ": " + err.msg());
}

// A window of the source buffer that libcurl reads a part's content from.
struct Window {
  const char* data;
  size_t size;
  size_t at = 0;
};

size_t ReadWindow(char* out, size_t size, size_t n, void* arg) {
  auto* w = static_cast<Window*>(arg);
  const size_t take = std::min(size * n, w->size - w->at);
  std::memcpy(out, w->data + w->at, take);
  w->at += take;
  return take;
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

long Perform(CURL* curl, std::string* body) {
  body->clear();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  if (curl_easy_perform(curl) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Uploads size bytes of src (reused from its start for each part) in parts; seconds taken.
double Upload(CURL* curl, const std::string& url, const std::string& todir, const std::string& name,
              const std::vector<char>& src, int64_t size, int64_t part) {
  std::string pid, body;
  const auto begin = Clock::now();
  for (int64_t offset = 0; offset < size; offset += part) {
    curl_mime* mime = curl_mime_init(curl);
    auto field = [&](const char* key, const std::string& value) {
      curl_mimepart* p = curl_mime_addpart(mime);
      curl_mime_name(p, key);
      curl_mime_data(p, value.c_str(), CURL_ZERO_TERMINATED);
    };
    if (pid.empty()) {
      field("session", kToken);
      field("name", name);
      field("size", std::to_string(size));
      field("todir", todir);
      field("overwrite", "1");
    } else {
      field("pid", pid);
      field("offset", std::to_string(offset));
    }
    Window w{src.data(), static_cast<size_t>(std::min(part, size - offset))};
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_name(file, "file");
    curl_mime_filename(file, "blob");
    curl_mime_data_cb(file, static_cast<curl_off_t>(w.size), ReadWindow, nullptr, nullptr, &w);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    const long status = Perform(curl, &body);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(mime);
    if (status != 200) Die("upload part: " + std::to_string(status) + " " + body);
    if (pid.empty()) pid = nlohmann::json::parse(body)["data"]["pid"];
  }
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The same bytes PUT to nginx, one part per request.
double PutAll(CURL* curl, const std::string& base, const std::vector<char>& src, int64_t size,
              int64_t part) {
  std::string body;
  const auto begin = Clock::now();
  for (int64_t offset = 0, n = 0; offset < size; offset += part, ++n) {
    Window w{src.data(), static_cast<size_t>(std::min(part, size - offset))};
    const std::string url = base + "/up/part-" + std::to_string(n);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadWindow);
    curl_easy_setopt(curl, CURLOPT_READDATA, &w);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(w.size));
    const long status = Perform(curl, &body);
    if (status != 201 && status != 204) Die("nginx PUT: " + std::to_string(status));
  }
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

int64_t StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  return -1;
}

uint16_t FreePort() {
  http::Engine e;
  http::Server s(e, {});
  Check(s.Listen("127.0.0.1:0"), "free port");
  return s.port();
}

pid_t StartNginx(const std::string& dir, const std::string& root, uint16_t port) {
  const std::string conf = dir + "/nginx.conf";
  std::ofstream(conf) << (geteuid() == 0 ? "user root; " : "") << "worker_processes 1; pid " << dir
                      << "/nginx.pid; error_log " << dir
                      << "/nginx.err;\nevents { worker_connections 256; }\n"
                      << "http { access_log off; client_max_body_size 0; client_body_temp_path "
                      << root << "/nginx-body;\n server { listen 127.0.0.1:" << port << "; root "
                      << root << "; location /up/ { dav_methods PUT; } } }\n";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
          nullptr);
    _exit(127);
  }
  return pid;
}

void WaitListening(uint16_t port) {
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  for (int i = 0; i < 100 && curl_easy_perform(curl) != CURLE_OK; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  curl_easy_cleanup(curl);
}

// The part writer alone, without HTTP: `size` bytes handed over in 1 MiB writes, as the form
// reader does, into a file in dir. A non-empty uuid writes the safebox layout.
double WriterAlone(const std::string& dir, const std::string& uuid, const std::vector<char>& src,
                   int64_t size) {
  const std::string path = dir + "/writer.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0) Die("open " + path);
  const auto begin = Clock::now();
  api::file::PartWriter writer(fd, 0, size, uuid);
  for (int64_t done = 0; done < size; done += kMiB) {
    const size_t at = static_cast<size_t>(done) % src.size();
    if (!writer.Write(src.data() + at, kMiB)) Die("part writer: " + writer.error().msg());
  }
  if (!writer.Finish()) Die("part writer: " + writer.error().msg());
  const double s = std::chrono::duration<double>(Clock::now() - begin).count();
  close(fd);
  std::filesystem::remove(path);
  return s;
}

// Single-row UPDATEs per second by the sqlite3 shell, each its own transaction.
double SqliteUpdates(const std::string& dir, int count) {
  const std::string db = dir + "/ref.db", script = dir + "/ref.sql";
  {
    std::ofstream out(script);
    out << "CREATE TABLE t (id INTEGER PRIMARY KEY, len BIGINT, update_at BIGINT);\n"
        << "INSERT INTO t VALUES (1, 0, 0);\n";
    for (int i = 1; i <= count; ++i)
      out << "UPDATE t SET len = " << i * 65536 << ", update_at = " << i << " WHERE id = 1;\n";
  }
  const auto begin = Clock::now();
  if (std::system(("sqlite3 " + db + " < " + script).c_str()) != 0) Die("sqlite3 shell");
  return count / std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int64_t small_mib = argc > 2 ? std::atoll(argv[2]) : 64;
  const fs::path parent = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const std::string dir = (parent / "bench_upload").string();
  const std::string root = bench::MakeWorld(dir, "w", kToken, Check);
  fs::create_directories(root + "/backup/b1");
  fs::create_directories(root + "/up");

  api::file::FileUploads uploads;
  http::Engine engine;
  engine.POST("/quorrelapi/v1/file/upload", [&uploads](http::Context& c) { uploads.Serve(c); });
  http::Server server(engine, {});
  Check(server.Listen("127.0.0.1:0"), "listen");
  server.Start();
  const std::string ours =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/quorrelapi/v1/file/upload";
  const uint16_t nginx_port = FreePort();
  g_nginx = StartNginx(dir, root, nginx_port);
  WaitListening(nginx_port);
  const std::string theirs = "http://127.0.0.1:" + std::to_string(nginx_port);

  std::vector<char> src(8 * kMiB);
  std::mt19937 rng(1);
  for (char& c : src) c = static_cast<char>(rng());
  CURL* curl = curl_easy_init();
  const int64_t size = mib * kMiB;

  // Peak resident memory counts from here (writing 5 to clear_refs resets it).
  std::ofstream("/proc/self/clear_refs") << "5";
  const int64_t rss_before = StatusKiB("VmRSS:");
  const double ours_s = Upload(curl, ours, "backup\\b1\\", "big.bin", src, size, 8 * kMiB);
  const int64_t rss_growth = StatusKiB("VmHWM:") - rss_before;
  if (static_cast<int64_t>(fs::file_size(root + "/backup/b1/big.bin")) != size)
    Die("the stored file has the wrong size");
  fs::remove(root + "/backup/b1/big.bin");
  const double theirs_s = PutAll(curl, theirs, src, size, 8 * kMiB);
  fs::remove_all(root + "/up");
  // The safebox figure is a ratio to the plain one on a machine others share: both are taken in
  // turns, best of three, so that a busy moment does not land on one side only.
  double plain_s = ours_s, safebox_s = 0;
  for (int round = 0; round < 3; ++round) {
    const double s = Upload(curl, ours, "safebox\\u1\\", "big.bin", src, size, 8 * kMiB);
    fs::remove(root + "/safebox/u1/big.bin");
    safebox_s = round == 0 ? s : std::min(safebox_s, s);
    if (round == 2) break;
    const double p = Upload(curl, ours, "backup\\b1\\", "big.bin", src, size, 8 * kMiB);
    plain_s = std::min(plain_s, p);
    fs::remove(root + "/backup/b1/big.bin");
  }

  const int64_t small = small_mib * kMiB;
  const int64_t parts = small / (64 * 1024);
  const double small_s = Upload(curl, ours, "backup\\b1\\", "small.bin", src, small, 64 * 1024);
  const double sqlite_rate = SqliteUpdates(dir, static_cast<int>(parts));
  curl_easy_cleanup(curl);
  kill(g_nginx, SIGQUIT);
  waitpid(g_nginx, nullptr, 0);
  server.Shutdown();

  const double ours_mbs = static_cast<double>(size) / ours_s / 1e6;
  const double theirs_mbs = static_cast<double>(size) / theirs_s / 1e6;
  const double ratio = ours_mbs / theirs_mbs;
  const double safebox_mbs = static_cast<double>(size) / safebox_s / 1e6;
  const double plain_mbs = static_cast<double>(size) / plain_s / 1e6;
  // The cipher alone on the same bytes, 1 MiB per call as the upload does: the safebox upload's
  // ceiling.
  const auto cipher_begin = Clock::now();
  crypto::BlockBuffers room;
  for (int64_t done = 0; done < size; done += kMiB) {
    size_t written = 0;
    Check(crypto::EncryptTo("u1", {reinterpret_cast<const uint8_t*>(src.data()), kMiB}, false,
                            {room.stored(), crypto::BlockBuffers::kRoom}, &written),
          "encrypt");
  }
  const double cipher_mbs = static_cast<double>(size) /
                            std::chrono::duration<double>(Clock::now() - cipher_begin).count() /
                            1e6;
  const double writer_plain_mbs = static_cast<double>(size) / WriterAlone(dir, "", src, size) / 1e6;
  const double writer_safebox_mbs =
      static_cast<double>(size) / WriterAlone(dir, "u1", src, size) / 1e6;
  const bool met = ratio >= 0.7 && rss_growth < 16 * 1024 && safebox_mbs / plain_mbs >= 0.8;
  std::printf("%-22s %10s %10s %7s %5s\n", "", "ours", "nginx", "ratio", "goal");
  std::printf("%-22s %10.1f %10.1f %7.3f %5.1f\n", "8 MiB parts (MB/s)", ours_mbs, theirs_mbs,
              ratio, 0.7);
  std::printf("%-22s %10.1f %10.1f %7.3f %5.1f\n", "safebox (MB/s, /plain)", safebox_mbs, plain_mbs,
              safebox_mbs / plain_mbs, 0.8);
  std::printf("%-22s %10.1f %10s %7s %5s\n", "cipher alone (MB/s)", cipher_mbs, "-", "-", "-");
  std::printf("%-22s %10.1f %10.1f %7.3f %5s\n", "writer alone (MB/s)", writer_safebox_mbs,
              writer_plain_mbs, writer_safebox_mbs / writer_plain_mbs, "-");
  std::printf("%-22s %10lld %10s %7s %5s\n", "peak RSS growth (KiB)",
              static_cast<long long>(rss_growth), "-", "-", "<16M");
  std::printf("%-22s %10.1f %10.1f %7.3f %5s\n", "64 KiB parts/s", parts / small_s, sqlite_rate,
              parts / small_s / sqlite_rate, "-");
  std::printf("(the second column of the last row: sqlite3 shell single-row UPDATEs per second)\n");
  std::printf("goals: %s\n", met ? "met" : "NOT met");
  std::fflush(stdout);
  fs::remove_all(dir);
  _exit(met ? 0 : 2);
}
