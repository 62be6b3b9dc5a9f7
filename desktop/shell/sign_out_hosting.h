// The main window's side of signing out and of the interrupted backup-folder move: owns the
// sign-out flow and the move check and answers the flow's host calls from the window's parts.
// Owned by the main window, which outlives it. Window thread only.
#ifndef DESKTOP_SHELL_SIGN_OUT_HOSTING_H_
#define DESKTOP_SHELL_SIGN_OUT_HOSTING_H_

#include <memory>

#include "desktop/shell/overlays/sign_out_host.h"

class BackupMoveCheck;
class ErrorHandle;
class MainWidget;
class SettingsStore;
class SignOutFlow;

class SignOutHosting : public SignOutHost {
 public:
  SignOutHosting(MainWidget& window, SettingsStore* config, ErrorHandle* errors);
  ~SignOutHosting() override;

  SignOutFlow* flow() const { return m_flow.get(); }
  BackupMoveCheck* moveCheck() const { return m_moveCheck.get(); }

  QWidget* mainWindow() override;
  bool isEventSocketValid() override;
  void reopenEventSocket() override;
  void showSigningOut() override;
  void hideSigningOut() override;
  void returnToSignedOut() override;

 private:
  MainWidget& m_window;
  std::unique_ptr<SignOutFlow> m_flow;
  std::unique_ptr<BackupMoveCheck> m_moveCheck;
};

#endif  // DESKTOP_SHELL_SIGN_OUT_HOSTING_H_
