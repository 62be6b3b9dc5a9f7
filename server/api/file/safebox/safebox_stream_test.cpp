#include "server/api/file/safebox/safebox_stream.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "server/api/file/safebox/safebox_test_util.h"

namespace api::file {
namespace {

using testing::kPasswordKeyed;
using testing::kUuidKeyed;
using testing::kUuidNoKey;
using testing::OpenSSLEncrypt;
using testing::Pattern;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

class SafeboxStreamTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return ScratchDir() + "/" + name; }

  // A stored file made by the oracle from a plain pattern of plain_size bytes.
  std::string Store(size_t plain_size, std::string* plain = nullptr) {
    const std::string p = Pattern(plain_size, static_cast<uint32_t>(plain_size));
    const std::string path = Path("stored-" + std::to_string(plain_size));
    WriteFile(path, OpenSSLEncrypt(kPasswordKeyed, p));
    if (plain) *plain = p;
    return path;
  }

  std::unique_ptr<SafeboxFileReader> Open(const std::string& path,
                                          const std::string& uuid = kUuidKeyed) {
    std::unique_ptr<SafeboxFileReader> r;
    EXPECT_TRUE(NewSafeboxFileReader(uuid, path, ReadFile(path).size(), &r).ok());
    return r;
  }

  // Reads from offset to the end in reads of `chunk` bytes, checking that a block is fully
  // delivered before the next one is decrypted.
  std::string ReadFrom(SafeboxFileReader& r, int64_t offset, size_t chunk) {
    EXPECT_TRUE(r.Seek(offset).ok());
    std::string out;
    std::vector<uint8_t> buf(chunk);
    for (;;) {
      const int64_t before = r.Offset();
      const bool drained = r.BufferReadAt() >= r.BufferSize();
      int n = 0;
      model::Error err = r.Read(buf, &n);
      if (r.Offset() != before) EXPECT_TRUE(drained) << "block replaced before it was served";
      if (err.Is(EndOfFile())) {
        EXPECT_EQ(n, 0);
        return out;
      }
      EXPECT_TRUE(err.ok()) << err.msg();
      if (!err.ok()) return out;
      EXPECT_GT(n, 0);
      EXPECT_LE(static_cast<size_t>(n), chunk);
      out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    }
  }
};

TEST_F(SafeboxStreamTest, EncryptFileMatchesOpenSSLAndDecryptsBack) {
  struct Case {
    size_t plain;
    int64_t stored;
  };
  for (const Case c :
       {Case{0, 0}, Case{1, 16}, Case{16, 32}, Case{4096, 4112}, Case{1048575, 1048576},
        Case{1048576, 1048592}, Case{1048577, 1048592}, Case{2097152, 2097168}}) {
    SCOPED_TRACE(c.plain);
    const std::string plain = Pattern(c.plain, 7);
    WriteFile(Path("plain"), plain);
    std::vector<std::pair<int64_t, int64_t>> calls;
    ASSERT_TRUE(
        EncryptFile(nullptr, kUuidKeyed, Path("plain"), Path("enc"), [&](int64_t d, int64_t t) {
          calls.emplace_back(d, t);
        }).ok());
    const std::string stored = ReadFile(Path("enc"));
    EXPECT_EQ(static_cast<int64_t>(stored.size()), c.stored);
    EXPECT_EQ(StoredSize(static_cast<int64_t>(c.plain)), c.stored);
    EXPECT_TRUE(stored == OpenSSLEncrypt(kPasswordKeyed, plain));
    ASSERT_FALSE(calls.empty());
    const int64_t p = static_cast<int64_t>(c.plain);
    EXPECT_EQ(calls.back(), std::make_pair(p, p));

    ASSERT_TRUE(DecryptFile(nullptr, kUuidKeyed, Path("enc"), Path("dec"), nullptr).ok());
    EXPECT_TRUE(ReadFile(Path("dec")) == plain);
  }
}

