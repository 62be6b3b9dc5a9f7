// For the programs that drive the thumbnail loaders from outside (the live test, the benchmark):
// records of a JSON file, a list of {"name", "path", "size", "showtime"}.
#ifndef DESKTOP_FOUNDATION_THUMBNAIL_RECORDS_FILE_H_
#define DESKTOP_FOUNDATION_THUMBNAIL_RECORDS_FILE_H_

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "desktop/foundation/records.h"

// Empty when the file cannot be read.
inline VarnekPC::FileInfoList readThumbnailRecords(const QString& path) {
  QFile file(path);
  VarnekPC::FileInfoList records;
  if (!file.open(QIODevice::ReadOnly)) return records;
  for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
    const QJsonObject object = value.toObject();
    VarnekPC::FileInfo info;
    info.name = object.value("name").toString();
    info.path = object.value("path").toString();
    info.size = object.value("size").toDouble();
    info.showtime = object.value("showtime").toDouble();
    records << info;
  }
  return records;
}

#endif  // DESKTOP_FOUNDATION_THUMBNAIL_RECORDS_FILE_H_
