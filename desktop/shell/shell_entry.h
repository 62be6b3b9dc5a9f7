// The desktop program's entry: one copy per user, the process set-up, the main window, the
// hidden start, usage tracking switched off, then the event loop.
#ifndef DESKTOP_SHELL_SHELL_ENTRY_H_
#define DESKTOP_SHELL_SHELL_ENTRY_H_

// The single-instance id and the message a second copy sends.
inline constexpr char kSingleInstanceId[] = "pxv_pc_server";
// Native title and accessible name of the main and sign-in windows.
inline constexpr char kWindowTitle[] = "VarnekTessaly(服务端)";

// How the program ended, for whoever started it (the launcher decides from this alone):
// 0 closed, else one of these; anything else is a failure.
// Another copy of this user took the message and came to the front; stdout holds one line,
// {"running_copy":{"pid":N,"settings":"<absolute BREVANE_SETTINGS of that copy, or empty>"}}.
inline constexpr int kExitHandedOver = 3;
// Another copy holds the lock but took no message within its time (hung); one line on stderr.
inline constexpr int kExitNotTaken = 4;
// No display could be opened; one line on stderr.
inline constexpr int kExitNoDisplay = 5;
// It quit to let an update package install (立即安装); the package runs on.
inline constexpr int kExitInstallingUpdate = 6;

// Runs the program; the event loop's exit code, or one of the codes above.
int runTessaly(int argc, char** argv);

#endif  // DESKTOP_SHELL_SHELL_ENTRY_H_