TEST_F(SafeboxStreamTest, EncryptingAnEmptyFileReportsProgressOnce) {
  WriteFile(Path("empty"), "");
  std::vector<std::pair<int64_t, int64_t>> calls;
  ASSERT_TRUE(
      EncryptFile(nullptr, kUuidKeyed, Path("empty"), Path("empty.enc"), [&](int64_t d, int64_t t) {
        calls.emplace_back(d, t);
      }).ok());
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_EQ(ReadFile(Path("empty.enc")), "");
  ASSERT_TRUE(DecryptFile(nullptr, kUuidKeyed, Path("empty.enc"), Path("empty.dec"), nullptr).ok());
  EXPECT_EQ(ReadFile(Path("empty.dec")), "");
}

TEST_F(SafeboxStreamTest, DecryptFileReadsAFullLastBlockWhole) {
  std::string plain;
  const std::string stored = Store(2097152, &plain);
  std::vector<std::pair<int64_t, int64_t>> calls;
  ASSERT_TRUE(DecryptFile(nullptr, kUuidKeyed, stored, Path("dec"), [&](int64_t d, int64_t t) {
                calls.emplace_back(d, t);
              }).ok());
  // 1048576 stored bytes, then the last 1048592 as one block; no call at the end of the file.
  EXPECT_EQ(calls,
            (std::vector<std::pair<int64_t, int64_t>>{{1048576, 2097168}, {2097168, 2097168}}));
  EXPECT_TRUE(ReadFile(Path("dec")) == plain);
}

TEST_F(SafeboxStreamTest, CancelledJobsLeaveAnEmptyDestinationAndSucceed) {
  WriteFile(Path("plain"), Pattern(10000, 1));
  const std::string stored = Store(10000);
  const std::atomic<bool> cancel{true};
  for (auto job : {&EncryptFile, &DecryptFile}) {
    WriteFile(Path("dst"), "old bytes");
    int calls = 0;
    const std::string src = job == &EncryptFile ? Path("plain") : stored;
    EXPECT_TRUE(
        job(&cancel, kUuidKeyed, src, Path("dst"), [&](int64_t, int64_t) { ++calls; }).ok());
    EXPECT_EQ(ReadFile(Path("dst")), "");
    EXPECT_EQ(calls, 0);
  }
}

// Blocks are written on a thread of their own; progress still comes once per block, in order,
// on the job's thread, and only for bytes already written.
TEST_F(SafeboxStreamTest, ProgressComesOncePerWrittenBlockInOrder) {
  const int64_t size = 3 * kSafeboxBlock + 5;
  const std::string plain = Pattern(static_cast<size_t>(size), 3);
  WriteFile(Path("plain"), plain);
  const std::thread::id job_thread = std::this_thread::get_id();
  std::vector<std::pair<int64_t, int64_t>> calls;
  ASSERT_TRUE(
      EncryptFile(nullptr, kUuidKeyed, Path("plain"), Path("enc"), [&](int64_t d, int64_t t) {
        EXPECT_EQ(std::this_thread::get_id(), job_thread);
        EXPECT_GE(static_cast<int64_t>(ReadFile(Path("enc")).size()), d);
        calls.emplace_back(d, t);
      }).ok());
  const std::vector<std::pair<int64_t, int64_t>> want{{kSafeboxBlock, size},
                                                      {2 * kSafeboxBlock, size},
                                                      {3 * kSafeboxBlock, size},
                                                      {size, size},
                                                      {size, size}};
  EXPECT_EQ(calls, want);
  EXPECT_TRUE(ReadFile(Path("enc")) == OpenSSLEncrypt(kPasswordKeyed, plain));
}

