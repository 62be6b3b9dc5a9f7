// For the foundation's tests: how much memory this process holds and held.
// Header-only; included by Qt Test programs alone.
#ifndef DESKTOP_FOUNDATION_PROCESS_TESTING_H_
#define DESKTOP_FOUNDATION_PROCESS_TESTING_H_

#include <QFile>
#include <QtGlobal>

namespace process_testing {

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline qint64 statusKiB(const char* field) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Starts VmHWM again from the current VmRSS; false where the kernel cannot.
inline bool resetPeakMemory() {
  QFile clear("/proc/self/clear_refs");
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace process_testing

#endif  // DESKTOP_FOUNDATION_PROCESS_TESTING_H_
