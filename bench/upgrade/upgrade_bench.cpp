// upgradeDBVer1ToVer2 on a version-1 backup database of 1,000 devices and 200,000 indexed files,
// against the same work done by the sqlite3 shell on a copy, in the same run. Goal: at most 1.5
// times the shell's time. Both results are compared, so a fast wrong upgrade does not pass.
//
//   bench_upgrade [devices] [files]    (from a build without sanitizers)
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/conf/conf.h"
#include "server/model/tables.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The version-1 tables, as the upgrade tests know them.
std::string Version1Schema() {
  // The path is a macro set at build time. A file that can't be opened gives an empty schema, and
  // the first INSERT in BuildVersion1 then throws because its table is absent.
  std::ifstream in(BREVANE_V1_SCHEMA);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The upgrade's work as plain SQL: merge per device, rebuild, version, fill.
constexpr char kShellUpgrade[] = R"sql(
BEGIN;
CREATE TEMP TABLE old AS SELECT * FROM tb_backup_clients GROUP BY uuid ORDER BY id, is_delete;
UPDATE tb_clients SET cuid = o.uid,
  client = CASE WHEN o.client <> '' THEN o.client ELSE tb_clients.client END,
  client_name = CASE WHEN o.client_name <> '' THEN o.client_name ELSE tb_clients.client_name END,
  display_name = CASE WHEN o.display_name <> '' THEN o.display_name ELSE tb_clients.display_name END,
  dsp_name_index = o.dsp_name_index, is_delete = o.is_delete
  FROM old AS o WHERE tb_clients.uuid = o.uuid;
INSERT INTO tb_clients (uuid, cuid, client, client_name, display_name, dsp_name_index, is_delete)
  SELECT uuid, uid, client, client_name, display_name, dsp_name_index, is_delete FROM old
  WHERE uuid NOT IN (SELECT uuid FROM tb_clients);
ALTER TABLE tb_backup_clients RENAME TO tb_v1_shell0_backup_clients;
DROP INDEX unique_client_uid_uuid;
CREATE TABLE `tb_backup_clients` (`id` integer primary key autoincrement,`uid` varchar(64) NOT NULL,`uuid` varchar(256) NOT NULL,`dir` varchar(512) NOT NULL DEFAULT '',`name` varchar(256) NOT NULL DEFAULT '',`size` bigint DEFAULT 0,`files` bigint DEFAULT 0,`dirs` bigint DEFAULT 0,`is_delete` integer DEFAULT 0,`create_at` bigint DEFAULT 0,`update_at` bigint DEFAULT 0);
CREATE UNIQUE INDEX `unique_client_uid_uuid` ON `tb_backup_clients`(`uid`,`uuid`);
INSERT INTO tb_backup_clients (id, uid, uuid, dir, name, size, files, dirs, is_delete, create_at, update_at)
  SELECT id, uid, uuid, dir, name, size, files, dirs, is_delete, create_at, update_at
  FROM tb_v1_shell0_backup_clients;
DROP TABLE tb_v1_shell0_backup_clients;
COMMIT;
UPDATE tb_db_configs SET value = '2' WHERE key = 'VERSION';
UPDATE `tb_backup_files` SET `client` = (SELECT `client` FROM `tb_clients` WHERE `tb_clients`.`uuid` = `tb_backup_files`.`uuid`) WHERE `tb_backup_files`.`client` = '' AND uuid IN (SELECT uuid FROM tb_clients);
)sql";

// What both upgrades must agree on.
constexpr char kDigest[] =
    "SELECT count(*), total(length(client)), group_concat(DISTINCT client) FROM tb_backup_files;"
    "SELECT uuid, client, client_name, display_name, dsp_name_index, is_delete FROM tb_clients "
    "ORDER BY uuid;"
    "SELECT * FROM tb_backup_clients ORDER BY id;"
    "SELECT value FROM tb_db_configs WHERE key = 'VERSION';";

// Cycles by device number: 0 is android, 1 is ios, 2 is pc, 3 is android again.
const char* Kind(int i) {
  static const char* kinds[] = {"android", "ios", "pc"};
  return kinds[i % 3];
}

