/*
 * Plays a sign-in service from a script string, so that sign-in outcomes can be chosen by
 * configuration. The constructor splits the script into an account part, which steers Init, Login
 * and GetST, and a sign-out part, which steers Logout. Login and Logout return at once and report
 * to their listener from one worker thread, joined before the next starts and on destruction.
 * mutex_ guards the sign-in state, ticket, nickname and last error; options_ stays fixed after
 * construction, so the worker reads it without the lock.
 */
#include "platform/kestrum/kestrum.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/curl/curl_request.h"
#include "platform/settings/settings.h"

namespace {

constexpr char kClosedError[] = "user closed the sign-in window KSR-CLOSELOGIN_UI";

KestrumOptions optionsFromSettings() {
  KestrumOptions options;
  platform::settings::Settings settings;
  std::string error;
  if (platform::settings::Load("", &settings, &error)) {
    options.script = settings.kestrum_script;
    options.record = settings.kestrum_record;
  }
  return options;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string text(const char* value) { return value == nullptr ? std::string() : value; }

}  // namespace

Kestrum::Kestrum() : Kestrum(optionsFromSettings()) {}

Kestrum::Kestrum(KestrumOptions options) : options_(std::move(options)) {
  // Capturing this is sound because the mutex member rules out copying or moving the object.
  if (!options_.ticketSource) {
    options_.ticketSource = [this](const std::string& realm, const std::string& uid,
                                   const std::string& nick) {
      return fetchTicket(realm, uid, nick);
    };
  }
  // "<account part>;<sign-out part>", e.g. "4001|Ann;logout-never"; either part may stand alone.
  const std::string full = options_.script;
  // "4001|Ann;logout-never" gives "4001|Ann" and "logout-never". Without a semicolon the whole
  // text is the first part, which the next test moves over if it is a sign-out mode.
  const size_t semi = full.find(';');
  std::string first = full.substr(0, semi);
  logout_mode_ = semi == std::string::npos ? std::string() : full.substr(semi + 1);
  if (startsWith(first, "logout-")) {
    logout_mode_ = first;
    first.clear();
  }
  options_.script = first;
  // Signed in from the start but without a ticket; GetST fetches that when first asked.
  if (startsWith(options_.script, "already:")) signed_in_ = true;
}

Kestrum::~Kestrum() { joinWorker(); }

// Waits for a running callback, so a listener must outlive it and must not start another Login or
// Logout from inside it: the worker would join itself.
void Kestrum::joinWorker() {
  if (worker_.joinable()) worker_.join();
}

void Kestrum::record(const std::string& call, const std::string& detail) {
  record(call, detail.empty() ? nlohmann::json() : nlohmann::json(detail));
}

// Appends one JSON line per call. Invalid UTF-8 is replaced, since dump would otherwise throw on
// it.
void Kestrum::record(const std::string& call, const nlohmann::json& detail) {
  if (options_.record.empty()) return;
  nlohmann::json line = {{"call", call}};
  if (!detail.is_null()) line["detail"] = detail;
  std::ofstream out(options_.record, std::ios::app);
  out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// An empty result stands for every failure: transport, reply that is not JSON, or no text ticket
// in it.
std::string Kestrum::fetchTicket(const std::string& realm, const std::string& uid,
                                 const std::string& nick) {
  common::curl::Request request;
  request.url = "http://" + realm + "/ticket";
  request.post = true;
  request.headers = {"Content-Type: application/json"};
  request.body = nlohmann::json{{"uid", uid}, {"username", uid}, {"nickname", nick}}.dump();
  request.timeout_seconds = 10;
  common::curl::Response response;
  if (!common::curl::Perform(request, &response) || response.curl_code != 0) return "";
  const auto reply = nlohmann::json::parse(response.body, nullptr, false);
  if (!reply.is_object() || !reply.contains("ticket") || !reply["ticket"].is_string()) return "";
  return reply["ticket"].get<std::string>();
}

int Kestrum::Init(const char* realm, ILoginListener*, ILogoutListener*, IBindListener*) {
  record("Init", text(realm));
  return options_.script == "init-fail" ? -1 : 0;
}

int Kestrum::GetLoginStatus(const char* realm) {
  record("GetLoginStatus", text(realm));
  std::lock_guard<std::mutex> lock(mutex_);
  return signed_in_ ? 1 : 0;
}

// Returns 0 once the attempt has started; the outcome comes through the listener. On -2 the
// listener is not called, and GetLastError has the reason.
int Kestrum::Login(const char* realm, ILoginListener* listener, const char* a1, const char* a2,
                   const char* a3, const char* a4, const char* a5, const char* a6, const char* a7,
                   const char* a8, const char* a9, const char* a10) {
  nlohmann::json args = {text(a1), text(a2), text(a3), text(a4), text(a5),
                         text(a6), text(a7), text(a8), text(a9), text(a10)};
  record("Login", args);
  const std::string& script = options_.script;
  if (script == "login-fail" || script.empty() || listener == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = script.empty() ? "no account configured" : "login refused";
    return -2;
  }
  // Assigning to a thread that is still joinable would end the program.
  joinWorker();
  // Copied because the caller's pointer need not outlive this call, while the worker runs on.
  const std::string where = text(realm);
  worker_ = std::thread([this, listener, where] {
    const std::string& s = options_.script;
    std::string error;
    if (s == "close") error = kClosedError;
    if (startsWith(s, "fail:")) error = s.substr(5);
    if (s == "null-ticket" || s == "empty-ticket") error = "no ticket";
    if (!error.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_error_ = error;
      }
      // Called after the lock is released, so the listener can ask GetLastError without a
      // deadlock. "empty-ticket" passes an empty string, the other failures a null pointer.
      listener->OnLoginResult(s == "empty-ticket" ? "" : nullptr, -1);
      return;
    }
    // "4001|Ann" gives uid "4001" and nick "Ann". "4001" alone has no nick, so GetNickName returns
    // null; "4001|" has an empty one.
    const size_t bar = s.find('|');
    const std::string uid = s.substr(0, bar);
    const bool hasNick = bar != std::string::npos;
    const std::string nick = hasNick ? s.substr(bar + 1) : std::string();
    // Fetched without the lock, as the request may take seconds.
    const std::string ticket = options_.ticketSource(where, uid, nick);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ticket.empty()) {
        last_error_ = "the account service gave no ticket";
      } else {
        signed_in_ = true;
        ticket_ = ticket;
        nick_ = nick;
        has_nick_ = hasNick;
      }
    }
    listener->OnLoginResult(ticket.empty() ? nullptr : ticket.c_str(), ticket.empty() ? -1 : 0);
  });
  return 0;
}

