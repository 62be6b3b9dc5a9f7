/*
 * Brings the server up on a background task and takes it down again. Start launches Work, which
 * runs InitProgram and then Serve, where the task stays for as long as the API runs. InitProgram
 * fills process-wide records in conf that later steps, WriteServerToRegistry among them, read
 * back, so the order of its steps matters. Returned errors and exceptions alike become one
 * model::Error in Work, which hands it to the service host. Stop ends the API through the stopper
 * shared with Serve, then joins the task.
 */
#include "server/main/program.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>

#include "common/files/files.h"
#include "server/api/api.h"
#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/conf/server.h"
#include "server/lib/bios/bios.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/logger/logger.h"
#include "server/main/version.h"
#include "server/model/safebox_keys.h"
#include "server/model/tables.h"
#include "server/service/event/hub.h"
#include "server/service/service.h"
#include "server/service/sync/sync.h"
#include "server/service/system/system.h"
#include "server/service/task/housekeeping.h"
#include "server/utils/stop_signal.h"
#include "server/utils/utils.h"

namespace brevane {
namespace {

constexpr int64_t kLogMaxSize = 10485760;
constexpr int32_t kLogMaxDays = 7;

void LogPanic(const std::string& what) {
  logger::Error("################## PANIC ####################");
  logger::Error("Brevane service panic:", what);
  logger::Error("################## EXIT  ####################");
}

// Logs a fatal step's message, a blank and the error, and hands the error back.
model::Error Fatal(const char* message, model::Error err) {
  logger::Error(message, err);
  return err;
}

void SetupLog(const std::string& workdir) {
  const std::string log_dir = utils::JoinPath(workdir, "log");
  // Failures are left to the log, which loses its lines when it cannot open its file.
  (void)common::files::MakeDirs(log_dir, {.ignore_umask = true});
  logger::LoggerConf conf;
  conf.Filename = utils::JoinPath(log_dir, kLogFileName);
  conf.MaxSize = kLogMaxSize;
  conf.MaxDays = kLogMaxDays;
  conf.Color = false;
  conf.Perm = "0640";  // not world-writable: the log shows what clients do
  logger::Init(false, kLogTag, "d", conf);
}

// Needs the BIOS result for the product, model and serial. WriteServerToRegistry takes the serial
// from the device record set here, so this has to come first.
void SetProcessRecords(const std::string& workdir, const bios::BIOSInfo& info) {
  conf::Build build;
  build.Brand = kBrand;
  build.Product = info.Product;
  build.Model = info.Model;
  build.Version = kVersion;
  build.VerNO = utils::ParseVersion(kVersion);
  build.Time = kBuildDate;
  conf::SetBuild(build);
  conf::SetLogConf(conf::MakeLogConf(workdir));
  conf::SetDevice({info.SN, utils::MacAddress()});
  conf::SetCacheConf(conf::MakeCacheConf(workdir));
}

// The server's life after start-up: the background services, then the API, which returns only
// when it cannot serve.
model::Error Serve(const std::string& workdir, const platform::settings::Settings& settings,
                   api::Stopper* stopper, service::system::SystemTasks* system_tasks) {
  service::Services services;
  // The lambda holds a bare pointer, and the API options below get the same one: background
  // service and API share one SystemTasks, which must outlive both. Work passes Program's own
  // member.
  services.SystemTaskService = [system_tasks] { system_tasks->SystemTaskService(); };
  services.EventService = service::event::EventService;
  services.SyncingService = service::sync::SyncingService;
  services.FileService = service::task::FileService;
  services.CleanUploadTmpFiles = service::task::CleanUploadTmpFiles;
  service::Run(services);
  api::Options options;
  options.listen = settings.listen;
  options.temp_dir = utils::JoinPath(workdir, "tmp");
  const platform::settings::HttpLimits& limits = settings.http;
  options.http.body_timeout = std::chrono::seconds(limits.body_timeout);
  options.http.io_timeout = std::chrono::seconds(limits.io_timeout);
  options.http.body_budget = static_cast<size_t>(limits.body_budget_mib) << 20;
  options.http.sending_per_address = static_cast<unsigned>(limits.sending_per_address);
  options.uploads.spill_per_address = static_cast<unsigned>(limits.spill_per_address);
  // The cast comes before the shift so that the multiplication by 1048576 is done in 64 bits: 4096
  // MiB gives 4294967296 bytes, which a 32-bit int could not hold.
  options.uploads.spill_total_bytes = static_cast<int64_t>(limits.spill_total_mib) << 20;
  options.request_log_enabled = conf::HttpLogEnabled;
  options.load_uploads = true;
  options.system_tasks = system_tasks;
  return api::Run(options, stopper);
}

}  // namespace

std::string VersionBanner(const std::string& name) {
  std::string text;
  // The counts fit a seven-letter name: 18 pluses, a space, "brevane", a space and 17 pluses make
  // 44 characters, the width of the closing row. Another name length leaves the two rows uneven.
  text += std::string(18, '+') + " " + name + " " + std::string(17, '+') + "\n";
  text += std::string("++ Brand:    ") + kBrand + "\n";
  text += std::string("++ Version:  v") + kVersion + "\n";
  text += std::string("++ BuildAt:  ") + kBuildDate + "\n";
  text += std::string(44, '+') + "\n";
  return text;
}

void LogVersion(const std::string& name, bool console) {
  const std::string banner = VersionBanner(name);
  if (console) {
    std::fputs(banner.c_str(), stdout);
    std::fflush(stdout);
  } else {
    logger::Info("\n" + banner);
  }
}

model::Error WriteServerToRegistry() {
  const std::string sn = conf::GetDevice().SN;
  const conf::WakeupServer wakeup = conf::GetServer().WakeupSrv;

  std::map<std::string, std::string> stored;
  model::Error err = utils::ReadRegistrys(
      utils::kProductKey, {utils::kWakeServerHostName, utils::kWakeServerPort, utils::kBiosSn},
      &stored);
  if (err) {
    logger::Error("Read registry error:", err);
  } else {
    // The map's operator[] adds an empty string for a key the read did not fill, so an absent
    // value compares as empty and needs no case of its own.
    const std::string& host = stored[utils::kWakeServerHostName];
    const std::string& port = stored[utils::kWakeServerPort];
    const std::string& old_sn = stored[utils::kBiosSn];
    if (host == wakeup.Host && port == wakeup.Port && old_sn == sn) {
      logger::Info("Registry is exist, host: %v, port: %v, sn: %v", host, port, old_sn);
      return {};
    }
    constexpr char kNeedsUpdate[] = "Registry needs update, old host: %v, port: %v, sn: %v";
    // Nothing stored yet is a first start; other values mean the machine or cloud changed.
    if (host.empty() && port.empty() && old_sn.empty()) {
      logger::Info(kNeedsUpdate, host, port, old_sn);
    } else {
      logger::Error(kNeedsUpdate, host, port, old_sn);
    }
  }

  // Reached after a failed read as well as after a mismatch. Reusing err drops the read error, so
  // the caller learns only whether the write worked.
  err = utils::WriteRegistry(utils::kProductKey, {{utils::kWakeServerHostName, wakeup.Host},
                                                  {utils::kWakeServerPort, wakeup.Port},
                                                  {utils::kBiosSn, sn}});
  if (err) {
    logger::Warn("Write registry error:", err);
    return err;
  }
  logger::Info("Write registry success, host: %s, port: %s, sn: %s", wakeup.Host, wakeup.Port, sn);
  return {};
}

model::Error InitProgram(const std::string& workdir, const platform::settings::Settings& settings) {
  // Comes first because the steps below report their failures through the logger, and a fatal one
  // would otherwise be logged before the log file is set up.
  SetupLog(workdir);
  LogVersion(kProgramWord, false);
  logger::Info("Brevane workdir:", workdir);

  bios::Options bios_options;
  bios_options.smb_product_prefixes = settings.smb_product_prefixes;
  bios::Setup(std::move(bios_options));
  bios::BIOSInfo info;
  if (model::Error err = bios::ReadBIOS(&info); err) return Fatal("Init bios error: ", err);

  std::unique_ptr<crypto::AESCrypto> aes;
  if (model::Error err = crypto::NewAESCrypto("", &aes); err) {
    return Fatal("Init crypto error: ", err);
  }
  crypto::SetCrypto(std::move(aes));

  SetProcessRecords(workdir, info);
  (void)WriteServerToRegistry();

  if (model::Error err = conf::InitCacheDir(); err) return Fatal("Init cache dir error:", err);
  db::SetLogged(false);
  if (model::Error err =
          model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def());
      err) {
    return Fatal("Init database/table error:", err);
  }
  if (model::Error err = conf::InitBackupDir(); err) return Fatal("Init backup dir error:", err);
  if (model::Error err = model::InitBackupTables(conf::DBPath(conf::kBackupDB)); err) {
    return Fatal("Init database/table error:", err);
  }
  // The three backup database steps use the same path and build on each other: the folder exists
  // before the tables are created, the tables before the upgrade, and the safebox clients are
  // loaded last, from the upgraded data.
  if (model::Error err = model::upgradeDBVer1ToVer2(conf::DBPath(conf::kBackupDB)); err) {
    return Fatal("Upgrade database error:", err);
  }
  if (model::Error err = model::InitSafeboxClients(conf::DBPath(conf::kBackupDB)); err) {
    return Fatal("Init safebox clients from db error:", err);
  }
  // The fetched record may name another wake-up server: keep the registry current once more.
  conf::InitServer([](bool) { (void)WriteServerToRegistry(); });
  return {};
}