// A job cancelled while blocks are in flight keeps whole blocks: a prefix of the full result.
TEST_F(SafeboxStreamTest, CancelMidJobKeepsAPrefixOfWholeBlocks) {
  const std::string plain = Pattern(static_cast<size_t>(6 * kSafeboxBlock), 4);
  WriteFile(Path("plain"), plain);
  const std::string full = OpenSSLEncrypt(kPasswordKeyed, plain);
  std::atomic<bool> cancel{false};
  int64_t reported = 0;
  ASSERT_TRUE(EncryptFile(&cancel, kUuidKeyed, Path("plain"), Path("enc"), [&](int64_t d, int64_t) {
                reported = d;
                cancel = true;
              }).ok());
  const std::string stored = ReadFile(Path("enc"));
  EXPECT_GE(static_cast<int64_t>(stored.size()), reported);
  EXPECT_GE(static_cast<int64_t>(stored.size()), kSafeboxBlock);
  EXPECT_LT(stored.size(), full.size());
  EXPECT_EQ(static_cast<int64_t>(stored.size()) % kSafeboxBlock, 0);
  EXPECT_TRUE(stored == full.substr(0, stored.size()));
}

// A source that changes while a job reads it: the result is a failure or a whole result in
// the stored layout (of the size found at the start, or of what the file held when it ended),
// never a success with a short plain file or a stored file without its padding, which no
// reader could use.
TEST_F(SafeboxStreamTest, ASourceThatChangesDuringAJobNeverGivesWrongBytes) {
  const int64_t size = 8 * kSafeboxBlock + 5;
  const std::string plain = Pattern(static_cast<size_t>(size), 9);
  const std::string stored_bytes = OpenSSLEncrypt(kPasswordKeyed, plain);
  struct Case {
    const char* what;
    decltype(&EncryptFile) job;
    int64_t cut;  // the size the source is cut to, or 0
    bool grow;    // 1 MiB is appended to the source
  };
  // At the first progress report at most four blocks have been read (two slots, each freed only
  // once its block is ciphered), so a change from the fifth block on is one the job will see.
  const int64_t mid = 5 * kSafeboxBlock + 100;
  for (const Case& c : {Case{"encrypt, cut after a block", &EncryptFile, 5 * kSafeboxBlock, false},
                        Case{"decrypt, cut after a block", &DecryptFile, 5 * kSafeboxBlock, false},
                        Case{"encrypt, cut inside a block", &EncryptFile, mid, false},
                        Case{"decrypt, cut inside a block", &DecryptFile, mid, false},
                        Case{"encrypt, grown", &EncryptFile, 0, true}}) {
    SCOPED_TRACE(c.what);
    const bool encrypt = c.job == &EncryptFile;
    const std::string src = Path("changing");
    WriteFile(src, encrypt ? plain : stored_bytes);
    bool changed = false;
    const model::Error err = c.job(nullptr, kUuidKeyed, src, Path("dst"), [&](int64_t, int64_t) {
      if (changed) return;
      changed = true;
      if (c.cut > 0) {
        ASSERT_EQ(::truncate(src.c_str(), c.cut), 0);
      } else {
        std::FILE* f = std::fopen(src.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        const std::string more = Pattern(static_cast<size_t>(kSafeboxBlock), 10);
        std::fwrite(more.data(), 1, more.size(), f);
        std::fclose(f);
      }
    });
    ASSERT_TRUE(changed);
    if (c.grow) {
      ASSERT_TRUE(err.ok()) << err.msg();
      EXPECT_TRUE(ReadFile(Path("dst")) == stored_bytes);
    } else if (encrypt && c.cut == mid) {
      // Like a plain copy, what the file held: a short last block is the padded end.
      ASSERT_TRUE(err.ok()) << err.msg();
      EXPECT_TRUE(ReadFile(Path("dst")) ==
                  OpenSSLEncrypt(kPasswordKeyed, plain.substr(0, static_cast<size_t>(mid))));
    } else {
      EXPECT_FALSE(err.ok());
    }
  }
}

// A regular file whose size says 0 but which holds bytes (procfs) is encrypted whole.
TEST_F(SafeboxStreamTest, AFileThatTellsNoSizeIsEncryptedWhole) {
  const std::string src = "/proc/self/cmdline";
  const std::string held = ReadFile(src);
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0 || st.st_size != 0 || held.empty())
    GTEST_SKIP() << "no procfs file that tells no size";
  ASSERT_TRUE(EncryptFile(nullptr, kUuidKeyed, src, Path("enc"), nullptr).ok());
  EXPECT_TRUE(ReadFile(Path("enc")) == OpenSSLEncrypt(kPasswordKeyed, held));
}

