// The desktop program's entry: one copy per user, the process set-up, the main window, the
// hidden start, usage tracking switched off, then the event loop.
#ifndef DESKTOP_SHELL_SHELL_ENTRY_H_
#define DESKTOP_SHELL_SHELL_ENTRY_H_

// The single-instance id and the message a second copy sends.
inline constexpr char kSingleInstanceId[] = "pxv_pc_server";
// Native title and accessible name of the main and sign-in windows.
inline constexpr char kWindowTitle[] = "VarnekTessaly(服务端)";

// Runs the program; the event loop's exit code, or 0 when another copy runs.
int runTessaly(int argc, char** argv);

#endif  // DESKTOP_SHELL_SHELL_ENTRY_H_
