/*
 * Offers the same server files in several clipboard formats at once, so that each program pasting
 * them can take the one it understands. serverFilesMimeData() builds all formats from one list and
 * in its order, and setClipboardFiles() hands the result to the clipboard.
 */
#include "desktop/shell/chrome/server_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include "desktop/foundation/utilities.h"

namespace {

// Count, then per file its path (UTF-8, the local code page here), size, time and folder flag.
QByteArray fileInfosRecord(const VarnekPC::FileInfoList& files) {
  QByteArray record;
  QDataStream out(&record, QIODevice::WriteOnly);
  // A fixed 32-bit count. Whoever reads the record must use the same types in the same order, as
  // the stream holds no field names.
  out << qint32(files.size());
  for (const VarnekPC::FileInfo& info : files)
    out << info.path.toUtf8() << info.size << info.modtime << info.isdir;
  return record;
}

QByteArray dropEffect(bool cut) {
  const quint32 effect = cut ? 2 : 1;
  QByteArray bytes(4, '\0');
  // Writes the lowest byte first whatever the machine's byte order: cut gives 02 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = char((effect >> (8 * i)) & 0xFF);
  return bytes;
}

QByteArray fileManagerList(const QList<QUrl>& urls, bool cut) {
  QByteArray list = cut ? "cut" : "copy";
  // The newline goes before each URL, so the list has no trailing one.
  for (const QUrl& url : urls) list += '\n' + url.toEncoded();
  return list;
}

}  // namespace

QMimeData* serverFilesMimeData(const VarnekPC::FileInfoList& files, bool cut, const QString& host,
                               const QString& port) {
  if (files.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const VarnekPC::FileInfo& info : files) urls << QUrl::fromLocalFile(info.path);
  data->setUrls(urls);
  data->setData(QStringLiteral("Preferred DropEffect"), dropEffect(cut));
  data->setData(QStringLiteral("Corvanth FileInfos"), fileInfosRecord(files));
  data->setData(QStringLiteral("x-special/gnome-copied-files"), fileManagerList(urls, cut));
  if (files.size() == 1) {
    data->setText(QStringLiteral("http://") + host + ':' + port + '/' +
                  percentEncode(files.first().path.toUtf8()));
  }
  return data;
}

void setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut, const QString& host,
                       const QString& port) {
  QMimeData* data = serverFilesMimeData(files, cut, host, port);
  // The clipboard takes ownership of the data, so it is not deleted here.
  if (data) QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}
