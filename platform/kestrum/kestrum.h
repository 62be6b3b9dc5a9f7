// Stand-in of the account library: the calls, listener interfaces and results the sign-in window
// relies on, signing in against the stand-in cloud. The realm is the stand-in cloud's control
// address ("127.0.0.1:<port>"); a scripted account asks its control port for a ticket.
//
// Script ("kestrum_script" setting, or KestrumOptions::script):
//   "<uid>[|<nick>]"   Login reports a ticket for that account, later, from a thread of its own
//   "close"            the owner closed the sign-in window (last error ends "KSR-CLOSELOGIN_UI")
//   "fail:<text>"      the sign-in fails with <text> as the last error
//   "init-fail"        Init answers -1;  "login-fail": Login answers -2
//   "null-ticket" / "empty-ticket"   the outcome carries a null or an empty ticket
//   "already:<uid>"    an account is signed in from the start (GetLoginStatus 1)
//   "logout-never"     Logout never reports;  "logout-error:<n>": it reports n
// A sign-out part may follow an account part after ";" ("4001|Ann;logout-error:5").
// Every call is appended as one JSON line to the record file when one is named.
//
// Threads: the calls come from one thread; the listener callbacks run on the library's own
// thread. Texts returned stay valid until the next call of the same kind.
#ifndef PLATFORM_KESTRUM_KESTRUM_H_
#define PLATFORM_KESTRUM_KESTRUM_H_

#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>

class ILoginListener {
 public:
  // `st` is the service ticket, null or empty on failure.
  virtual void OnLoginResult(const char* st, int code) = 0;
  virtual ~ILoginListener() = default;
};

class ILogoutListener {
 public:
  virtual void OnLogoutResult(int errorcode) = 0;
  virtual ~ILogoutListener() = default;
};

class IBindListener {
 public:
  virtual void OnBindResult(int errorcode) = 0;
  virtual ~IBindListener() = default;
};

struct KestrumOptions {
  std::string script;
  std::string record;  // JSON lines of every call; empty: none
  // Asks the stand-in cloud for a ticket of `uid`; returns "" on failure. Default: POST /ticket
  // to the realm's control address.
  std::function<std::string(const std::string& realm, const std::string& uid,
                            const std::string& nick)>
      ticketSource;
};

class Kestrum {
 public:
  // Reads the script and the record file from the process's settings.
  Kestrum();
  explicit Kestrum(KestrumOptions options);
  ~Kestrum();
  Kestrum(const Kestrum&) = delete;
  Kestrum& operator=(const Kestrum&) = delete;

  int Init(const char* realm, ILoginListener* login, ILogoutListener* logout, IBindListener* bind);
  // 1 when an account is signed in.
  int GetLoginStatus(const char* realm);
  // 0: the outcome will reach `listener` once, from the library's thread.
  int Login(const char* realm, ILoginListener* listener, const char* a1, const char* a2,
            const char* a3, const char* a4, const char* a5, const char* a6, const char* a7,
            const char* a8, const char* a9, const char* a10);
  const char* GetST(const char* realm, bool refresh);
  // UTF-8; null when the account has none.
  const char* GetNickName(const char* realm, const char* st);
  int Logout(const char* realm, ILogoutListener* listener);
  const char* GetLastError();

 private:
  void record(const std::string& call, const std::string& detail);
  void record(const std::string& call, const nlohmann::json& detail);
  void joinWorker();
  std::string fetchTicket(const std::string& realm, const std::string& uid,
                          const std::string& nick);

  KestrumOptions options_;
  std::mutex mutex_;
  bool signed_in_ = false;  // guarded by mutex_
  std::string ticket_;      // guarded by mutex_
  std::string nick_;
  bool has_nick_ = false;
  std::string last_error_;  // guarded by mutex_
  std::string st_out_;
  std::string nick_out_;
  std::string error_out_;
  std::string logout_mode_;
  std::thread worker_;
};

#endif  // PLATFORM_KESTRUM_KESTRUM_H_
