/*
 * Hides a pop-up by polling two hover flags. Leaving the pop-up only starts a countdown, so a
 * brief exit does not close it.
 */
#include "desktop/shell/overlays/popup_hover.h"

#include <QTimer>
#include <QWidget>

PopupHover::PopupHover(QWidget* popup, std::function<bool()> ownerHovered)
    : QObject(popup),
      hoverCheckTimer(new QTimer(this)),
      leaveTimer(new QTimer(this)),
      m_popup(popup),
      m_ownerHovered(std::move(ownerHovered)) {
  hoverCheckTimer->setInterval(100);
  leaveTimer->setInterval(200);
  connect(hoverCheckTimer, &QTimer::timeout, this, &PopupHover::check);
  connect(leaveTimer, &QTimer::timeout, this, [this] {
    mouseInside = false;
    leaveTimer->stop();
  });
}

void PopupHover::opened() { hoverCheckTimer->start(); }

void PopupHover::entered() {
  m_popup->setCursor(Qt::ArrowCursor);
  // Coming back within 200 ms cancels the pending clear, which would otherwise drop the flag with
  // the pointer still inside.
  leaveTimer->stop();
  mouseInside = true;
}

void PopupHover::left() { leaveTimer->start(); }

void PopupHover::check() {
  if (mouseInside || m_ownerHovered()) return;
  m_popup->hide();
  // Polling rests until opened() starts it again.
  hoverCheckTimer->stop();
}