void Program::Work(servicehost::Service& service) {
  model::Error failure;
  // Work is the body of a thread, where an escaping exception would end the process through
  // std::terminate. Both handlers turn it into a failure instead, so it takes the same way out as
  // a returned error.
  try {
    // A stop does not cut the start-up sequence short here: task_.stopping() is looked at only
    // once InitProgram has returned. Serve is then skipped, failure stays empty and the host gets
    // no fatal report.
    failure = InitProgram(workdir_, settings_);
    if (failure) {
      logger::Error("Init program error:", failure);
    } else if (!task_.stopping()) {
      failure = Serve(workdir_, settings_, &api_, &system_tasks_);
    }
  } catch (const std::exception& e) {
    LogPanic(e.what());
    failure = model::Error::Plain(e.what());
  } catch (...) {
    LogPanic("unknown failure");
    failure = model::Error::Plain("unknown failure");
  }
  // Flushed before ReportFatal, because that ends the host's Run and the process leaves through
  // _exit soon after.
  logger::Flush();
  // A server without its API must not look alive: end the run as a failed start.
  if (failure) service.ReportFatal(failure);
}

model::Error Program::Start(servicehost::Service& service) {
  // The task keeps a reference to service, so the host object must live until Stop has joined the
  // task. The empty error returned below says only that the task was launched; later failures
  // travel through ReportFatal.
  task_.Start([this, &service] { Work(service); });
  return {};
}

model::Error Program::Stop(servicehost::Service&) {
  std::printf("### Stop %s service !\n", kProgramWord);
  std::fflush(stdout);
  // Long handler loops and jobs end at their next entry, so the handlers the API waits for end.
  utils::ServerStop().Stop();
  // A handler or job waiting on a slow cloud would hold the stop for the request's 120 s.
  utils::HttpClient().CancelAll();
  // Must precede the join: the task sits in api::Run, which ends through this stopper, so joining
  // first would wait on a server still serving.
  api_.Stop();
  task_.Stop();
  // After the join, so that the last lines the task logged are written too.
  logger::Flush();
  return {};
}

}  // namespace brevane
