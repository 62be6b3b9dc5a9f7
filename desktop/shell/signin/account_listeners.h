// The account library's two listeners. The library calls them on a thread of its own; they only
// log, ask GetLastError and hand the outcome to the sign-in window's announce methods, whose
// signals reach its handlers queued.
#ifndef DESKTOP_SHELL_SIGNIN_ACCOUNT_LISTENERS_H_
#define DESKTOP_SHELL_SIGNIN_ACCOUNT_LISTENERS_H_

#include <atomic>

#include "platform/kestrum/kestrum.h"

class LoginWidget;

class ILoginListenerImpl : public ILoginListener {
 public:
  explicit ILoginListenerImpl(Kestrum* kestrum) : m_kestrum(kestrum) {}
  void OnLoginResult(const char* st, int code) override;
  // Set by the sign-in window's constructor, before any sign-in can start.
  void setWindow(LoginWidget* window) { m_window = window; }

 private:
  Kestrum* m_kestrum;
  std::atomic<LoginWidget*> m_window{nullptr};
};

class ILoginOutListenerImpl : public ILogoutListener {
 public:
  explicit ILoginOutListenerImpl(Kestrum* kestrum) : m_kestrum(kestrum) {}
  void OnLogoutResult(int errorcode) override;
  void setWindow(LoginWidget* window) { m_window = window; }

 private:
  Kestrum* m_kestrum;
  std::atomic<LoginWidget*> m_window{nullptr};
};

#endif  // DESKTOP_SHELL_SIGNIN_ACCOUNT_LISTENERS_H_
