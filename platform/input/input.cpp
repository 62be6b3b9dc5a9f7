#include "platform/input/input.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform::input {

namespace {

std::function<void(int)>& nudgeHook() {
  static std::function<void(int)> hook;
  return hook;
}

}  // namespace

void nudgePointer(int dx) {
  if (nudgeHook()) {
    nudgeHook()(dx);
    return;
  }
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  QCursor::setPos(QCursor::pos() + QPoint(dx, 0));
}

void setNudgeHook(std::function<void(int dx)> hook) { nudgeHook() = std::move(hook); }

}  // namespace platform::input
