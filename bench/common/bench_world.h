// The in-process server the transfer benchmarks share: settings and log under a scratch folder,
// the work folder, a backup root with both databases' tables, user F signed in with a fixed
// token, and F's safebox on device u1 with a key made through libs/aes.so beside the program.
#ifndef BENCH_COMMON_BENCH_WORLD_H_
#define BENCH_COMMON_BENCH_WORLD_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/utils/utils.h"

namespace bench {

// Ends the benchmark with a message when err is set.
using Checker = void (*)(const model::Error& err, const char* what);

// Builds the world in dir (emptied first) and returns the backup root's disk path.
inline std::string MakeWorld(const std::string& dir, const std::string& log_level,
                             const char* token, Checker check) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string settings = dir + "/settings.json";
  std::ofstream(settings) << R"({"registry_root": ")" << dir
                          << R"(/registry", "dataprotect_root": ")" << dir << R"(/dataprotect"})";
  chmod(settings.c_str(), 0600);
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  // Request debug lines would measure the log, not the transfer.
  logger::Init(false, "[brevane]", log_level, {.Filename = dir + "/brevane.log"});

  conf::SetCacheConf(conf::MakeCacheConf(dir + "/brevane"));
  conf::SetLogConf(conf::MakeLogConf(dir + "/brevane"));
  check(conf::InitCacheDir(), "work folder");
  const std::string root = dir + "/root";
  std::string wire_root;
  check(utils::to_virtual(root, &wire_root), "root");
  conf::SetBackupRoot(wire_root + "\\");
  check(conf::initBackupDBDir(), "backup db");
  check(model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def()),
        "config tables");
  check(model::InitBackupTables(conf::DBPath(conf::kBackupDB)), "backup tables");
  model::User user;
  user.UserID = "F";
  user.LoginClient = "android";
  sessions::Save(token, user, 0);

  std::string bench_dir;
  check(utils::Pwd(&bench_dir), "program folder");
  std::unique_ptr<crypto::AESCrypto> aes;
  check(crypto::NewAESCrypto(fs::path(bench_dir).parent_path().string(), &aes), "load aes.so");
  crypto::SetCrypto(std::move(aes));
  std::string key_text;
  check(crypto::Crypto()->GenKeyWithPsd("bench password", &key_text), "genkey");
  check(crypto::AddClient("u1", key_text), "add client");
  {
    model::SafeboxClient box;
    box.UserID = "F";
    box.UUID = "u1";
    box.Name = "u1";
    db::Database h;
    check(db::OpenSQLite(conf::DBPath(conf::kBackupDB), &h), "open backup db");
    check(db::Create(h.DB(), box), "safebox record");
  }
  fs::create_directories(root + "/safebox/u1");
  return root;
}

}  // namespace bench

#endif  // BENCH_COMMON_BENCH_WORLD_H_
