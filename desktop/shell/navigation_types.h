// The types the main window's navigation signals carry.
#ifndef DESKTOP_SHELL_NAVIGATION_TYPES_H_
#define DESKTOP_SHELL_NAVIGATION_TYPES_H_

// Where the browser is (navigation state of the main window).
enum WorkStation { kWorkCategory = 0, kWorkShare = 1, kWorkSafebox = 2, kWorkBackup = 3 };
// Why the path changed (0 a folder opened, 3 a crumb or client entry, 7 a search).
typedef int PathChangedReason;
// Which empty-state texts the empty page shows.
typedef int NullFileType;

#endif  // DESKTOP_SHELL_NAVIGATION_TYPES_H_
