/*
 * Keeps the record that says how to reach the cloud and sign requests to it, and replaces it with
 * the one the cloud returns. Configure fills a first record from the settings and must come before
 * Start, whose thread repeats FetchOnce, waiting the delay it returns, until one succeeds. Mutex()
 * guards the record and the settings, task_mutex_ the thread and its stop flag, and the HTTP
 * request runs with neither held. The free functions at the end share one ServerRecord.
 */
#include "server/conf/server.h"

#include <utility>

#include "server/base/codes.h"
#include "server/base/json_fields.h"
#include "server/base/json_text.h"
#include "server/conf/conf.h"
#include "server/lib/logger/logger.h"

namespace conf {

namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr int kNonceLength = 6;
constexpr char kBeta[] = "beta";

// A nested record of the reply; a missing or null one reads as empty.
const json& Part(const json& data, const char* key) {
  // Static because the function returns a reference, which must outlive the call.
  static const json kEmpty = json::object();
  const auto it = data.find(key);
  return it == data.end() || it->is_null() ? kEmpty : *it;
}

// Every key of the cloud's record; a field the reply lacks stays empty or false.
model::Error ReadRecord(const json& data, Server* out) {
  if (!data.is_object()) return model::Error::Plain("server record is not an object");
  const json& api = Part(data, "api");
  const json& wakeup = Part(data, "wakeup");
  if (!api.is_object()) return model::Error::Plain("server record: 'api' is not an object");
  if (!wakeup.is_object()) return model::Error::Plain("server record: 'wakeup' is not an object");
  Server s;
  // The list is built before the loop starts, so all fields are read and the first error in this
  // order is returned. They go into a local record, which leaves *out untouched on failure.
  for (model::Error e :
       {model::ReadField(data, "is_staging", &s.IsStaging),
        model::ReadField(data, "channel", &s.Channel),
        model::ReadField(api, "auth", &s.APISrv.Auth),
        model::ReadField(api, "host", &s.APISrv.Host),
        model::ReadField(api, "port", &s.APISrv.Port), model::ReadField(api, "api", &s.APISrv.API),
        model::ReadField(wakeup, "host", &s.WakeupSrv.Host),
        model::ReadField(wakeup, "port", &s.WakeupSrv.Port)}) {
    if (e) return e;
  }
  *out = std::move(s);
  return {};
}

// The reply {"result", "data", "error"}: the record on success; otherwise whether the cloud
// refused (its message) or the reply could not be read.
struct Reply {
  // At most one of the two errors is set, and the record counts only when neither is.
  model::Error unreadable;
  model::Error refused;
  Server record;
};

Reply ReadReply(const std::string& body) {
  Reply r;
  // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    r.unreadable = model::Error::Plain("server record reply is not a JSON object");
    return r;
  }
  // Starts as false, so a reply without "result" is taken as a refusal.
  bool result = false;
  if (model::Error e = model::ReadField(doc, "result", &result)) {
    r.unreadable = e;
    return r;
  }
  if (!result) {
    std::string msg;
    const auto it = doc.find("error");
    if (it != doc.end() && it->is_object()) {
      if (model::Error e = model::ReadField(*it, "msg", &msg)) {
        r.unreadable = e;
        return r;
      }
    }
    r.refused = model::Error::Plain(msg.empty() ? "server record refused without a message" : msg);
    return r;
  }
  // A success without a record would leave the server without a cloud host for good.
  const auto data = doc.find("data");
  if (data == doc.end() || data->is_null()) {
    r.unreadable = model::Error::Plain("server record reply has no data");
    return r;
  }
  r.unreadable = ReadRecord(*data, &r.record);
  return r;
}

}  // namespace

std::string APIServer::Api() const { return Auth + "://" + Host + ":" + Port + API + "v1"; }
std::string APIServer::ApiV2() const { return Auth + "://" + Host + ":" + Port + API + "v2"; }

