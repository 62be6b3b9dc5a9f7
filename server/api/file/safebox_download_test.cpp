/*
 * Drives the download route with in-memory requests and checks status, headers and body for
 * safebox files, plain backup files and refused requests. The Put helpers first place a file on
 * disk and return the virtual path to ask for. Get then builds the request, calls
 * RouterDownloadFileAPI and passes the context to Collect, which turns the buffer, file or stream
 * the handler chose into one Answer. Tests that must act between the route's return and the
 * reading of the body build the context themselves instead of using Get.
 */
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "server/api/file/file_testing.h"
#include "server/api/file/safebox/download.h"
#include "server/api/file/safebox/safebox_test_util.h"
#include "server/http/testing.h"

namespace api::file {
namespace {

using testing::kPasswordKeyed;
using testing::OpenSSLEncrypt;
using testing::Pattern;

struct Answer {
  int status = 0;
  std::string body;
  // Compares names exactly, case included, and returns the first match. A missing header gives "",
  // so an expected "" also means that the header was not sent.
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
  http::HeaderList headers;
  std::string range_seen;  // the Range the file responder was handed
  // Exceptions are off: a body that is not JSON becomes a discarded value, which fails the
  // comparison in ExpectError instead of throwing.
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Percent-encodes all but letters, digits, dot, dash and underscore, so the "\" of a virtual path
// travels as %5C. The unsigned char matters: a byte such as 0xE5 must give the digit indexes 14
// and 5, not a negative index.
std::string Escape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

// Collects the body however the handler answered: buffered, file or stream.
void Collect(http::Context& c, Answer* a) {
  a->status = c.ResponseStatus();
  a->headers = c.ResponseHeaders();
  // Read after the handler has run, so a Range it rewrote shows here in its new form.
  a->range_seen = c.GetHeader("Range");
  switch (c.body_kind()) {
    case http::Context::BodyKind::kBuffer:
      a->body = c.ResponseBody();
      break;
    case http::Context::BodyKind::kFile: {
      const auto& f = c.file_answer();
      a->body.resize(static_cast<size_t>(f.length));
      // pread takes the offset from the answer, so a ranged answer is read from its own start
      // whatever the descriptor's position is.
      EXPECT_EQ(pread(f.fd, a->body.data(), a->body.size(), f.offset), f.length);
      // Appended so that tests can check the length in the same way for file and stream bodies.
      // Header returns the first match, so a length the handler set itself would win over this
      // one.
      a->headers.emplace_back("Content-Length", std::to_string(f.length));
      break;
    }
    case http::Context::BodyKind::kStream: {
      // 300000 is not a multiple of 4096, so successive reads start at uneven offsets. A body of
      // 1048576 bytes needs at least four of them.
      std::vector<char> buf(300000);
      size_t n = 0;
      for (;;) {
        // Read returns false on failure; true with n at 0 is the regular end. ASSERT_TRUE leaves
        // only Collect, which must return void for it, and the Answer then keeps the part read so
        // far.
        ASSERT_TRUE(c.stream_source()->Read(buf.data(), buf.size(), &n)) << "ended early";
        if (n == 0) break;
        a->body.append(buf.data(), n);
      }
      EXPECT_EQ(static_cast<int64_t>(a->body.size()), c.stream_length());
      a->headers.emplace_back("Content-Length", std::to_string(c.stream_length()));
      break;
    }
    case http::Context::BodyKind::kUpgrade:
      ADD_FAILURE() << "upgrade";
  }
}

class DownloadTest : public file::testing::FileServer {
 protected:
  // Static and without shared state of its own, so the concurrent test can call it from many
  // threads. Collect has to run before t goes out of scope, because it reads the body through the
  // context.
  static Answer Get(const std::string& query, http::HeaderList headers = {},
                    const DownloadRecorder& record = {}) {
    http::TestRequest r;
    r.method = "GET";
    r.target = "/quorrelapi/v1/file/download?" + query;
    r.headers = std::move(headers);
    http::TestContext t(r);
    RouterDownloadFileAPI(t.ctx(), record);
    Answer a;
    Collect(t.ctx(), &a);
    return a;
  }

  // Only the path is escaped; extra is appended as it stands and must already be a valid query
  // string.
  static std::string Q(const std::string& vpath, const std::string& extra = "",
                       const std::string& token = file::testing::kTokenF) {
    return "session=" + token + "&path=" + Escape(vpath) + (extra.empty() ? "" : "&" + extra);
  }

