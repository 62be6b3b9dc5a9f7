// Answers to readers that take their time: a slow but steady reader gets the whole body however
// long the kernel keeps the socket full, and a reader that stops costs the server no chunks of a
// streamed answer while it waits, yet gets the exact bytes once it reads on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"
#include "server/http/detail/body_writer.h"
#include "server/http/engine.h"

namespace http {
namespace {

using common::testing::TempDir;
using Clock = std::chrono::steady_clock;

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return s;
}

// Hands out a string in chunks of up to 1 MiB, as the safebox reader does; counts its rewinds
// and the times it is told to read ahead (of ahead_cost bytes).
class StringSource : public BodySource {
 public:
  StringSource(const std::string* data, bool rewinds, std::atomic<int>* rewound,
               int64_t ahead_cost = 0, std::atomic<int>* told = nullptr)
      : data_(data), rewinds_(rewinds), rewound_(rewound), ahead_cost_(ahead_cost), told_(told) {}
  int64_t ReadAheadBytes() const override { return ahead_cost_; }
  void ReadAhead() override { ++*told_; }
  bool Read(char* buf, size_t cap, size_t* n) override {
    *n = std::min({cap, size_t{1} << 20, data_->size() - at_});
    data_->copy(buf, *n, at_);
    at_ += *n;
    return true;
  }
  bool Rewind(int64_t offset) override {
    if (!rewinds_ || offset < 0 || static_cast<size_t>(offset) > at_) return false;
    at_ = static_cast<size_t>(offset);
    ++*rewound_;
    return true;
  }

 private:
  const std::string* data_;
  const bool rewinds_;
  std::atomic<int>* rewound_;
  const int64_t ahead_cost_;
  std::atomic<int>* told_;
  size_t at_ = 0;
};

// A client with a small fixed receive buffer that reads the answer at a set pace.
class Reader {
 public:
  explicit Reader(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int buffer = 64 << 10;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Reader() { ::close(fd_); }

  bool Get(const std::string& path) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return connected_ && ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size());
  }
  // Reads until `want` body bytes came, the server closed, or nothing came for 10 s; for the
  // first `slow_for` at most `rate` bytes per second, then as fast as it comes. The body read
  // so far.
  std::string Read(size_t want, double rate = 0,
                   std::chrono::milliseconds slow_for = std::chrono::milliseconds(0)) {
    Take(want, rate, slow_for);
    return body_at_ == std::string::npos ? "" : data_.substr(body_at_);
  }
  // Reads until `want` body bytes came or the server closed, in pieces of random size with
  // random pauses in between, long enough for the server to see a stall; the same for a seed.
  std::string ReadStalling(size_t want, unsigned seed, std::chrono::milliseconds longest_pause) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> piece(1, 2 << 20);
    std::uniform_int_distribution<int> pause(0, static_cast<int>(longest_pause.count()));
    while (BodySize() < want && open_) {
      Take(std::min(want, BodySize() + piece(rng)));
      if (rng() % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
    }
    return body_at_ == std::string::npos ? "" : data_.substr(body_at_);
  }
  // Whether the server ended the connection (an end or a reset came), rather than fell silent.
  bool closed() const { return closed_; }

 private:
  size_t BodySize() const { return body_at_ == std::string::npos ? 0 : data_.size() - body_at_; }
  void Take(size_t want, double rate = 0,
            std::chrono::milliseconds slow_for = std::chrono::milliseconds(0)) {
    const auto start = Clock::now();
    size_t total = 0;
    char buf[16 << 10];
    for (;;) {
      if (body_at_ != std::string::npos && data_.size() - body_at_ >= want) break;
      if (Clock::now() - start < slow_for) {
        const auto due = start + std::chrono::duration<double>(double(total) / rate);
        std::this_thread::sleep_until(due);
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) {
        open_ = false;
        break;
      }
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        open_ = false;
        closed_ = true;
        break;
      }
      total += size_t(n);
      data_.append(buf, size_t(n));
      if (body_at_ == std::string::npos) {
        const size_t end = data_.find("\r\n\r\n");
        if (end != std::string::npos) body_at_ = end + 4;
      }
    }
  }

  int fd_;
  bool connected_ = false;
  bool open_ = true;
  bool closed_ = false;
  std::string data_;
  size_t body_at_ = std::string::npos;
};

