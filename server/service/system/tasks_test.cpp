#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "server/http/engine.h"
#include "server/http/routes.h"
#include "server/http/testing.h"
#include "server/service/system/system_testing.h"

namespace service::system {
namespace {

using testing::SystemTest;

struct Answer {
  int status = 0;
  std::string body;
  bool closed = false;  // the server closed the connection after the answer
};

// One request on a fresh connection; the body is sent from another thread, so that an answer
// given before the body is read still arrives.
Answer Request(uint16_t port, const std::string& method, const std::string& path,
               const std::string& body = "", bool check_closed = false) {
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
  std::string head = method + " " + path +
                     " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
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
  size_t need = std::string::npos;
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      std::string lower = buf.substr(0, end);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t cl = lower.find("content-length:");
      need = end + 4 + (cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15)));
      a.status = std::stoi(buf.substr(9, 3));
    }
    if (need != std::string::npos && buf.size() >= need) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
  }
  if (need != std::string::npos && buf.size() >= need) {
    a.body = buf.substr(buf.find("\r\n\r\n") + 4, need - buf.find("\r\n\r\n") - 4);
    pollfd p{fd, POLLIN, 0};
    a.closed = check_closed && ::poll(&p, 1, 5000) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0;
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return a;
}

TaskPtr NewTask(const char* type, int32_t status) {
  auto t = std::make_shared<model::SystemTask>();
  t->TID = NewTID();
  t->Type = type;
  t->Name = type == std::string(kModBackupDirType) ? kModBackupDirName : kUnbindDeviceName;
  t->UserID = "uid1";
  t->Times = 1;
  t->Status = status;
  if (type == std::string(kModBackupDirType)) {
    t->Content = std::make_shared<model::ModifyBackupDirInfo>();
    t->Content->TID = t->TID;
    t->Content->SrcPath = "\\a\\";
    t->Content->DestPath = "\\b\\";
  }
  return t;
}

class GateTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    SystemTaskService();
    http::ApiHandlers handlers;
    handlers.CheckSystemTask = CheckSystemTask;
    engine_ = http::NewApiEngine(handlers);
    server_ = std::make_unique<http::Server>(*engine_, http::Options{});
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  void TearDown() override {
    server_->Shutdown();
    server_.reset();
    SystemTest::TearDown();
  }
  uint16_t port() const { return server_->port(); }

  std::unique_ptr<http::Engine> engine_;
  std::unique_ptr<http::Server> server_;
};

constexpr char kGateMove[] =
    R"({"result":false,"error":{"code":-40120,"msg":"Is modifing backup root dir"}})";
constexpr char kGateUnbind[] =
    R"({"result":false,"error":{"code":-40110,"msg":"Is unbinding device"}})";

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
    ResetForTesting();
    db::testing::Sqlite3(ConfigDB(),
                         "DELETE FROM system_tasks; DELETE FROM modify_backup_dir_infos;");
    if (c.move != 99) {
      ASSERT_TRUE(pushTask(NewTask(kModBackupDirType, c.move)).ok());
    }
    if (c.unbind != 99) {
      ASSERT_TRUE(pushTask(NewTask(kUnbindDeviceType, c.unbind)).ok());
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
    for (const Open& o : never_gated)
      EXPECT_NE(Request(port(), o.method, o.path).status, 400) << o.path;
  }
}

TEST_F(GateTest, GatedPostWithALargeBodyIsAnsweredUnreadAndTheConnectionClosed) {
  ASSERT_TRUE(pushTask(NewTask(kUnbindDeviceType, 1)).ok());
  Answer a = Request(port(), "POST", "/quorrelapi/v1/file/upload", std::string(5 << 20, 'z'), true);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, kGateUnbind);
  EXPECT_TRUE(a.closed);
}

TEST_F(SystemTest, ConcurrentPushesStoreOneTaskAndRefuseTheOthersWithIt) {
  std::vector<TaskPtr> tasks, existing(16);
  std::vector<int> ok(16, 0);
  for (int i = 0; i < 16; ++i) tasks.push_back(NewTask(kModBackupDirType, 0));
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] { ok[i] = pushTask(tasks[i], &existing[i]).ok(); });
  }
  for (auto& t : threads) t.join();
  int winners = 0;
  TaskPtr winner;
  for (int i = 0; i < 16; ++i) {
    if (ok[i]) {
      ++winners;
      winner = tasks[i];
    }
  }
  ASSERT_EQ(winners, 1);
  for (int i = 0; i < 16; ++i) {
    if (!ok[i]) {
      EXPECT_EQ(existing[i], winner);
    }
  }
  EXPECT_EQ(FindTask(kModBackupDirType), winner);
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT tid FROM system_tasks;"), winner->TID + "\n");
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT tid FROM modify_backup_dir_infos;"),
            winner->TID + "\n");
}

