/*
 * Passes URLs to the desktop's opener and shows files in the file manager; apart from that, it
 * builds Explorer text by plain string work. Revealing tries a blocking D-Bus call first and opens
 * the parent folder when that call brings no normal reply.
 */
#include "platform/shell/open_url.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace platform::shell {
namespace {

// The file manager's own D-Bus service selects the item; it is absent on bare desktops.
bool showItemsOverDBus(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  // An error or no answer within 5000 ms is not a ReplyMessage, so the caller falls back to the
  // parent folder.
  return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

bool openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool revealInFileManager(const QString& path) {
  if (showItemsOverDBus(path)) return true;
  return openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

QString explorerLookAlikePath(const QString& path) {
  static const struct {
    QChar from;
    QChar to;
  } kLookAlikes[] = {{':', QChar(0xFF1A)}, {'*', QChar(0x00D7)}, {'?', QChar(0xFF1F)},
                     {'"', QChar(0x3001)}, {'<', QChar(0x300A)}, {'>', QChar(0x300B)},
                     {'|', QChar(0xFF5C)}};
  QString converted = path;
  for (const auto& pair : kLookAlikes) converted.replace(pair.from, pair.to);
  // Needs the colons already replaced and "/" still in place: "D:/a:b" becomes "D：/a：b", then
  // "D:/a：b", and last "D:\a：b".
  converted.replace(QString(QChar(0xFF1A)) + '/', QStringLiteral(":/"));
  converted.replace('/', '\\');
  return converted;
}

QString explorerSelectParameters(const QString& path) {
  // The conversion has replaced any double quote, so the path cannot close these quotes early.
  return QStringLiteral(" /select,\"") + explorerLookAlikePath(path) + '"';
}

}  // namespace platform::shell
