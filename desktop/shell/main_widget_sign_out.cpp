// Signing out (the unbind at the server, then at the cloud) and the offer to continue an
// interrupted backup-folder move; the flows live in the overlays library, hosted by
// SignOutHosting.
#include <QStackedWidget>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/event_channel.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/shell/safebox_opening.h"
#include "desktop/shell/sign_out_hosting.h"

SignOutFlow* MainWidget::signOutFlow() const { return m_signOut->flow(); }

BackupMoveCheck* MainWidget::backupMoveCheck() const { return m_signOut->moveCheck(); }

void MainWidget::onUnBind() { signOutFlow()->onUnBind(); }

void MainWidget::onServerUnBind() { signOutFlow()->onServerUnBind(); }

void MainWidget::OnBakPathModifying() {
  entered("MainWidget::OnBakPathModifying");
  backupMoveCheck()->OnBakPathModifying();
}

void MainWidget::returnToSignedOut() {
  // A channel dropped while the cloud was asked would be reopened without a session.
  m_channel->stopReconnecting();
  m_safebox->abandon();
  m_setWidget->hideNow();
  hide();
  m_pathWidget->leaveTimelineMode();
  showListPage();
  history()->reset();
  m_tray->setVisible(true);
  m_loginWidget->resetLogin();
}

// The sign-in knows the server's addresses now: the guide's QR code can be made.
void MainWidget::updateLink() { m_maskWidget->updateLink(); }