// Puts nonce, appid and appkey, in that order, in place of three %s. With values n, i and k,
// "a%sb%s%s" gives "anbik". Fewer or more placeholders, a "%%" or a lone "%" at the end return
// false and leave *out alone.
bool FillSignFormat(const std::string& format, const std::string& nonce, const std::string& appid,
                    const std::string& appkey, std::string* out) {
  const std::string* values[] = {&nonce, &appid, &appkey};
  std::string text;
  size_t filled = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      text += format[i];
      continue;
    }
    // The length is tested before the next character is read, and the count before values[] is
    // indexed, so neither runs past its end.
    if (i + 1 >= format.size() || format[i + 1] != 's' || filled == 3) return false;
    text += *values[filled++];
    // Steps onto the "s", and the loop then moves past it. Inserted values are not scanned, so a
    // "%" inside a key is copied as it is.
    ++i;
  }
  if (filled != 3) return false;
  *out = std::move(text);
  return true;
}

utils::Values Server::SignParams() const {
  // Drawn once per call, because the nonce sent must be the same one that went into the signed
  // text. The app key itself is not a parameter; it enters only through the hash.
  const std::string nonce = utils::RandomString(kNonceLength);
  std::string text;
  // Configure refuses a bad format, so this only fails for a record made by hand.
  if (!FillSignFormat(SignFormat, nonce, AppID, AppKey, &text)) text.clear();
  return {{"appid", {AppID}}, {"nonce", {nonce}}, {"sign", {utils::Sha256(text)}}};
}

// Leaves out the app id, the key and the sign format, so they do not reach the log line that
// FetchOnce writes through String().
nlohmann::ordered_json Server::ToJSON() const {
  return {
      {"is_staging", IsStaging},
      {"channel", Channel},
      {"api",
       {{"auth", APISrv.Auth}, {"host", APISrv.Host}, {"port", APISrv.Port}, {"api", APISrv.API}}},
      {"wakeup", {{"host", WakeupSrv.Host}, {"port", WakeupSrv.Port}}},
  };
}

std::string Server::String() const {
  try {
    return model::JSONText(ToJSON());
  } catch (...) {
    return "{}";
  }
}

// An empty http_get falls back to utils::HttpGet. An empty sleep is kept, and Wait then uses the
// condition variable.
ServerRecord::ServerRecord(HttpGetFunc http_get, SleepFunc sleep)
    : http_get_(http_get ? std::move(http_get) : HttpGetFunc(utils::HttpGet)),
      sleep_(std::move(sleep)) {
  // The lock must outlive this record at exit, when the fetch task may still be finishing.
  (void)Mutex();
}

ServerRecord::~ServerRecord() {
  std::unique_lock<std::mutex> lock(task_mutex_);
  stop_ = true;
  wake_.notify_all();
  if (task_.joinable()) {
    // Run takes task_mutex_ to see stop_, so joining with the lock held would deadlock. The thread
    // is moved out first and joined after the unlock.
    std::thread task = std::move(task_);
    lock.unlock();
    task.join();
  }
}

model::Error ServerRecord::Configure(const platform::settings::Cloud& cloud) {
  // Receives a trial result that is thrown away; only the format's shape matters here.
  std::string probe;
  // An empty format is a cloud not configured yet: its requests are refused and retried.
  if (!cloud.sign_format.empty() && !FillSignFormat(cloud.sign_format, "", "", "", &probe)) {
    return model::Error::Plain(
        "settings key \"cloud.sign_format\" must hold exactly three %s and no other %");
  }
  Server s;
  s.AppID = cloud.release.appid;
  s.AppKey = cloud.release.appkey;
  s.SignFormat = cloud.sign_format;
  s.Channel = "release";
  s.APISrv = {cloud.scheme, cloud.host, std::to_string(cloud.port), kCloudAPIBase};
  s.WakeupSrv = {cloud.host, kDefaultWakeupPort};
  // Both members change under one lock, so no reader gets the new settings with the old record.
  std::lock_guard<std::mutex> lock(Mutex());
  cloud_ = cloud;
  record_ = std::move(s);
  return {};
}

Server ServerRecord::Get() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return record_;
}