  // A stored safebox file of u1 holding plain, made by openssl; its virtual path.
  std::string PutSafebox(const std::string& name, const std::string& plain,
                         const std::string& uuid = "u1") {
    const std::string disk = RootDisk("safebox/" + uuid + "/" + name);
    std::filesystem::create_directories(std::filesystem::path(disk).parent_path());
    // u1's password is used whatever uuid says. The tests that pass "u2" or "u3" expect an error,
    // so the content of those files is never compared.
    testing::WriteFile(disk, OpenSSLEncrypt(kPasswordKeyed, plain));
    return "safebox\\" + uuid + "\\" + name;
  }

  std::string PutBackup(const std::string& name, const std::string& bytes) {
    const std::string disk = RootDisk("backup/b1/" + name);
    std::filesystem::create_directories(std::filesystem::path(disk).parent_path());
    testing::WriteFile(disk, bytes);
    return "backup\\b1\\" + name;
  }

  // Compares the whole JSON object, so an additional field in the error reply fails the test too.
  static void ExpectError(const Answer& a, int status, int code, const std::string& msg) {
    EXPECT_EQ(a.status, status) << a.body;
    EXPECT_EQ(a.Json(),
              (nlohmann::json{{"result", false}, {"error", {{"code", code}, {"msg", msg}}}}));
  }
};

TEST_F(DownloadTest, SafeboxRangesAcrossBlockBoundaries) {
  // The sizes sit around the 16-byte cipher block and around 1 MiB. Padding adds 1 to 16 bytes:
  // 1048575 is stored as 1048576 bytes, while 1048576 is stored as 1048592. Size 0 is stored
  // empty, without a padding block.
  for (int64_t size : {0, 1, 16, 1048575, 1048576, 1048577, 2097152, 4194320}) {
    const std::string plain = Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size));
    const std::string vpath = PutSafebox("x.bin", plain);
    // -1 stands for a request without a Range header, which must answer 200 with the whole file;
    // the others must answer 206.
    std::vector<int64_t> starts = {-1, 0, 4095, 4096, 5000, 1048576, size - 1};
    for (int64_t start : starts) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " start " << start);
      // Leaves out starts at or past the end, which are errors and belong to SafeboxRangeHeaders.
      // For size 1 just -1 and 0 remain, the latter twice because size - 1 is 0 as well.
      if (start >= size || (start < 0 && start != -1)) continue;
      http::HeaderList h;
      if (start >= 0) h.emplace_back("Range", "bytes=" + std::to_string(start) + "-");
      const Answer a = Get(Q(vpath), h);
      const int64_t from = start < 0 ? 0 : start;
      ASSERT_EQ(a.status, start < 0 ? 200 : 206) << a.body;
      EXPECT_EQ(a.Header("Content-Length"), std::to_string(size - from));
      if (start >= 0) {
        EXPECT_EQ(a.Header("Content-Range"), "bytes " + std::to_string(start) + "-" +
                                                 std::to_string(size - 1) + "/" +
                                                 std::to_string(size));
      }
      // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of binary data, as
      // EXPECT_EQ would.
      EXPECT_TRUE(a.body == plain.substr(static_cast<size_t>(from)));
      // Safebox answers have no space after the semicolon, unlike the plain files in
      // PlainFilesGoThroughTheFileResponder; the exact text is checked in both.
      EXPECT_EQ(a.Header("Content-Disposition"), "attachment;filename=\"x.bin\"");
    }
  }
}

TEST_F(DownloadTest, SafeboxRangeHeaders) {
  const std::string plain = Pattern(1000, 3);
  const std::string vpath = PutSafebox("t.bin", plain);
  struct Case {
    const char* range;
    int64_t start, length;
  };
  // In a file of 1000 bytes, "-100" means the last 100, so it starts at 900. An end of 5000 is cut
  // to 999, and of two ranges just the first is answered.
  for (const Case& c :
       {Case{"bytes=100-199", 100, 100}, Case{"bytes=-100", 900, 100}, Case{"bytes=900-", 900, 100},
        Case{"bytes=0-5000", 0, 1000}, Case{"bytes=0-99, 200-299", 0, 100}}) {
    SCOPED_TRACE(c.range);
    const Answer a = Get(Q(vpath), {{"Range", c.range}});
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.Header("Content-Range"), "bytes " + std::to_string(c.start) + "-" +
                                             std::to_string(c.start + c.length - 1) + "/1000");
    EXPECT_EQ(a.Header("Accept-Ranges"), "bytes");
    EXPECT_TRUE(a.body ==
                plain.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.length)));
  }
  struct Bad {
    const char* range;
    const char* content_range;
  };
  // "bytes=1000-" is well formed but starts one past the last byte, 999, so the reply names the
  // size in Content-Range. The others cannot be read as a range: wrong unit, reversed bounds, or
  // numbers beyond 64 bits. They get no Content-Range.
  for (const Bad& b :
       {Bad{"bytes=1000-", "bytes */1000"}, Bad{"items=0-1", ""}, Bad{"bytes=--5", ""},
        Bad{"Bytes=0-1", ""}, Bad{"bytes=5-1", ""}, Bad{"bytes=99999999999999999999-", ""},
        Bad{"bytes=0-99999999999999999999", ""}}) {
    SCOPED_TRACE(b.range);
    const Answer a = Get(Q(vpath), {{"Range", b.range}});
    ExpectError(a, 400, -40000, "Invalid header 'Range'");
    EXPECT_EQ(a.Header("Content-Range"), b.content_range);
  }
}

