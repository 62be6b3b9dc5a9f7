// Stand-ins for the windows and views that later work replaces: each has the names, signals and
// slots the main window's wiring uses, does nothing else and records the calls it receives in
// one ordered list, so tests can check what reached which part and in what order.
#ifndef DESKTOP_SHELL_STUBS_STUB_RECORDER_H_
#define DESKTOP_SHELL_STUBS_STUB_RECORDER_H_

#include <QKeyEvent>
#include <QList>
#include <QStringList>

// Where the browser is (navigation state of the main window).
enum WorkStation { kWorkCategory = 0, kWorkShare = 1, kWorkSafebox = 2, kWorkBackup = 3 };
// Why the path changed (0 a folder opened, 3 a crumb or client entry, 7 a search).
typedef int PathChangedReason;
// Which empty-state texts the empty page shows.
typedef int NullFileType;

class StubRecorder {
 public:
  void record(const QString& call) { m_calls.append(call); }
  const QStringList& calls() const { return m_calls; }
  void clear() { m_calls.clear(); }

 private:
  QStringList m_calls;
};

#endif  // DESKTOP_SHELL_STUBS_STUB_RECORDER_H_
