// The program's debug log: every Qt message goes to "debug.log" in "<product folder>/debugs",
// rotated at 5 MiB into "log<yyyy-MM-dd hh-mm-ss>.log", the folder kept to 32 entries. The
// handler takes one process-wide lock, so records from any thread never interleave; it keeps
// no file open between messages. Open and write failures lose the record silently.
#ifndef DESKTOP_SHELL_DEBUG_LOG_H_
#define DESKTOP_SHELL_DEBUG_LOG_H_

#include <QString>
#include <QtGlobal>

// Size at which "debug.log" is rotated on the next message.
constexpr qint64 kDebugLogLimit = 5242880;
// Entries the folder may hold after a rotation before the first by name is deleted.
constexpr int kDebugLogEntries = 32;

// Makes `productFolder` + "/debugs" (0700) the log folder and installs the handler. An empty
// folder (the product folder was refused) installs it with nowhere to write.
void installDebugLog(const QString& productFolder);
// Restores the handler that was installed before (Qt's default, or the quiet console's).
void uninstallDebugLog();
// Debug and info messages outside the log's time (before the window makes it, after the window
// went) go nowhere instead of to the console; warnings and worse still reach stderr. For the
// program, before its window: its console is the person's terminal.
void quietConsoleDebug();

// The message handler itself (for tests that call it directly). A fatal message aborts the
// process without writing.
void debugLogHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

#endif  // DESKTOP_SHELL_DEBUG_LOG_H_
