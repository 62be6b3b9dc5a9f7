/*
 * Shifts the pointer sideways through Qt's global cursor; a negative dx moves it left.
 */
#include "platform/input/input.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform::input {

void nudgePointer(int dx) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  QCursor::setPos(QCursor::pos() + QPoint(dx, 0));
}

}  // namespace platform::input
