/*
 * Checks the decrypt command from end to end: a request goes straight into the handler, which
 * answers with the job's record, and the job then runs in the background and reports through
 * events. Each test puts an encrypted file under a safebox folder, sends a request naming a share
 * as the target, and compares the answer, the events and the bytes on disk. An event listener has
 * to be subscribed before the request goes out, or it could miss the first event. Disk checks come
 * after WaitDecryptJobs, because the answer arrives while the job may still be writing.
 */
#include "server/api/file/safebox/decrypt_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "server/api/file/file_testing.h"
#include "server/api/file/safebox/safebox_stream.h"
#include "server/api/file/safebox/safebox_test_util.h"
#include "server/service/event/hub.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kPasswordKeyed;
using testing::OpenSSLEncrypt;
using testing::Pattern;

// The raw texts of the events one user receives.
class Events {
 public:
  // Subscribes under an ID of its own, taken from a counter shared by all instances, so that two
  // listeners in one test (F and G) don't collide and the destructor can unsubscribe by that ID.
  explicit Events(const std::string& uid) {
    static std::atomic<int32_t> next{9100};
    sub_ = std::make_shared<service::event::Subscriber>(next++, uid, "android");
    EXPECT_TRUE(service::event::Subscribe(sub_).ok());
    // Started in the constructor body, when mutex_ and texts_ already exist. They are declared
    // after reader_, so starting the thread in the initializer list would let it use them before
    // they are constructed.
    reader_ = std::thread([this] {
      service::event::EventText text;
      while (sub_->Notify.WaitPop(&text)) {
        std::lock_guard lock(mutex_);
        texts_.push_back(*text);
      }
    });
  }
  // The order matters: the reader sits in WaitPop until the subscription ends, so joining before
  // unsubscribing would wait forever.
  ~Events() {
    service::event::Unsubscribe(sub_->ID);
    reader_.join();
  }