TEST_F(DownloadTest, SafeboxPlainSizeAndFailures) {
  const std::string vpath = PutSafebox("v.mp4", Pattern(5000, 1));
  Answer a = Get(Q(vpath, "action=open"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Length"), "5000");
  EXPECT_EQ(a.Header("Content-Disposition"), "inline;filename=\"v.mp4\"");
  EXPECT_EQ(a.Header("Content-Type"), "video/mp4");

  // Damaged: last byte flipped, or not whole blocks.
  const std::string disk = RootDisk("safebox/u1/v.mp4");
  std::string stored = testing::ReadFile(disk);
  // Changing one bit of a cipher block garbles all 16 bytes it decrypts to, so the padding at the
  // end of the file no longer holds and the plain size cannot be told.
  stored.back() = static_cast<char>(stored.back() ^ 0x01);
  testing::WriteFile(disk, stored);
  ExpectError(Get(Q(vpath)), 400, -40000, "Detect decrypted file size failed");
  // 5000 plain bytes are stored as 5008, which is 313 blocks; 4999 leaves a partial block.
  testing::WriteFile(disk, stored.substr(0, 4999));
  ExpectError(Get(Q(vpath)), 400, -40000, "Detect decrypted file size failed");

  // u3 is F's, but its key was never loaded.
  ExpectError(Get(Q(PutSafebox("k.bin", "abc", "u3"))), 400, -40000,
              "Detect decrypted file size failed");
  // u2 is G's.
  ExpectError(Get(Q(PutSafebox("g.bin", "abc", "u2"))), 400, -40003, "Permission denied");
}

TEST_F(DownloadTest, SafeboxFileShorterThanAnnouncedEndsTheBodyEarly) {
  const std::string plain = Pattern(3 << 20, 9);
  const std::string vpath = PutSafebox("cut.bin", plain);
  http::TestRequest r;
  r.method = "GET";
  r.target = "/quorrelapi/v1/file/download?" + Q(vpath);
  http::TestContext t(r);
  RouterDownloadFileAPI(t.ctx());
  ASSERT_EQ(t->body_kind(), http::Context::BodyKind::kStream);
  // The route has already fixed the stream's length from the full file. Cutting it to 1 MiB, a
  // whole number of blocks, makes the data run out during the reads and not at the size check.
  ASSERT_EQ(truncate(RootDisk("safebox/u1/cut.bin").c_str(), 1 << 20), 0);
  std::vector<char> buf(1 << 20);
  size_t n = 0, total = 0;
  bool ok = true;
  while ((ok = t->stream_source()->Read(buf.data(), buf.size(), &n)) && n > 0) total += n;
  // The shortage must surface as a failed Read. True with n at 0 would look like a complete body
  // to the caller, although fewer bytes were delivered than announced.
  EXPECT_FALSE(ok);
  EXPECT_LT(total, plain.size());
}

// The count includes "." and ".." and the descriptor opendir itself uses. These are the same in
// each call, so only the difference between two counts means something, and no other thread may
// open or close files in between.
size_t OpenDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST_F(DownloadTest, ReaderClosesWhenTheAnswerIsDroppedMidBody) {
  const std::string vpath = PutSafebox("big.bin", Pattern(3 << 20, 2));
  const size_t before = OpenDescriptors();
  {
    http::TestRequest r;
    r.method = "GET";
    r.target = "/quorrelapi/v1/file/download?" + Q(vpath);
    http::TestContext t(r);
    RouterDownloadFileAPI(t.ctx());
    std::vector<char> buf(4096);
    size_t n = 0;
    // Reading 4096 of 3 MiB leaves the stream unfinished, so the stored file must still be open:
    // one descriptor more than before. The end of the enclosing block destroys the context and
    // must close it.
    ASSERT_TRUE(t->stream_source()->Read(buf.data(), buf.size(), &n));
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(DownloadTest, ConcurrentRangedSafeboxReadsAreExact) {
  const std::string plain = Pattern(2 << 20, 5);
  const std::string vpath = PutSafebox("c.bin", plain);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      // Seeding with the thread's index gives each thread its own range and the same ranges on
      // every run.
      std::mt19937 rng(static_cast<uint32_t>(i));
      const int64_t start = rng() % plain.size();
      // Keeps end within start and size - 1. Since start is below the size, the divisor is at
      // least 1; with start at the last byte it is 1, so end equals start and one byte is asked
      // for.
      const int64_t end = start + rng() % (plain.size() - static_cast<size_t>(start));
      const Answer a =
          Get(Q(vpath), {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)}});
      if (a.status == 206 &&
          a.body == plain.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1)))
        ++good;
    });
  }
  // The threads hold references to plain, vpath and good, so all must be joined before the count
  // is read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 50);
}

