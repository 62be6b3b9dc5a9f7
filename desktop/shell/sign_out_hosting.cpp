/*
 * Carries the sign-out flow's requests to the main window: the flow is given this object as its
 * host, and the calls go straight on to the window or its mask.
 */
#include "desktop/shell/sign_out_hosting.h"

#include "desktop/shell/main_widget.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/shell/overlays/sign_out_flow.h"

// The window is kept by reference, so it must outlive this object.
SignOutHosting::SignOutHosting(MainWidget& window, SettingsStore* config, ErrorHandle* errors)
    : m_window(window),
      m_flow(std::make_unique<SignOutFlow>(this, config, errors)),
      m_moveCheck(std::make_unique<BackupMoveCheck>(&window, config, errors)) {}

// Defaulted here, where both owned types are complete, as unique_ptr needs to delete them.
SignOutHosting::~SignOutHosting() = default;

QWidget* SignOutHosting::mainWindow() { return &m_window; }

bool SignOutHosting::isEventSocketValid() { return m_window.isWebSocketOpen(); }

void SignOutHosting::reopenEventSocket() { m_window.OnWebSocketReConnect(); }

void SignOutHosting::showSigningOut() { m_window.maskWidget()->myUnBindShow(); }

void SignOutHosting::hideSigningOut() { m_window.maskWidget()->myHide(); }

void SignOutHosting::returnToSignedOut() { m_window.returnToSignedOut(); }
