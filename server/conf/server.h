// The cloud server record: where the maker's cloud API and wake-up server lie and which
// application signs requests. It holds the default from the settings until the one background
// fetch from the cloud succeeds, then the cloud's record for the life of the process.
//
// The application ids and keys and the signature format come from the settings file only: they
// are never compiled in, logged, or written by String.
#ifndef SERVER_CONF_SERVER_H_
#define SERVER_CONF_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/settings/settings.h"
#include "server/base/error.h"
#include "server/utils/utils.h"

namespace conf {

inline constexpr char kCloudAPIBase[] = "/quorrelserver/api/";
inline constexpr char kDefaultWakeupPort[] = "5301";

struct APIServer {
  std::string Auth;  // "auth": the URL scheme
  std::string Host;  // "host"
  std::string Port;  // "port"
  std::string API;   // "api": the base path, ending in "/"

  // scheme "://" host ":" port base "v1" (or "v2"); an endpoint adds "/" and its path.
  std::string Api() const;
  std::string ApiV2() const;
};

struct WakeupServer {
  std::string Host;  // "host"
  std::string Port;  // "port"
};

struct Server {
  bool IsStaging = false;  // "is_staging"
  std::string AppID;       // never written
  std::string AppKey;      // never written, never sent
  std::string SignFormat;  // the settings' signature format; never written
  std::string Channel;     // "channel"
  APIServer APISrv;        // "api"
  WakeupServer WakeupSrv;  // "wakeup"

  std::string Api() const { return APISrv.Api(); }
  std::string ApiV2() const { return APISrv.ApiV2(); }

  // appid, a fresh 6-character nonce, and sign: the lower-case hex SHA-256 of the signature
  // format filled with the nonce, the application id and the application key, in that order.
  utils::Values SignParams() const;

  nlohmann::ordered_json ToJSON() const;  // without the application id and key
  std::string String() const;             // JSON text, "{}" when it cannot be written
};

// The signature format: exactly three "%s" (nonce, application id, application key) and no other
// "%". Fills it; false when the format is not of that form.
bool FillSignFormat(const std::string& format, const std::string& nonce, const std::string& appid,
                    const std::string& appkey, std::string* out);

// What one fetch of the record gives: success (delay 0), or the error and how long to wait.
struct FetchResult {
  std::chrono::seconds delay{0};
  model::Error error;
};

// The record with its fetch. Readers take copies; the fetch stores under the conf lock and sets
// the ready flag after the record is stored, so a reader that sees the flag sees the record.
class ServerRecord {
 public:
  using HttpGetFunc = std::function<model::Error(
      const std::string& url, const std::optional<utils::Values>& values, utils::HttpResponse*)>;
  using SleepFunc = std::function<void(std::chrono::seconds)>;

  // http_get defaults to utils::HttpGet; sleep to a wait that ends early when the record is
  // destroyed.
  explicit ServerRecord(HttpGetFunc http_get = nullptr, SleepFunc sleep = nullptr);
  ~ServerRecord();  // stops the fetch task and waits for it
  ServerRecord(const ServerRecord&) = delete;
  ServerRecord& operator=(const ServerRecord&) = delete;

  // Takes the cloud's settings and sets the default record from them: release application,
  // channel "release", the settings' scheme, host and port, base "/quorrelserver/api/", wake-up
  // server on the same host at port "5301". Fails, naming the key, when the signature format
  // is neither empty (no cloud configured) nor of the form above.
  model::Error Configure(const platform::settings::Cloud& cloud);

  Server Get() const;
  bool Prepared() const { return ready_.load(std::memory_order_acquire); }

  // One fetch (GET v2 "device/server" with the signature and sn).
  FetchResult FetchOnce();

  // Starts the background task that repeats FetchOnce until it succeeds, then sets the ready flag
  // and calls callback(true). Only the first call starts anything.
  void Start(std::function<void(bool)> callback);

 private:
  void Run(std::function<void(bool)> callback);
  void Wait(std::chrono::seconds delay);
  void Store(Server record);

  HttpGetFunc http_get_;
  SleepFunc sleep_;
  Server record_;                    // guarded by conf::Mutex()
  platform::settings::Cloud cloud_;  // guarded by conf::Mutex()
  std::atomic<bool> ready_{false};

  std::mutex task_mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by task_mutex_
  std::thread task_;   // guarded by task_mutex_
};

// --- The process's record ---
ServerRecord& CloudServer();

// Sets the default record from the settings; call at start-up before anything reads the record.
model::Error SetCloudSettings(const platform::settings::Cloud& cloud);
// A copy of the current record.
Server GetServer();
// True once the first fetch has succeeded; never cleared.
bool SrvPrepared();
// One fetch of the process's record.
FetchResult getVarnekSrvAddr();
// Starts the background fetch; the callback (may be empty) runs once with true after it succeeds.
void InitServer(std::function<void(bool)> callback);

}  // namespace conf

#endif  // SERVER_CONF_SERVER_H_