TEST_F(SystemTest, AFailedStoreLeavesTheListEmptyAndTheGateOpen) {
  // A row of the same type the list does not know: the unique type refuses the new one.
  db::testing::Sqlite3(ConfigDB(),
                       "INSERT INTO system_tasks(tid,name,type,uid) "
                       "VALUES('old','ModifyBackupRootDir','sys_ch_backup_dir','u');");
  TaskPtr existing;
  EXPECT_FALSE(pushTask(NewTask(kModBackupDirType, 1), &existing).ok());
  EXPECT_EQ(existing, nullptr);
  EXPECT_EQ(FindTask(kModBackupDirType), nullptr);
  EXPECT_FALSE(IsModifyBackupDir());
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT count(*) FROM modify_backup_dir_infos;"),
            "0\n");
}

TEST_F(SystemTest, PopDeletesAMoveWithItsRecordAndIgnoresUnlistedTasks) {
  TaskPtr listed = NewTask(kModBackupDirType, 3);
  ASSERT_TRUE(pushTask(listed).ok());
  TaskPtr unlisted = NewTask(kModBackupDirType, 3);
  unlisted->TID = "other";
  db::testing::Sqlite3(
      ConfigDB(),
      "UPDATE system_tasks SET tid='other'; UPDATE modify_backup_dir_infos SET tid='other';");
  // Not in the list: the rows with its tid stay.
  EXPECT_TRUE(popTask(unlisted).ok());
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT count(*) FROM system_tasks;"), "1\n");
  db::testing::Sqlite3(ConfigDB(), "UPDATE system_tasks SET tid='" + listed->TID +
                                       "'; UPDATE modify_backup_dir_infos SET tid='" + listed->TID +
                                       "';");
  EXPECT_TRUE(popTask(listed).ok());
  EXPECT_EQ(FindTask(kModBackupDirType), nullptr);
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(),
                                 "SELECT count(*) FROM system_tasks; SELECT count(*) FROM "
                                 "modify_backup_dir_infos;"),
            "0\n0\n");
}

TEST_F(SystemTest, StartUpTurnsAStoredMoveIntoInterruptedOrFailed) {
  struct Case {
    bool with_record;
    int status;
    const char* log;
  } cases[] = {{true, kStatusInterrupted, ">>> Read interrupt system modify backup dir task:"},
               {false, kStatusFailed, "Query system modify backup dir task info error:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with_record);
    ResetForTesting();
    db::testing::Sqlite3(ConfigDB(),
                         "DELETE FROM system_tasks; DELETE FROM modify_backup_dir_infos;"
                         "INSERT INTO system_tasks(tid,name,type,uid,times,status,progress) "
                         "VALUES('t1','ModifyBackupRootDir','sys_ch_backup_dir','u',1,1,40);");
    if (c.with_record) {
      db::testing::Sqlite3(ConfigDB(),
                           "INSERT INTO modify_backup_dir_infos(tid,src_path,dest_path,size,length,"
                           "total,count) VALUES('t1','\\a\\','\\b\\',100,40,4,2);");
    }
    db::testing::LogCapture log;
    SystemTaskService();
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
    TaskPtr t = FindTask(kModBackupDirType);
    ASSERT_NE(t, nullptr);
    model::SystemTask s = Snapshot(t);
    EXPECT_EQ(s.Status, c.status);
    EXPECT_EQ(s.TID, "t1");
    EXPECT_EQ(s.Progress, 40);
    EXPECT_EQ(s.Content != nullptr, c.with_record);
    if (s.Content) {
      EXPECT_EQ(s.Content->Length, 40u);
    }
    EXPECT_FALSE(IsModifyBackupDir());
  }
}

TEST_F(SystemTest, StartUpWithAnUnopenableConfigDatabaseLoadsNothing) {
  db::testing::Sqlite3(ConfigDB(),
                       "INSERT INTO system_tasks(tid,name,type,uid,status) "
                       "VALUES('t1','ModifyBackupRootDir','sys_ch_backup_dir','u',1);");
  std::filesystem::path db_path = ConfigDB();
  std::filesystem::rename(db_path, db_path.string() + ".away");
  std::filesystem::create_directory(db_path);  // a folder cannot be opened as a database
  SystemTaskService();
  EXPECT_EQ(FindTask(kModBackupDirType), nullptr);
  std::filesystem::remove(db_path);
}

TEST(NewTIDTest, IsLowerCaseHexMD5AndUnique) {
  std::string a = NewTID(), b = NewTID();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace service::system