TEST_F(DownloadTest, PlainFilesGoThroughTheFileResponder) {
  const std::string bytes = Pattern(1000, 4);
  const std::string vpath = PutBackup("x.bin", bytes);
  Answer a = Get(Q(vpath));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body == bytes);
  EXPECT_EQ(a.Header("Content-Disposition"), "attachment; filename=\"x.bin\"");

  a = Get(Q(vpath), {{"Range", "bytes=-100"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.Header("Content-Range"), "bytes 900-999/1000");
  EXPECT_TRUE(a.body == bytes.substr(900));

  // Past the end, a plain file answers 416, while a safebox file answers 400 with a JSON error for
  // the same header.
  a = Get(Q(vpath), {{"Range", "bytes=1000-"}});
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(a.Header("Content-Range"), "bytes */1000");

  const std::string video = PutBackup("v.mp4", "0123456789");
  a = Get(Q(video, "action=open"));
  EXPECT_EQ(a.Header("Content-Disposition"), "inline; filename=\"v.mp4\"");
  EXPECT_EQ(a.Header("Content-Type"), "video/mp4");
  EXPECT_EQ(a.body, "0123456789");

  a = Get(Q(PutBackup("q\"x.txt", "q")));
  EXPECT_EQ(a.Header("Content-Disposition"), "attachment; filename=\"q\\\"x.txt\"");
}

TEST_F(DownloadTest, OpenWithBlockSizeCutsTheRange) {
  const std::string vpath = PutBackup("big.mp4", Pattern(5 << 20, 8));
  // The open-ended range is cut to start + block_size - 1, here 0 + 1048576 - 1, before the file
  // responder sees it.
  Answer a = Get(Q(vpath, "action=open&block_size=1048576"), {{"Range", "bytes=0-"}});
  EXPECT_EQ(a.range_seen, "bytes=0-1048575");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.Header("Content-Range"), "bytes 0-1048575/5242880");
  EXPECT_EQ(a.body.size(), 1048576u);

  // The cut range would end beyond the file, so the answer stops at the last byte, 5242879, and
  // holds 880 bytes.
  a = Get(Q(vpath, "action=open&block_size=1048576"), {{"Range", "bytes=5242000-"}});
  EXPECT_EQ(a.Header("Content-Range"), "bytes 5242000-5242879/5242880");

  // Without a Range header, block_size has no effect and the whole file is sent.
  a = Get(Q(vpath, "action=open&block_size=1048576"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), 5242880u);

  // With open and block_size, a start past the end gives the 400 JSON error and not the 416 that a
  // plain request gets.
  a = Get(Q(vpath, "action=open&block_size=1048576"), {{"Range", "bytes=6000000-"}});
  ExpectError(a, 400, -40000, "Invalid header 'Range'");
  EXPECT_EQ(a.Header("Content-Range"), "bytes */5242880");
}

TEST_F(DownloadTest, SessionPathAndExistence) {
  const std::string vpath = PutBackup("x.bin", "abc");
  // An invalid session is reported with HTTP status 200; only the code in the body tells the
  // failure.
  ExpectError(Get("session=nope&path=" + Escape(vpath)), 200, -40001, "Invalid session 'nope'");
  EXPECT_EQ(
      Get("path=" + Escape(vpath), {{"Cookie", std::string("session=") + file::testing::kTokenF}})
          .body,
      "abc");
  ExpectError(Get("session=" + std::string(file::testing::kTokenF)), 400, -40002,
              "Invalid param 'path'");
  ExpectError(Get(Q("\\etc\\passwd")), 400, -40003, "Permission denied");

  std::filesystem::create_directories(RootDisk("backup/b1/folder"));
  // The link points to a file that exists and may be downloaded, yet asking for the link must
  // answer as if nothing were there.
  std::filesystem::create_symlink(RootDisk("backup/b1/x.bin"), RootDisk("backup/b1/link.bin"));
  for (const char* missing : {"backup\\b1\\folder", "backup\\b1\\nothing", "backup\\b1\\link.bin",
                              "safebox\\u1\\nothing"}) {
    SCOPED_TRACE(missing);
    const Answer a = Get(Q(missing));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "file not found");
  }
}