class SlowReaderTest : public ::testing::Test {
 protected:
  void Serve(Options o) {
    engine_.GET("/file", [this](Context& c) { c.File(path_); });
    for (int i = 0; i < 2; ++i) {
      const bool rewinds = i == 0;
      engine_.GET(rewinds ? "/stream" : "/fixed", [this, rewinds](Context& c) {
        c.Stream(200, static_cast<int64_t>(content_.size()),
                 std::make_unique<StringSource>(&content_, rewinds, &rewound_[rewinds ? 0 : 1]));
      });
    }
    // Sources whose read-ahead takes 8 MiB, and more than any budget below.
    for (int i = 0; i < 2; ++i) {
      engine_.GET(i == 0 ? "/ahead" : "/ahead-too-large", [this, i](Context& c) {
        c.Stream(200, static_cast<int64_t>(content_.size()),
                 std::make_unique<StringSource>(&content_, true, &rewound_[0],
                                                int64_t{i == 0 ? 8 : 1024} << 20, &told_[i]));
      });
    }
    o.io_threads = 2;
    o.min_workers = 2;
    o.max_workers = 16;
    o.temp_dir = temp_.path();
    server_ = std::make_unique<Server>(engine_, o);
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  void Make(size_t size) {
    content_ = Pattern(size);
    path_ = temp_.path() + "/big.bin";
    std::ofstream(path_, std::ios::binary) << content_;
  }
  // Each reader's body, read at once on threads of their own at `rate` bytes per second.
  static std::vector<std::string> ReadAll(
      std::vector<std::unique_ptr<Reader>>* readers, size_t want, double rate = 0,
      std::chrono::milliseconds slow_for = std::chrono::milliseconds(0)) {
    std::vector<std::string> bodies(readers->size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < readers->size(); ++i)
      threads.emplace_back([&, i] { bodies[i] = (*readers)[i]->Read(want, rate, slow_for); });
    for (auto& t : threads) t.join();
    return bodies;
  }
  std::vector<std::unique_ptr<Reader>> Start(const std::vector<std::string>& paths) {
    std::vector<std::unique_ptr<Reader>> readers;
    for (const std::string& path : paths) {
      readers.push_back(std::make_unique<Reader>(server_->port()));
      EXPECT_TRUE(readers.back()->Get(path));
    }
    return readers;
  }

  TempDir temp_;
  std::string content_;
  std::string path_;
  std::atomic<int> rewound_[2] = {0, 0};  // by /stream, by /fixed
  std::atomic<int> told_[2] = {0, 0};     // by /ahead, by /ahead-too-large
  Engine engine_;
  std::unique_ptr<Server> server_;
};

const std::vector<std::string> kPaths = {"/file", "/stream", "/fixed"};

// The kernel reports a full socket writable only once much of its send buffer drained: at
// 100,000 B/s that takes longer than the time-out, yet bytes leave all the time. After 5 s of
// that the readers take the rest at once.
TEST_F(SlowReaderTest, SteadyReadersGetTheWholeBodyWhateverTheTimeOut) {
  Make(12 << 20);
  Options o;
  o.io_timeout = std::chrono::seconds(2);
  Serve(o);
  auto readers = Start(kPaths);
  const std::vector<std::string> bodies =
      ReadAll(&readers, content_.size(), 1e5, std::chrono::seconds(5));
  for (size_t i = 0; i < kPaths.size(); ++i) {
    SCOPED_TRACE(kPaths[i]);
    EXPECT_EQ(bodies[i].size(), content_.size()) << "bytes received before the server closed";
    EXPECT_TRUE(bodies[i] == content_);
  }
}

// Readers that stop for a while: a streamed answer lets go of its chunks (the source is
// rewound) or, where the source cannot start again, keeps them; either way the body comes
// whole once the reader reads on, also past the answer budget (one chunk: the others go on
// with small ones).
TEST_F(SlowReaderTest, StalledReadersResumeWithTheExactBytes) {
  Make(16 << 20);  // more than the socket buffers hold
  Options o;
  o.io_timeout = std::chrono::seconds(2);  // looked at every 500 ms
  o.answer_budget = 1 << 20;
  Serve(o);
  auto readers = Start({"/stream", "/fixed", "/stream", "/fixed"});
  // Until both streams let go, short of the 2 s that would cut the stalled readers.
  const auto until = Clock::now() + std::chrono::milliseconds(1700);
  while (rewound_[0].load() < 2 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(rewound_[0].load(), 2);
  EXPECT_EQ(rewound_[1].load(), 0);
  const std::vector<std::string> bodies = ReadAll(&readers, content_.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(bodies[i].size(), content_.size());
    EXPECT_TRUE(bodies[i] == content_);
  }
}

// A source reads ahead only on bytes lent from the answer budget: a reader that takes the body
// as it comes gets one where the budget has room for it, and none where it has not.
TEST_F(SlowReaderTest, ReadAheadIsLentFromTheAnswerBudget) {
  Make(16 << 20);
  Options o;
  o.answer_budget = 64 << 20;
  Serve(o);
  auto readers = Start({"/ahead", "/ahead-too-large"});
  const std::vector<std::string> bodies = ReadAll(&readers, content_.size());
  for (const std::string& body : bodies) EXPECT_TRUE(body == content_);
  EXPECT_GE(told_[0].load(), 1);
  EXPECT_EQ(told_[1].load(), 0);
}

// Nothing read at all: the connection ends once no byte left for the time-out, before the
// reader reads on (else the whole body would come), and the server ends it rather than falls
// silent. When each look comes is the sweeper's (SendingDeadlineTest): here only that it cuts.
TEST_F(SlowReaderTest, AStoppedReaderIsCutAfterTheTimeOut) {
  Make(32 << 20);
  Options o;
  o.io_timeout = std::chrono::milliseconds(800);
  Serve(o);
  auto readers = Start(kPaths);
  // Well past the time-out and the looks after it, so a loaded machine's late look still cuts.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  const std::vector<std::string> bodies = ReadAll(&readers, content_.size());
  for (size_t i = 0; i < kPaths.size(); ++i) {
    SCOPED_TRACE(kPaths[i]);
    EXPECT_GT(bodies[i].size(), 0u);
    EXPECT_LT(bodies[i].size(), content_.size());
    EXPECT_TRUE(readers[i]->closed()) << "the server fell silent instead of ending it";
  }
}

// Many readers that read in pieces and pause at random, past the budget: every stall drops
// the chunks and rewinds the source to the last byte the socket took, wherever in a chunk (and
// in a partial send) that falls. Each body must come whole and byte for byte.
TEST_F(SlowReaderTest, ReadersPausingAtRandomGetEveryByte) {
  Make(10 << 20);  // more than the socket buffers hold
  Options o;
  o.io_timeout = std::chrono::seconds(1);  // looked at every 250 ms; pauses stay under 500 ms
  o.answer_budget = 2 << 20;
  Serve(o);
  constexpr int kReaders = 8;
  auto readers = Start(std::vector<std::string>(kReaders, "/stream"));
  std::vector<std::string> bodies(kReaders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&, i] {
      bodies[i] =
          readers[i]->ReadStalling(content_.size(), 1000 + i, std::chrono::milliseconds(500));
    });
  for (auto& t : threads) t.join();
  EXPECT_GT(rewound_[0].load(), 0);
  for (int i = 0; i < kReaders; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(bodies[i].size(), content_.size()) << "bytes received before the server closed";
    const auto diff = std::mismatch(bodies[i].begin(), bodies[i].end(), content_.begin());
    EXPECT_EQ(diff.first, bodies[i].end())
        << "first wrong byte at " << diff.first - bodies[i].begin();
  }
}

// A server socket filled up to the brim, and its client with a small receive buffer.
class FullSocket {
 public:
  FullSocket() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listener_, 1) == 0 &&
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int buffer = 64 << 10;
    ::setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ok_ = ok_ && ::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    server_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ok_ = ok_ && server_ >= 0;
  }
  ~FullSocket() {
    ::close(server_);
    ::close(client_);
    ::close(listener_);
  }
  bool ok() const { return ok_; }
  int server() const { return server_; }
  // Sends until the socket takes no more.
  void Top() {
    const std::string block(64 << 10, 'x');
    while (::send(server_, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
    }
  }
  void Fill() {
    Top();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // what is in flight lands
  }
  // Reads `bytes`, then lets the acknowledgements land.
  void Take(size_t bytes) {
    char buf[16 << 10];
    for (size_t got = 0; got < bytes;) {
      const ssize_t n = ::recv(client_, buf, std::min(sizeof buf, bytes - got), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

 private:
  int listener_ = -1, client_ = -1, server_ = -1;
  bool ok_ = false;
};

constexpr int64_t kMs = 1000 * 1000;

// The time-out's looks come late on a loaded machine: a first look long after the wait began
// cannot tell whether the reader took bytes meanwhile, so it never cuts; the next one cuts only
// a reader that took none since.
TEST(SendingDeadlineTest, ALateFirstLookCutsNoReader) {
  FullSocket s;
  ASSERT_TRUE(s.ok());
  const struct {
    const char* name;
    size_t read;  // bytes the reader takes before each look
    bool cut;     // at the second look
  } cases[] = {{"reading", 256 << 10, false}, {"stopped", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.Fill();
    detail::Deadline deadline;
    deadline.ArmSending(std::chrono::milliseconds(400), s.server());
    s.Take(c.read);
    const int64_t late = detail::NowNanos() + 500 * kMs;
    EXPECT_FALSE(deadline.Expired(s.server(), late));
    s.Take(c.read);
    EXPECT_EQ(deadline.Expired(s.server(), late + 100 * kMs), c.cut);
  }
}

// A kernel short of socket memory (hundreds of stalled readers) wakes a wait for room that then
// sends nothing, over and over. Those waits run on one clock: a reader that takes nothing is cut
// at the time-out all the same (before: never, each wait started the clock afresh and pushed the
// sweeper's look out), and a reader that takes bytes meanwhile is not.
TEST(SendingDeadlineTest, WaitsThatSendNothingKeepOneClock) {
  FullSocket s;
  ASSERT_TRUE(s.ok());
  const struct {
    const char* name;
    size_t read;  // bytes the reader takes between two waits
    bool cut;
  } cases[] = {{"stopped", 0, true}, {"reading", 64 << 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.Fill();
    detail::Deadline deadline;
    const auto limit = std::chrono::milliseconds(300);
    const int64_t limit_ns = std::chrono::nanoseconds(limit).count();
    // On the deadline's own clock, no earlier than the last time it saw the reader take bytes:
    // taken after each call that reads the count, whenever the count moved.
    uint64_t acked = 0;
    int64_t still_since = 0;
    const auto moved = [&] {
      uint64_t now_acked = 0;
      EXPECT_TRUE(detail::BytesAcked(s.server(), &now_acked));
      const bool changed = still_since == 0 || now_acked != acked;
      if (changed) still_since = detail::NowNanos();
      acked = now_acked;
      return changed;
    };
    bool cut = false, looked = false, kept_past_the_time_out = false;
    // A reader that reads is watched for four time-outs; one that stopped until it is cut, with
    // a ceiling for a loaded machine only.
    const auto watch = c.cut ? std::chrono::milliseconds(30000) : 4 * limit;
    const auto start = Clock::now();
    while (!cut && !kept_past_the_time_out && Clock::now() - start < watch) {
      s.Top();  // the writer's send: nothing goes in unless the reader took some
      deadline.ArmSending(limit, s.server());
      if (moved()) looked = false;  // a wait armed afresh: its first look takes the count again
      s.Take(c.read);
      // The sweeper's look, as the wait wakes without room.
      const int64_t now = detail::NowNanos();
      if (deadline.due() != 0 && deadline.due() <= now) {
        cut = deadline.Expired(s.server(), now);
        moved();
        // The first look only takes the count; any later one past the time-out cuts a reader
        // that took nothing, however late it came.
        kept_past_the_time_out = c.cut && !cut && looked && now - still_since >= limit_ns;
        looked = true;
      }
      deadline.Disarm();
    }
    EXPECT_EQ(cut, c.cut);
    EXPECT_FALSE(kept_past_the_time_out) << "a look past the time-out kept a stopped reader";
  }
}

}  // namespace
}  // namespace http