// A write that fails on the writer's thread ends the job with its error, for both directions.
TEST_F(SafeboxStreamTest, AFailedWriteEndsTheJob) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  WriteFile(Path("plain"), Pattern(static_cast<size_t>(3 * kSafeboxBlock), 5));
  const std::string stored = Store(static_cast<size_t>(3 * kSafeboxBlock));
  for (auto job : {&EncryptFile, &DecryptFile}) {
    const std::string src = job == &EncryptFile ? Path("plain") : stored;
    int calls = 0;
    const model::Error err =
        job(nullptr, kUuidKeyed, src, "/dev/full", [&](int64_t, int64_t) { ++calls; });
    EXPECT_EQ(err.msg(), std::strerror(ENOSPC));
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(SafeboxStreamTest, JobFailures) {
  WriteFile(Path("plain"), Pattern(100, 1));
  for (auto job : {&EncryptFile, &DecryptFile}) {
    // Without a key nothing is opened: an existing destination keeps its bytes.
    WriteFile(Path("dst"), "keep me");
    model::Error err = job(nullptr, kUuidNoKey, Path("plain"), Path("dst"), nullptr);
    EXPECT_EQ(err.msg(), crypto::kSafeboxNotReady);
    EXPECT_EQ(ReadFile(Path("dst")), "keep me");

    err = job(nullptr, kUuidKeyed, Path("missing"), Path("dst"), nullptr);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(ReadFile(Path("dst")), "keep me");
    EXPECT_FALSE(job(nullptr, kUuidKeyed, Path("plain"), Path("no/such/dir"), nullptr).ok());
  }
  // Bytes that are not a stored file: the decryption fails.
  EXPECT_FALSE(DecryptFile(nullptr, kUuidKeyed, Path("plain"), Path("dst"), nullptr).ok());
}

// Only a regular file is a stored file or a job's source: a link is not followed, and a FIFO
// with no writer must not hold a job or a download on its open forever.
TEST_F(SafeboxStreamTest, SourcesThatAreNotRegularFilesAreRefused) {
  std::string plain;
  const std::string stored = Store(5000, &plain);
  WriteFile(Path("plain"), plain);
  const std::string fifo = Path("fifo"), folder = Path("folder");
  const std::string stored_link = Path("stored-link"), plain_link = Path("plain-link");
  for (const std::string& p : {fifo, stored_link, plain_link}) ::unlink(p.c_str());
  ::rmdir(folder.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(stored.c_str(), stored_link.c_str()), 0);
  ASSERT_EQ(::symlink(Path("plain").c_str(), plain_link.c_str()), 0);

  // Runs fn on its own thread; a call still blocked after 30 s is a failure, and a writer is
  // then opened on the FIFO so that the call, and the test, can end.
  const auto bounded = [&](const char* what, const std::function<void()>& fn) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread t([&] {
      fn();
      done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << what << ": blocked on the FIFO";
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    t.join();
  };

  struct Case {
    const char* what;
    decltype(&EncryptFile) job;
    std::string src;
  };
  for (const Case& c :
       {Case{"encrypt a FIFO", &EncryptFile, fifo}, Case{"decrypt a FIFO", &DecryptFile, fifo},
        Case{"encrypt a folder", &EncryptFile, folder},
        Case{"decrypt a folder", &DecryptFile, folder},
        Case{"encrypt a link", &EncryptFile, plain_link},
        Case{"decrypt a link", &DecryptFile, stored_link}}) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("dst"), "keep me");
    model::Error err;
    bounded(c.what, [&] { err = c.job(nullptr, kUuidKeyed, c.src, Path("dst"), nullptr); });
    EXPECT_FALSE(err.ok());
    // Refused before the destination is opened.
    EXPECT_TRUE(ReadFile(Path("dst")) == "keep me");
  }

  for (const std::string& path : {fifo, folder, stored_link}) {
    SCOPED_TRACE(path);
    std::unique_ptr<SafeboxFileReader> r;
    model::Error err;
    bounded(path.c_str(), [&] { err = NewSafeboxFileReader(kUuidKeyed, path, 5008, &r); });
    EXPECT_THAT(err.msg(), ::testing::StartsWith("Open file error("));
    EXPECT_EQ(r, nullptr);
  }
}