const char* Kestrum::GetST(const char* realm, bool) {
  record("GetST", text(realm));
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket_.empty() && startsWith(options_.script, "already:")) {
    ticket_ = options_.ticketSource(text(realm), options_.script.substr(8), "");
  }
  // The copy keeps the returned pointer valid until the next GetST, even if Logout or the worker
  // changes ticket_ meanwhile.
  st_out_ = ticket_;
  return st_out_.c_str();
}

const char* Kestrum::GetNickName(const char* realm, const char* st) {
  record("GetNickName", text(realm) + " " + text(st));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_nick_) return nullptr;
  nick_out_ = nick_;
  return nick_out_.c_str();
}

int Kestrum::Logout(const char* realm, ILogoutListener* listener) {
  record("Logout", text(realm));
  {
    // The state is cleared before the sign-out part is looked at, so a scripted error or silence
    // still leaves the user signed out.
    std::lock_guard<std::mutex> lock(mutex_);
    signed_in_ = false;
    ticket_.clear();
    has_nick_ = false;
  }
  const std::string& s = logout_mode_;
  if (s == "logout-never" || listener == nullptr) return 0;
  // "logout-error:7" gives 7, the number after the 13-character prefix. Text that is no number
  // gives 0, reported as success.
  const int code = startsWith(s, "logout-error:") ? std::atoi(s.c_str() + 13) : 0;
  if (code != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = "sign-out failed";
  }
  joinWorker();
  worker_ = std::thread([listener, code] { listener->OnLogoutResult(code); });
  return 0;
}

const char* Kestrum::GetLastError() {
  record("GetLastError", std::string());
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied under the lock for the same reason as in GetST: the worker may replace last_error_
  // while the caller still reads the text.
  error_out_ = last_error_;
  return error_out_.c_str();
}