  // Every text so far once one ends a job (state 4 or -1), or after 10 s.
  std::vector<std::string> UntilFinal() {
    // 1000 turns of 10 ms give the 10 s limit. Only the newest text is parsed, so a final event is
    // noticed as long as nothing follows it. On a timeout the caller gets what has arrived,
    // perhaps nothing, and its own assertions must report that.
    for (int i = 0; i < 1000; ++i) {
      {
        // The inner scope frees the mutex before the sleep, so the reader can add texts meanwhile.
        // It also keeps the Texts() call at the end from locking a mutex this thread already
        // holds.
        std::lock_guard lock(mutex_);
        if (!texts_.empty()) {
          const int state = json::parse(texts_.back())["content"]["state"];
          if (state == 4 || state == -1) return texts_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Texts();
  }
  // Returns a copy made under the lock, so the caller can walk it while the reader goes on
  // appending.
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::shared_ptr<service::event::Subscriber> sub_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> texts_;  // guarded by mutex_
};

// Fixture with one empty share, owned by user A, as the decryption target. The requests go out as
// F unless a test passes another token.
class DecryptTest : public file::testing::FileServer {
 protected:
  // The base comes first because tmp_ and the config database are used right after it. The hub
  // must run before a test creates its Events.
  void SetUp() override {
    FileServer::SetUp();
    service::event::DefaultHub().Start();
    share_ = tmp_ / "S";
    fs::create_directories(share_);
    model::ShareDir s;
    s.UserID = "A";
    s.Path = Wire(share_) + "\\";
    s.Name = "S";
    s.Type = "dir";
    Insert(ConfigDB(), s);
  }
  // Jobs still running write below the folders of the fixture, so they are waited for before the
  // base takes those down.
  void TearDown() override {
    WaitDecryptJobs();
    FileServer::TearDown();
  }

  // A stored file of u1 (or uuid) made by openssl; its virtual path.
  std::string PutSafebox(const std::string& name, const std::string& plain,
                         const std::string& uuid = "u1") {
    // The same key encrypts for whichever uuid is given, so whether a job can decrypt the file
    // depends on the key set up for that uuid, not on the file.
    const std::string disk = RootDisk("safebox/" + uuid + "/" + name);
    fs::create_directories(fs::path(disk).parent_path());
    testing::WriteFile(disk, OpenSSLEncrypt(kPasswordKeyed, plain));
    return "safebox\\" + uuid + "\\" + name;
  }

  // POST /file {"method":"decrypt"}; the raw answer.
  static std::string Decrypt(const json& params,
                             const std::string& token = file::testing::kTokenF) {
    http::TestRequest r;
    r.target = "/quorrelapi/v1/file";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json{{"method", "decrypt"}, {"session", token}, {"params", params}}.dump();
    http::TestContext t(r);
    const auto req = model::ParseRequest(t.ctx());
    // Runs only when the request parses; otherwise the body is whatever parsing left there.
    // Refusals are expected with status 200 too, so callers have to tell them apart by the body.
    if (req) DecryptFileAPI(t.ctx(), *req);
    EXPECT_EQ(t->ResponseStatus(), 200);
    return t->ResponseBody();
  }

  std::vector<std::string> Listing(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string share_;
};

TEST_F(DecryptTest, WritesThePlainFileWithOneEventPerBlock) {
  Events f("F"), g("G");
  // Two full blocks of 1048576 bytes and a rest of 5000, so progress is expected at 1048576, at
  // 2097152 and at the whole stored size.
  const std::string plain = Pattern(2 * 1048576 + 5000, 3);
  const std::string v = PutSafebox("s.bin", plain);
  const std::string dir = Wire(share_);

  const std::string body = Decrypt({{"path", v}, {"to_dir", dir}});
  const json answer = json::parse(body);
  // The pid differs from run to run, so its shape is checked here and its value is then put into
  // the expected record.
  const std::string pid = answer["data"]["pid"];
  EXPECT_TRUE(std::regex_match(pid, std::regex("^dec\\.[0-9A-Za-z]{12}$"))) << pid;
  const std::string to_path = dir + "\\s.bin";
  // The record's keys in ascending byte order.
  const json data = {{"errmsg", ""}, {"length", 0}, {"path", v},     {"pid", pid},
                     {"size", 0},    {"state", 0},  {"to_dir", dir}, {"to_path", to_path}};
  // Compared as raw text because parsing would lose the key order. The outer object is written by
  // hand: dump() would sort "data" before "result".
  EXPECT_EQ(body, R"({"result":true,"data":)" + data.dump() + "}");

  const auto texts = f.UntilFinal();
  WaitDecryptJobs();
  const int64_t stored = StoredSize(static_cast<int64_t>(plain.size()));
  std::vector<std::pair<int, int64_t>> seen;
  for (const auto& t : texts) {
    const json e = json::parse(t);
    EXPECT_EQ(e["channel"], "file");
    EXPECT_EQ(e["action"], "decrypt");
    EXPECT_EQ(e["uid"], "F");
    // Events count in bytes of the stored, encrypted file, not of the plain one. The answer above
    // still had size 0.
    EXPECT_EQ(e["content"]["size"], stored);
    EXPECT_EQ(e["content"]["to_path"], to_path);
    seen.emplace_back(e["content"]["state"], e["content"]["length"]);
  }
  // One per block, but for those a newer one took the place of while the reader was behind:
  // the first and the end always come.
  const std::vector<std::pair<int, int64_t>> want = {
      {1, 1048576}, {1, 2 * 1048576}, {1, stored}, {4, stored}};
  // Three is the least possible: the first block, the last block and the end, with only the
  // 2097152 event replaced. It is an ASSERT because seen.end() - 2 below needs at least two
  // elements.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), want.front());
  EXPECT_EQ(std::vector(seen.end() - 2, seen.end()), std::vector(want.end() - 2, want.end()));
  for (const auto& s : seen) EXPECT_NE(std::find(want.begin(), want.end(), s), want.end());
  // Content keys in ascending byte order, in the frame itself.
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find(R"("content":{"errmsg":"","length":)"), std::string::npos)
      << texts.back();
  EXPECT_EQ(testing::ReadFile(share_ + "/s.bin"), plain);
  EXPECT_EQ(Listing(share_), std::vector<std::string>{"s.bin"});  // no temporary file left
  // G was subscribed throughout, so an empty list shows that the events went to the requesting
  // user and not to others.
  EXPECT_TRUE(g.Texts().empty());
}

TEST_F(DecryptTest, ExistingTargets) {
  const std::string plain = Pattern(7000, 4);
  const std::string v = PutSafebox("t.bin", plain);
  const std::string dir = Wire(share_);

  // A regular file is replaced.
  testing::WriteFile(share_ + "/t.bin", std::string(20000, 'o'));
  // The old file has 20000 bytes and the new one 7000, so writing over it without cutting it would
  // leave an old tail and fail the comparison below.
  json answer = json::parse(Decrypt({{"path", v}, {"to_dir", dir}}));
  EXPECT_EQ(answer["data"]["to_path"], dir + "\\t.bin");
  WaitDecryptJobs();
  EXPECT_EQ(testing::ReadFile(share_ + "/t.bin"), plain);

  // A folder of that name stays, with what it holds; the copy takes a free name.
  fs::remove(share_ + "/t.bin");
  fs::create_directories(share_ + "/t.bin");
  testing::WriteFile(share_ + "/t.bin/inner", "keep");
  answer = json::parse(Decrypt({{"path", v}, {"to_dir", dir}}));
  // The number goes before the extension: t.bin becomes t_1.bin.
  EXPECT_EQ(answer["data"]["to_path"], dir + "\\t_1.bin");
  WaitDecryptJobs();
  EXPECT_EQ(testing::ReadFile(share_ + "/t.bin/inner"), "keep");
  EXPECT_EQ(testing::ReadFile(share_ + "/t_1.bin"), plain);

  // A link of that name is left alone too.
  fs::remove_all(share_ + "/t.bin");
  fs::remove(share_ + "/t_1.bin");
  testing::WriteFile(tmp_ / "outside", "outside");
  fs::create_symlink(tmp_ / "outside", share_ + "/t.bin");
  answer = json::parse(Decrypt({{"path", v}, {"to_dir", dir}}));
  EXPECT_EQ(answer["data"]["to_path"], dir + "\\t_1.bin");
  WaitDecryptJobs();
  // Writing through the link would change the file it points to, so the target's content is
  // checked as well as the link itself.
  EXPECT_EQ(testing::ReadFile(tmp_ / "outside"), "outside");
  EXPECT_TRUE(fs::is_symlink(share_ + "/t.bin"));

  // The source's own folder as to_dir (the PC's program may name it): never written over.
  const std::string box = RootDisk("safebox/u1");
  answer = json::parse(Decrypt({{"path", v}, {"to_dir", Wire(box)}}, file::testing::kTokenA));
  EXPECT_EQ(answer["data"]["to_path"], Wire(box) + "\\t_1.bin");
  WaitDecryptJobs();
  // The stored t.bin is a regular file and would be replaced under the first rule above, but here
  // it is also the source, so the plain copy goes to t_1.bin and the encrypted bytes must be
  // unchanged.
  EXPECT_EQ(testing::ReadFile(box + "/t.bin"), OpenSSLEncrypt(kPasswordKeyed, plain));
  EXPECT_EQ(testing::ReadFile(box + "/t_1.bin"), plain);
}

TEST_F(DecryptTest, AFailedDecryptionKeepsTheExistingFile) {
  Events f("F");
  const std::string v = PutSafebox("bad.bin", Pattern(3 * 1048576, 5));
  const std::string disk = RootDisk("safebox/u1/bad.bin");
  std::string stored = testing::ReadFile(disk);
  // The damage shows only at the very end, after nearly 3 MiB have been decrypted. The old file
  // can survive this only if the result takes its name after the whole input has passed.
  stored.back() ^= 0x5a;  // the padding of the last block no longer checks
  testing::WriteFile(disk, stored);
  testing::WriteFile(share_ + "/bad.bin", "old");

  Decrypt({{"path", v}, {"to_dir", Wire(share_)}});
  const auto texts = f.UntilFinal();
  WaitDecryptJobs();
  ASSERT_FALSE(texts.empty());
  const json last = json::parse(texts.back());
  EXPECT_EQ(last["content"]["state"], -1);
  EXPECT_NE(last["content"]["errmsg"], "");
  EXPECT_EQ(testing::ReadFile(share_ + "/bad.bin"), "old");
  // The single name also shows that the partly written output was removed.
  EXPECT_EQ(Listing(share_), std::vector<std::string>{"bad.bin"});
}

// These requests pass the checks of the handler and are answered with state 0; the failure comes
// from the job, as a single event with state -1 and no progress before it.
TEST_F(DecryptTest, JobFailuresEndWithOneEvent) {
  struct Case {
    const char* what;
    std::string path;
    std::string to_dir;
    std::string errmsg;  // "" when any text will do
  };
  const std::string v = PutSafebox("f.bin", Pattern(100, 6));
  PutSafebox("k.bin", Pattern(100, 6), "u3");  // u3 has a safebox but no key
  // A FIFO with no writer in the stored file's place: the job must end, not wait for a writer.
  ASSERT_EQ(::mkfifo(RootDisk("safebox/u1/fifo.bin").c_str(), 0600), 0);
  const Case cases[] = {
      {"missing to_dir", v, Wire(share_) + "\\none", ""},
      {"key-less uuid", "safebox\\u3\\k.bin", Wire(share_), "UUID safebox not ready"},
      {"missing source", "safebox\\u1\\none.bin", Wire(share_), ""},
      {"a FIFO as the source", "safebox\\u1\\fifo.bin", Wire(share_), ""},
  };
  for (const Case& c : cases) {
    // A new listener for each case, so the count of one below holds no events of the case before.
    Events f("F");
    const json answer = json::parse(Decrypt({{"path", c.path}, {"to_dir", c.to_dir}}));
    EXPECT_EQ(answer["data"]["state"], 0) << c.what;
    const auto texts = f.UntilFinal();
    WaitDecryptJobs();
    ASSERT_EQ(texts.size(), 1u) << c.what;
    const json e = json::parse(texts[0]);
    EXPECT_EQ(e["content"]["state"], -1) << c.what;
    if (!c.errmsg.empty()) EXPECT_EQ(e["content"]["errmsg"], c.errmsg) << c.what;
    EXPECT_NE(e["content"]["errmsg"], "") << c.what;
  }
  // Also shows that the missing folder "none", which would lie inside the share, was not created
  // for the job.
  EXPECT_TRUE(Listing(share_).empty());
}

TEST_F(DecryptTest, RefusedRequestsStartNothing) {
  Events f("F");
  const std::string v = PutSafebox("r.bin", Pattern(100, 7));
  // The file of u2 really exists, so its refusal below comes from the access rule and not from a
  // missing source.
  PutSafebox("g.bin", Pattern(100, 7), "u2");
  const std::string dir = Wire(share_);
  const auto error = [](int code, const std::string& msg) {
    // ordered_json keeps "result" before "error" as written; plain json would sort them the other
    // way and the raw comparison would fail.
    return nlohmann::ordered_json{{"result", false}, {"error", {{"code", code}, {"msg", msg}}}}
        .dump();
  };
  struct Case {
    json params;
    std::string token;
    std::string want;
  };
  const Case cases[] = {
      {{{"to_dir", dir}}, file::testing::kTokenF, error(-40002, "Invalid param 'path'")},
      {{{"path", v}}, file::testing::kTokenF, error(-40002, "Invalid param 'to_dir'")},
      {{{"path", v}, {"to_dir", ""}},
       file::testing::kTokenF,
       error(-40002, "Invalid param 'to_dir'")},
      {{{"path", 5}, {"to_dir", dir}},
       file::testing::kTokenF,
       error(-40002, "Invalid param 'path'")},
      // The area is checked before any access rule, even for a path nobody may read.
      {{{"path", "backup\\u2\\a.bin"}, {"to_dir", "relative"}},
       file::testing::kTokenF,
       error(-40000, "Only decrypt safebox file")},
      {{{"path", dir + "\\a.bin"}, {"to_dir", dir}},
       file::testing::kTokenF,
       error(-40000, "Only decrypt safebox file")},
      {{{"path", "safebox\\u2\\g.bin"}, {"to_dir", dir}},
       file::testing::kTokenF,
       error(-40003, "Permission denied")},
      {{{"path", v}, {"to_dir", Wire(tmp_ / "elsewhere")}},
       file::testing::kTokenF,
       error(-40003, "Permission denied")},
      {{{"path", v}, {"to_dir", Wire(RootDisk("backup"))}},
       file::testing::kTokenF,
       error(-40003, "Permission denied")},
      {{{"path", v}, {"to_dir", "backup\\u1"}},
       file::testing::kTokenF,
       error(-40003, "Permission denied")},
      {{{"path", v}, {"to_dir", "C:\\x"}},
       file::testing::kTokenA,
       error(-40003, "Permission denied")},
      {{{"path", v}, {"to_dir", dir}}, "nobody", error(-40001, "Invalid session 'nobody'")},
  };
  for (const Case& c : cases) EXPECT_EQ(Decrypt(c.params, c.token), c.want) << c.params.dump();
  WaitDecryptJobs();
  // Nothing should arrive, so there is no event to wait for. Any job started by mistake is waited
  // out first, and the pause gives its events time to reach the reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(f.Texts().empty());
  EXPECT_TRUE(Listing(share_).empty());
}

// The answer repeats to_dir exactly as it was sent, while to_path is built in backslash form with
// a single separator, although the request ended in a slash.
TEST_F(DecryptTest, ToDirInEitherSlashForm) {
  const std::string plain = Pattern(5000, 8);
  const std::string v = PutSafebox("p.bin", plain);
  const json answer = json::parse(Decrypt({{"path", v}, {"to_dir", share_ + "/"}}));
  EXPECT_EQ(answer["data"]["to_dir"], share_ + "/");
  EXPECT_EQ(answer["data"]["to_path"], Wire(share_) + "\\p.bin");
  WaitDecryptJobs();
  EXPECT_EQ(testing::ReadFile(share_ + "/p.bin"), plain);
}

}  // namespace
}  // namespace api::file