void ServerRecord::Store(Server record) {
  std::lock_guard<std::mutex> lock(Mutex());
  record_ = std::move(record);
}

// The delay depends on how the attempt failed: 1 second when the request fails, 2 for a status
// other than 200, 3 for an unreadable reply and 10 for a refusal. The current record is replaced
// only on success.
FetchResult ServerRecord::FetchOnce() {
  const Server current = Get();
  utils::Values values = current.SignParams();
  // Added after signing, so the signature does not cover it.
  values["sn"] = {GetDevice().SN};
  utils::HttpResponse response;
  if (model::Error err = http_get_(current.ApiV2() + "/device/server", values, &response); err) {
    return {seconds(1), err};
  }
  if (response.status != 200) {
    logger::Error("Get Server Addr error:", response.status);
    return {seconds(2), model::Error(model::kCodeFailed,
                                     model::HttpStatusText(static_cast<int>(response.status)))};
  }
  Reply reply = ReadReply(response.body);
  if (reply.unreadable) return {seconds(3), reply.unreadable};
  if (reply.refused) return {seconds(10), reply.refused};

  Server next = std::move(reply.record);
  platform::settings::Cloud cloud;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    cloud = cloud_;
  }
  // Refers into the local copy, so it stays valid after the lock is released.
  const platform::settings::CloudApp& app = next.IsStaging ? cloud.staging : cloud.release;
  // ReadRecord takes no keys from the reply, so they come from the settings; without them the next
  // request would be signed with empty values.
  next.AppID = app.appid;
  next.AppKey = app.appkey;
  next.SignFormat = cloud.sign_format;
  if (next.IsStaging) {
    const std::string version = GetBuild().Version;
    if (!version.ends_with(kBeta)) SetBuildVersion(version + " " + kBeta);
  }
  Store(next);
  logger::Info("Init server info success:", next.String());
  logger::Info("Device is", next.IsStaging ? "###[STAGING]###" : "###[RELEASE]###");
  return {};
}

void ServerRecord::Start(std::function<void(bool)> callback) {
  std::lock_guard<std::mutex> lock(task_mutex_);
  // The thread stays joinable even after it has finished, so a later call starts nothing and its
  // callback is not run.
  if (task_.joinable() || stop_) return;
  task_ = std::thread([this, cb = std::move(callback)]() mutable { Run(std::move(cb)); });
}

// The callback runs on this thread, only after a successful fetch. When the record is being
// destroyed the loop ends without calling it.
void ServerRecord::Run(std::function<void(bool)> callback) {
  for (;;) {
    FetchResult r = FetchOnce();
    if (r.error.ok()) break;
    logger::Debug("Get server info error:", r.error);
    logger::Debug("Sleep %v then try again ..", r.delay);
    Wait(r.delay);
    std::lock_guard<std::mutex> lock(task_mutex_);
    if (stop_) return;
  }
  // Set after FetchOnce has stored the record; the release order makes that record visible to a
  // thread that reads the flag with acquire.
  ready_.store(true, std::memory_order_release);
  if (callback) callback(true);
}

void ServerRecord::Wait(seconds delay) {
  if (sleep_) {
    sleep_(delay);
    return;
  }
  std::unique_lock<std::mutex> lock(task_mutex_);
  // The predicate ignores spurious wake-ups and returns at once if stop_ was set before the wait
  // began, so destruction need not sit out the delay.
  wake_.wait_for(lock, delay, [this] { return stop_; });
}

ServerRecord& CloudServer() {
  static ServerRecord record;
  return record;
}

model::Error SetCloudSettings(const platform::settings::Cloud& cloud) {
  return CloudServer().Configure(cloud);
}

Server GetServer() { return CloudServer().Get(); }

bool SrvPrepared() { return CloudServer().Prepared(); }

// Makes one attempt on the caller's thread, without a retry; the ready flag is left as it is,
// since only Run sets it.
FetchResult getVarnekSrvAddr() { return CloudServer().FetchOnce(); }

void InitServer(std::function<void(bool)> callback) { CloudServer().Start(std::move(callback)); }

}  // namespace conf
