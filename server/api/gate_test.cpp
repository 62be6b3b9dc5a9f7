// The system-task gate as the API answers it, through the route table on a real socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "server/api/api.h"
#include "server/http/engine.h"
#include "server/http/routes.h"
#include "server/service/system/system_testing.h"

namespace api {
namespace {

using service::system::kModBackupDirType;
using service::system::kUnbindDeviceType;
using service::system::testing::NewTask;
using service::system::testing::SystemTest;

// A status of 0 means that no complete response head arrived.
struct Answer {
  int status = 0;
  std::string body;
  bool closed = false;  // the server closed the connection after the answer
};

// One request on a fresh connection; the body is sent from another thread, so that an answer
// given before the body is read still arrives.
Answer Request(uint16_t port, const std::string& method, const std::string& path,
               const std::string& body = "", bool check_closed = false) {
  // SOCK_CLOEXEC keeps the descriptor out of any program the test process might start meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer a;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  // No Connection header is sent, and HTTP/1.1 then keeps the connection open by default, so a
  // close seen later is the server's own decision.
  std::string head = method + " " + path +
                     " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // send may take just part of the buffer, hence the offset. When the server has closed, send
  // fails and the loop ends; MSG_NOSIGNAL keeps that from killing the process with SIGPIPE.
  std::thread sender([&] {
    size_t off = 0;
    while (off < body.size()) {
      ssize_t n = ::send(fd, body.data() + off, body.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  });
  std::string buf;
  char chunk[4096];
  // Total size of head and body, unknown (npos) until the whole head is in the buffer.
  size_t need = std::string::npos;
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      // Header names are case-insensitive, so the search runs on a lower-case copy; offsets stay
      // the same.
      std::string lower = buf.substr(0, end);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t cl = lower.find("content-length:");
      // 15 is the length of "content-length:", and stoul skips the space after it. With the blank
      // line found at 80 and a length of 60, need is 80 + 4 + 60 = 144. Without the header the
      // body counts as empty.
      need = end + 4 + (cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15)));
      // "HTTP/1.1 " takes nine characters, so the three status digits start at offset 9.
      a.status = std::stoi(buf.substr(9, 3));
    }
    // Stops by length and not at end of stream, which a kept connection would not deliver.
    if (need != std::string::npos && buf.size() >= need) break;
    pollfd p{fd, POLLIN, 0};
    // Five seconds of silence end the wait, so a server that does not answer fails the test
    // instead of hanging it.
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
  }
  if (need != std::string::npos && buf.size() >= need) {
    a.body = buf.substr(buf.find("\r\n\r\n") + 4, need - buf.find("\r\n\r\n") - 4);
    pollfd p{fd, POLLIN, 0};
    // check_closed comes first, so callers that do not ask are spared up to five seconds on a
    // connection that stays open. An orderly end (0) and a reset (negative) both count as closed;
    // a reset is usual when a server closes with input still unread.
    a.closed = check_closed && ::poll(&p, 1, 5000) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0;
  }
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown above comes first because the sender may be blocked in send on a body nobody
  // reads; it makes that send fail. The descriptor is closed after the join, so its number cannot
  // be reused while the thread still sends on it.
  sender.join();
  ::close(fd);
  return a;
}

class GateTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    tasks_->SystemTaskService();
    // Every slot a placeholder, behind the API's own gate on the test's current task list.
    http::ApiHandlers handlers;
    // tasks_ is dereferenced on each request, so the gate follows the list when a test replaces
    // it.
    handlers.CheckSystemTask = [this](http::Context& c) { return SystemTaskGate(c, *tasks_); };
    engine_ = http::NewApiEngine(handlers);
    server_ = std::make_unique<http::Server>(*engine_, http::Options{});
    // Port 0 lets the kernel pick a free port; port() tells which.
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  // The server stops before the base class tears down, because a request still running would use
  // tasks_ in the gate.
  void TearDown() override {
    server_->Shutdown();
    server_.reset();
    SystemTest::TearDown();
  }
  uint16_t port() const { return server_->port(); }

  // Declared before server_, which is built on it, so it is destroyed after the server.
  std::unique_ptr<http::Engine> engine_;
  std::unique_ptr<http::Server> server_;
};