TEST_F(SafeboxStreamTest, DetectSizeOfStoredFiles) {
  for (size_t plain :
       {0, 1, 15, 16, 4080, 4095, 4096, 5000, 1048575, 1048576, 1048577, 1048576 + 4096}) {
    SCOPED_TRACE(plain);
    auto r = Open(Store(plain));
    ASSERT_TRUE(r);
    int64_t size = -1;
    ASSERT_TRUE(r->DetectSize(&size).ok());
    EXPECT_EQ(size, static_cast<int64_t>(plain));
  }
}

// The size a reader is made with is the stored size it serves: a file that holds fewer bytes
// (cut, or replaced since its size was taken) has no plain size, not one made up from the
// bytes that are missing.
TEST_F(SafeboxStreamTest, DetectSizeRefusesAFileShorterThanItsSize) {
  const std::string stored = Store(5000);
  for (int64_t more : {int64_t{16}, int64_t{4096}, int64_t{1} << 20}) {
    SCOPED_TRACE(more);
    std::unique_ptr<SafeboxFileReader> r;
    ASSERT_TRUE(NewSafeboxFileReader(kUuidKeyed, stored, 5008 + more, &r).ok());
    int64_t size = -1;
    EXPECT_FALSE(r->DetectSize(&size).ok()) << size;
  }
}

TEST_F(SafeboxStreamTest, SeekAlignsDownAndSkipsTheRest) {
  std::string plain;
  auto r = Open(Store(20000, &plain));
  ASSERT_TRUE(r->Seek(5000).ok());
  EXPECT_EQ(r->Offset(), 4096);
  EXPECT_EQ(r->CorrectSize(), 904);
  std::vector<uint8_t> buf(10);
  int n = 0;
  ASSERT_TRUE(r->Read(buf, &n).ok());
  ASSERT_EQ(n, 10);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), plain.substr(5000, 10));
}

TEST_F(SafeboxStreamTest, ReadsOfAnySizeFromAlignedAndUnalignedOffsets) {
  // From 4096 exactly 1 MiB + 16 stored bytes remain: the final full block path.
  const size_t size = 1048576 + 4096 + 5;
  std::string plain;
  const std::string stored = Store(size, &plain);
  // Reads of 10000 and 65536 bytes are decrypted in 4096-byte pieces, the padded end never alone.
  for (size_t chunk : {size_t{7}, size_t{4096}, size_t{10000}, size_t{65536}, size_t{1048576}}) {
    for (int64_t offset : {0, 4095, 4096, 5000, 1048576, static_cast<int>(size) - 1}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " offset " << offset);
      auto r = Open(stored);
      EXPECT_TRUE(ReadFrom(*r, offset, chunk) == plain.substr(static_cast<size_t>(offset)));
    }
  }
  // Single bytes across a block boundary.
  auto r = Open(stored);
  EXPECT_TRUE(ReadFrom(*r, 1048576 - 3000, 1) == plain.substr(1048576 - 3000));
}

// Blocks read ahead on their own thread give the bytes direct reads give, wherever the
// read-ahead starts and stops; reads past its end go on from the file.
TEST_F(SafeboxStreamTest, ReadAheadGivesTheSameBytesWhereverItStops) {
  // From 2 MiB exactly 1 MiB + 16 stored bytes remain: a final full block.
  const int64_t size = 3 * 1048576;
  std::string plain;
  const std::string stored = Store(static_cast<size_t>(size), &plain);
  const struct {
    int64_t offset, end;
  } cases[] = {{0, size},           {0, 2 * 1048576},      {5000, 2 * 1048576 + 1},
               {1048576 - 3000, 1}, {4096, size + 100000}, {size - 10, size}};
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{4096}, size_t{65536}, size_t{1048576}}) {
      SCOPED_TRACE(::testing::Message()
                   << "offset " << c.offset << " end " << c.end << " chunk " << chunk);
      auto r = Open(stored);
      ASSERT_TRUE(r->Seek(c.offset).ok());
      r->ReadAhead(c.end);
      EXPECT_TRUE(ReadFrom(*r, c.offset, chunk) == plain.substr(static_cast<size_t>(c.offset)));
    }
  }
}