TEST_F(DownloadTest, BackupDownloadsAreRecordedOnlyWithAnAction) {
  std::vector<std::string> recorded;
  const DownloadRecorder record = [&](const model::User& u, const std::string& path,
                                      const std::string& action, const std::string& client) {
    recorded.push_back(u.UserID + "|" + path + "|" + action + "|" + client);
  };
  const std::string vpath = PutBackup("h.jpg", "abc");
  (void)Get(Q(vpath, "action=download&client=android"), {}, record);
  (void)Get(Q(vpath), {}, record);
  (void)Get(Q(PutSafebox("s.jpg", "abc"), "action=download&client=android"), {}, record);
  // Just the first request leaves an entry: the second has no action and the third names a safebox
  // file. The path is recorded in its virtual form.
  EXPECT_EQ(recorded, (std::vector<std::string>{"F|backup\\b1\\h.jpg|download|android"}));
}

// The route runs on the I/O thread: a plain backup file is answered there, whole or ranged;
// whatever reads a database or decrypts leaves for a worker before doing anything.
TEST_F(DownloadTest, OnlyPlainBackupFilesAreServedOnTheIoThread) {
  std::vector<std::string> recorded;
  const DownloadRecorder record = [&](const model::User&, const std::string& path,
                                      const std::string&,
                                      const std::string&) { recorded.push_back(path); };
  const std::string plain = PutBackup("p.bin", Pattern(1000, 3));
  const std::string boxed = PutSafebox("s.bin", "secret");
  struct Case {
    std::string query;
    http::HeaderList headers;
    bool moved;
  };
  const Case cases[] = {
      {Q(plain), {}, false},
      {Q(plain), {{"Range", "bytes=100-199"}}, false},
      // An action is recorded in a database.
      {Q(plain, "action=download&client=android"), {}, true},
      {Q(plain, "action=open&block_size=10"), {{"Range", "bytes=0-"}}, true},
      {Q(boxed), {}, true},
      {Q(boxed), {{"Range", "bytes=0-1"}}, true},
      {Q("\\srv\\x.bin"), {}, true},  // shared folders are checked against a database
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    http::TestRequest r;
    r.method = "GET";
    r.target = "/quorrelapi/v1/file/download?" + k.query;
    r.headers = k.headers;
    http::TestContext t(r);
    // Makes the context report that it runs on the I/O thread, which Get does not do.
    t.ctx().set_on_io_thread(true);
    RouterDownloadFileAPI(t.ctx(), record);
    EXPECT_EQ(t.ctx().MovedToWorker(), k.moved);
    // A request is either answered here or moved untouched. Anything written before the move would
    // clash with the answer the worker gives when it runs the route.
    EXPECT_EQ(t.ctx().Written(), !k.moved);
    if (!k.moved) EXPECT_EQ(t.ctx().body_kind(), http::Context::BodyKind::kFile);
  }
  // The download action among the cases was moved away, so its recorder call must not have
  // happened on this thread.
  EXPECT_TRUE(recorded.empty());
  // On the worker the same requests are answered as before.
  Answer a = Get(Q(plain), {{"Range", "bytes=100-199"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.Header("Content-Range"), "bytes 100-199/1000");
  EXPECT_TRUE(a.body == Pattern(1000, 3).substr(100, 100));
}

TEST(ContentDispositionTest, NamesCannotBreakTheHeader) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Quotes and backslashes are escaped with a backslash, and CR and LF are dropped, so a name
  // cannot end the quoted value or start a new header line. UTF-8 bytes pass unchanged.
  for (const Case& c : {Case{"a.txt", "attachment; filename=\"a.txt\""},
                        Case{"q\"x.txt", "attachment; filename=\"q\\\"x.txt\""},
                        Case{"a\r\nSet-Cookie: x", "attachment; filename=\"aSet-Cookie: x\""},
                        Case{"b\\c", "attachment; filename=\"b\\\\c\""},
                        Case{"名字.txt", "attachment; filename=\"名字.txt\""}}) {
    EXPECT_EQ(ContentDisposition("attachment; filename=", c.name), c.want);
  }
}

}  // namespace
}  // namespace api::file