// Answers are compared with these texts byte for byte, including key order and spelling.
constexpr char kGateMove[] =
    R"({"result":false,"error":{"code":-40120,"msg":"Is modifing backup root dir"}})";
constexpr char kGateUnbind[] =
    R"({"result":false,"error":{"code":-40110,"msg":"Is unbinding device"}})";

// Statuses 0 and 1 close the gate; 2, 3, -1 and -2 leave it open. With both kinds at 1 the move's
// answer wins, while a move at -2 does not hide an unbind at 1.
TEST_F(GateTest, GatedRoutesAnswer400WhileAMoveOrUnbindIsQueuedOrRunning) {
  struct Case {
    int move;          // status of a listed move task; 99: none
    int unbind;        // status of a listed unbind task; 99: none
    const char* gate;  // the 400 body, or nullptr when the gate is open
  } cases[] = {
      {99, 99, nullptr},    {0, 99, kGateMove}, {1, 99, kGateMove}, {99, 0, kGateUnbind},
      {99, 1, kGateUnbind}, {1, 1, kGateMove},  {2, 99, nullptr},   {3, 99, nullptr},
      {-1, 99, nullptr},    {-2, 99, nullptr},  {99, -2, nullptr},  {99, 3, nullptr},
      {-2, 1, kGateUnbind},
  };
  const char* gated[] = {
      "/quorrelapi/v1/backup",      "/quorrelapi/v1/safebox",          "/quorrelapi/v1/file",
      "/quorrelapi/v1/file/upload", "/quorrelapi/v1/file/uploadthumb", "/quorrelapi/v1/user/avatar",
      "/quorrelapi/backup",         "/quorrelapi/file/upload"};
  // The method is part of the rule: POST to v1/user/avatar is gated above, GET on the same path is
  // not.
  struct Open {
    const char* method;
    const char* path;
  } never_gated[] = {
      {"POST", "/quorrelapi/v1/user"},         {"POST", "/quorrelapi/v1/sys"},
      {"GET", "/quorrelapi/v1/file/download"}, {"GET", "/quorrelapi/v1/file/thumbnail"},
      {"POST", "/quorrelapi/v1/file/task"},    {"POST", "/quorrelapi/v1/event/pub"},
      {"GET", "/quorrelapi/v1/user/avatar"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "move " << c.move << " unbind " << c.unbind);
    NewTasks();
    // Clears the stored tasks as well, so that no case inherits the tasks of the one before it.
    db::testing::Sqlite3(ConfigDB(),
                         "DELETE FROM system_tasks; DELETE FROM modify_backup_dir_infos;");
    if (c.move != 99) {
      ASSERT_TRUE(tasks_->pushTask(NewTask(kModBackupDirType, c.move)).ok());
    }
    if (c.unbind != 99) {
      ASSERT_TRUE(tasks_->pushTask(NewTask(kUnbindDeviceType, c.unbind)).ok());
    }
    for (const char* path : gated) {
      Answer a = Request(port(), "POST", path, "{}");
      if (c.gate) {
        EXPECT_EQ(a.status, 400) << path;
        EXPECT_EQ(a.body, c.gate) << path;
      } else {
        EXPECT_EQ(a.status, 404) << path;  // the placeholder behind the gate
      }
    }
    // What lies behind these routes may answer in its own way; the test just rules out 400, the
    // gate's status.
    for (const Open& o : never_gated)
      EXPECT_NE(Request(port(), o.method, o.path).status, 400) << o.path;
  }
}

// The body is 5 << 20 = 5,242,880 bytes. On a connection kept open the server would have to read
// past all of it to find the next request, so closing is what lets it answer early.
TEST_F(GateTest, GatedPostWithALargeBodyIsAnsweredUnreadAndTheConnectionClosed) {
  ASSERT_TRUE(tasks_->pushTask(NewTask(kUnbindDeviceType, 1)).ok());
  Answer a = Request(port(), "POST", "/quorrelapi/v1/file/upload", std::string(5 << 20, 'z'), true);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, kGateUnbind);
  EXPECT_TRUE(a.closed);
}

}  // namespace
}  // namespace api