// A stored file cut short under a reader whose blocks are read ahead: the reads end (with the
// end of the file or an error) and a read after that returns at once instead of waiting on a
// read-ahead that has stopped.
TEST_F(SafeboxStreamTest, AFileCutShortEndsReadAheadReads) {
  const int64_t size = 4 * 1048576;
  // The last: the read-ahead's final block is the damaged one.
  const struct {
    int64_t cut, end;
  } cases[] = {{1048576 + 524288, size}, {1048576 + 100, size}, {1048576 + 100, 1048576 + 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cut " << c.cut << " end " << c.end);
    const int64_t cut = c.cut;
    const std::string stored = Store(size);
    auto r = Open(stored);
    ASSERT_TRUE(r->Seek(0).ok());
    r->ReadAhead(c.end);
    ASSERT_EQ(::truncate(stored.c_str(), cut), 0);
    std::vector<uint8_t> buf(1048576);
    int64_t total = 0;
    model::Error err;
    for (int n = 0; err.ok(); total += n) err = r->Read(buf, &n);
    EXPECT_LE(total, cut);
    int n = 0;
    EXPECT_FALSE(r->Read(buf, &n).ok());
    EXPECT_EQ(n, 0);
  }
}

TEST_F(SafeboxStreamTest, ReadingAtOrPastThePlainSizeGivesNothing) {
  const std::string stored = Store(5000);
  for (int64_t offset : {5000, 5001, 8192, 1 << 30}) {
    SCOPED_TRACE(offset);
    auto r = Open(stored);
    EXPECT_EQ(ReadFrom(*r, offset, 100), "");
  }
  auto empty = Open(Store(0));
  int64_t size = -1;
  ASSERT_TRUE(empty->DetectSize(&size).ok());
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ReadFrom(*empty, 0, 100), "");
}

TEST_F(SafeboxStreamTest, DamagedStoredFilesFail) {
  std::string plain;
  const std::string good = ReadFile(Store(5000, &plain));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = good;
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
  for (const Case& c : {Case{"last byte flipped", flipped},
                        Case{"not whole blocks", good.substr(0, good.size() - 3)},
                        Case{"last piece cut off", good.substr(0, 4096)}}) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("damaged"), c.bytes);
    auto r = Open(Path("damaged"));
    int64_t size = 0;
    EXPECT_FALSE(r->DetectSize(&size).ok());
  }
  // A key-less device.
  WriteFile(Path("good"), good);
  auto r = Open(Path("good"), kUuidNoKey);
  int64_t size = 0;
  EXPECT_EQ(r->DetectSize(&size).msg(), crypto::kSafeboxNotReady);
  ASSERT_TRUE(r->Seek(0).ok());
  std::vector<uint8_t> buf(16);
  int n = 0;
  EXPECT_EQ(r->Read(buf, &n).msg(), crypto::kSafeboxNotReady);

  std::unique_ptr<SafeboxFileReader> none;
  EXPECT_THAT(NewSafeboxFileReader(kUuidKeyed, Path("missing"), 16, &none).msg(),
              ::testing::StartsWith("Open file error("));
  EXPECT_EQ(none, nullptr);
}

TEST_F(SafeboxStreamTest, StringLeavesTheBufferOut) {
  auto r = Open(Store(100));
  ASSERT_TRUE(r->Seek(10).ok());
  EXPECT_THAT(r->String(), ::testing::MatchesRegex(
                               R"(\{"TAG":"\[u1\]","UUID":"u1","File":[0-9]+,"Size":112,)"
                               R"("Offset":0,"CorrectSize":10,"BufferSize":0,"BufferReadAt":0\})"));
}

}  // namespace
}  // namespace api::file