// Fills a new database with the cases the upgrade has to tell apart: devices with and without a
// client row, devices with one or two users, and files with and without a kind. The path must not
// hold these tables already.
void BuildVersion1(const std::string& path, int devices, int files) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(Version1Schema());
  db.exec("INSERT INTO tb_db_configs (key, value) VALUES ('VERSION', '1')");
  // One transaction for all rows, so SQLite does not sync each insert by itself. If an insert
  // throws, the destructor rolls back.
  SQLite::Transaction tx(db);
  // These rows have a display name while the backup rows below have an empty one, so a right merge
  // keeps 'known'.
  SQLite::Statement client(db,
                           "INSERT INTO tb_clients (uuid, cuid, client, display_name) "
                           "VALUES (?, 'u0', ?, 'known')");
  SQLite::Statement backup(
      db,
      "INSERT INTO tb_backup_clients (uid, uuid, client, client_name, "
      "display_name, dir, name, size, files) VALUES (?, ?, ?, ?, '', ?, ?, ?, ?)");
  for (int d = 0; d < devices; ++d) {
    std::string uuid = "dev-" + std::to_string(d);
    if (d % 4 == 0) {  // a quarter of the devices have a client row already
      client.bind(1, uuid);
      client.bind(2, Kind(d));
      client.exec();
      // A statement that has been stepped must be reset before SQLite lets its parameters be bound
      // again.
      client.reset();
    }
    // With 1,000 devices, 334 of them get a second row, 1,334 rows in all. The two rows of a
    // device share their uuid, which the merge into one client row has to deal with.
    for (int u = 0; u < (d % 3 == 0 ? 2 : 1); ++u) {  // every third device has two users
      backup.bind(1, "user-" + std::to_string(u));
      backup.bind(2, uuid);
      backup.bind(3, Kind(d));
      backup.bind(4, "Device " + std::to_string(d));
      backup.bind(5, "backup\\" + uuid);
      backup.bind(6, uuid);
      // The 64-bit factor keeps large device numbers from overflowing int. Sizes differ between
      // devices, so rows that get mixed up show in the digest.
      backup.bind(7, int64_t{1000} * d);
      // Whole files per device, 200000 / 1000 = 200 by default; main() makes sure the divisor is
      // at least 1.
      backup.bind(8, files / devices);
      backup.exec();
      backup.reset();
    }
  }
  SQLite::Statement file(db,
                         "INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type) "
                         "VALUES ('user-0', ?, ?, ?, ?, ?, 'pic')");
  for (int f = 0; f < files; ++f) {
    // Deals the files out in turn, so with the defaults files 7 and 1007 both belong to dev-7.
    std::string uuid = "dev-" + std::to_string(f % devices);
    std::string name = std::to_string(f) + ".jpg";
    file.bind(1, uuid);
    // Here "pc" is set whatever Kind() says of the device. The upgrade fills only empty kinds, so
    // overwriting these would change the digest's total length. With 200,000 files, 180,000 are
    // left to fill.
    file.bind(2, f % 10 == 0 ? "pc" : "");  // a tenth of the files know their kind already
    file.bind(3, "backup\\" + uuid + "\\" + name);
    file.bind(4, "backup\\" + uuid);
    file.bind(5, name);
    file.exec();
    file.reset();
  }
  tx.commit();
}

// Runs a script through the sqlite3 shell and returns what it printed, errors included. The
// upgrade script prints nothing when it succeeds, so main() takes any output from it as a failure.
// The time, when asked for, covers starting the shell, the script and the exit.
std::string Shell(const std::string& db, const std::string& script, double* seconds = nullptr) {
  std::string script_path = db + ".sql";
  // The temporary stream is closed at the end of this statement, so the script is on disk before
  // the shell opens it.
  std::ofstream(script_path) << script;
  // Both paths stand in single quotes, so they must not contain one themselves.
  std::string cmd = "sqlite3 -batch '" + db + "' < '" + script_path + "' 2>&1";
  auto start = Clock::now();
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Waits for the shell to exit, so the time taken below covers its whole run.
    pclose(p);
  }
  if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(script_path);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int devices = argc > 1 ? std::atoi(argv[1]) : 1000;
  int files = argc > 2 ? std::atoi(argv[2]) : 200000;
  // BuildVersion1 divides by the device count, so zero is refused; zero files are allowed. atoi
  // turns text that is no number into 0, which is refused for devices but means an empty file
  // table for files.
  if (devices < 1 || files < 0) {
    std::fprintf(stderr, "usage: %s [devices] [files]\n", argv[0]);
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "bench-upgrade-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so tmp may be taken from tmpl only after
  // this call.
  if (!mkdtemp(tmpl.data())) return 2;
  const fs::path tmp = tmpl;
  fs::create_directories(tmp / "root" / "db");

  // Work, log and backup directories are all pointed into the temporary directory before DBPath is
  // asked for a path.
  conf::SetCacheConf(conf::MakeCacheConf((tmp / "work").string()));
  conf::SetLogConf(conf::MakeLogConf((tmp / "work").string()));
  std::string root = (tmp / "root").string();
  // The backup root is given with backslashes and one at the end: /tmp/b/root becomes
  // \tmp\b\root\.
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  conf::SetBackupRoot(root + "\\");
  if (conf::initBackupDBDir()) return 2;
  const std::string ours = conf::DBPath(conf::kBackupDB);
  const std::string theirs = (tmp / "shell.db").string();
  // Makes sure BuildVersion1 starts from an empty database; an absent file is no error here.
  fs::remove(ours);
  BuildVersion1(ours, devices, files);
  // Copied before either upgrade runs and after BuildVersion1 has closed its connection, so both
  // sides start from the same complete file.
  fs::copy_file(ours, theirs);

  auto start = Clock::now();
  model::Error err = model::upgradeDBVer1ToVer2(conf::DBPath(conf::kBackupDB));
  double ours_s = std::chrono::duration<double>(Clock::now() - start).count();
  double shell_s = 0;
  std::string shell_out = Shell(theirs, kShellUpgrade, &shell_s);

  // The first failure found decides, and the digests are compared only when both upgrades ran
  // without an error. The figures are printed in each case.
  int rc = 0;
  if (err) {
    std::fprintf(stderr, "upgrade failed: %s\n", err.msg().c_str());
    rc = 1;
  } else if (!shell_out.empty()) {
    std::fprintf(stderr, "shell upgrade failed: %s\n", shell_out.c_str());
    rc = 1;
  } else if (Shell(ours, kDigest) != Shell(theirs, kDigest)) {
    std::fprintf(stderr, "the two upgrades disagree\n");
    rc = 1;
  }
  // A shell time of zero gives ratio 0 instead of a division by zero.
  double ratio = shell_s > 0 ? ours_s / shell_s : 0;
  std::printf(
      "devices %d, files %d: upgradeDBVer1ToVer2 %.3fs, sqlite3 shell %.3fs, ratio %.2f "
      "(goal <= 1.50)\n",
      devices, files, ours_s, shell_s, ratio);
  // Speed counts only once the results agree. Exactly 1.5 still passes: 3.0 s against 2.0 s is
  // within the goal.
  if (rc == 0 && ratio > 1.5) rc = 1;
  fs::remove_all(tmp);
  return rc;
}
