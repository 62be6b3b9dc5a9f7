// The display the program opens: chosen before the application object is made, so that a
// session the program cannot use ends with one line and a known exit code instead of Qt's abort.
#ifndef DESKTOP_SHELL_DISPLAY_CHOICE_H_
#define DESKTOP_SHELL_DISPLAY_CHOICE_H_

#include <QByteArray>

// The Qt platforms to try, in order, as QT_QPA_PLATFORM takes them: the caller's own choice when
// `qpa` is set; else X11 when DISPLAY is set (a Wayland session's XWayland among them, where the
// frameless windows place themselves), then Wayland when WAYLAND_DISPLAY is set. Empty when
// there is nothing to try.
QByteArray platformsToTry(const QByteArray& qpa, const QByteArray& display,
                          const QByteArray& wayland);

// Sets QT_QPA_PLATFORM from the environment and, until `displayOpened`, turns Qt's fatal "no
// platform could be initialized" into one line on stderr and the exit code kExitNoDisplay.
// False, after that line, when there is nothing to try.
bool chooseDisplay();
// The application object is made: Qt's messages go their usual way again.
void displayOpened();

#endif  // DESKTOP_SHELL_DISPLAY_CHOICE_H_
