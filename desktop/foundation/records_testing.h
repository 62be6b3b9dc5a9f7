// For tests: a file record with the fields most cases set.
#ifndef DESKTOP_FOUNDATION_RECORDS_TESTING_H_
#define DESKTOP_FOUNDATION_RECORDS_TESTING_H_

#include <QString>

#include "desktop/foundation/records.h"

inline VarnekPC::FileInfo fileRecord(const QString& path, double size, double modtime, bool isdir) {
  VarnekPC::FileInfo info;
  info.path = path;
  info.size = size;
  info.modtime = modtime;
  info.isdir = isdir;
  return info;
}

#endif  // DESKTOP_FOUNDATION_RECORDS_TESTING_H_
