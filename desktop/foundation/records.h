// Plain value records shared by the request threads, the configuration store and the windows.
// All are copied freely and own nothing outside themselves.
#ifndef DESKTOP_FOUNDATION_RECORDS_H_
#define DESKTOP_FOUNDATION_RECORDS_H_

#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

namespace VarnekPC {

// One entry of a folder listing, a category listing or a search result.
struct FileInfo {
  qint32 id = 0;
  QString name;
  QString showpath;     // the path in the desktop's own navigation space
  QString path;         // the server path with "/" separators
  QString type;         // "dir" or the server's file-type word
  double showtime = 0;  // the time the views show and sort by
  double cttime = 0;
  double modtime = 0;
  double sttime = 0;
  double size = 0;  // always a whole number
  QString artist;
  QString album_name;
  qint32 duration = 0;
  qint32 uid = 0;
  qint32 gid = 0;
  qint32 udelete = 0;
  bool isdir = false;
  bool selected : 1 = false;  // set and cleared by the file model only

  bool operator==(const FileInfo& other) const;
  bool operator!=(const FileInfo& other) const { return !(*this == other); }
};

// Travels inside a QVariant through queued signals between threads.
typedef QList<FileInfo> FileInfoList;

// One account that signed in on this PC; identified by (username, sn).
struct UserInfo {
  QString username;
  QString uid;
  QString sn;
  QString refreshtoken;  // clear in memory, enciphered on disk
  QString session;       // clear in memory, enciphered on disk
  bool joinplan = true;
};

// What the local server's sys method "server" reported about the cloud.
struct ServerInfo {
  QString auth;
  QString host;
  QString ipapi;    // cloud API base, ends with "/"
  QString ipnoapi;  // cloud address without the API path
  QString api;
  QString port;
  bool is_staging = false;
  QString channel;
};

// The server-link part of the configuration.
struct HttpConf {
  QString host;
  QString port;
  QString session;
  QString refreshtoken;
  qint32 expires = 0;
  QString uid;
  QString username;
  QString nickname;
  QString invitor;
  QString uuid;
  double create_at = 0;
  double update_at = 0;
  double login_at = 0;
  bool admin = false;
  QString sn;
  QString version;
  qint32 verno = 0;
  ServerInfo serverinfo;
};

// One backup client of the device filter; the first entry of a list stands for all devices.
struct UuidnameInfo {
  QString uuid;
  QString client;
  QString display_name;
  bool selected = false;
  int udelete = 0;

  bool operator==(const UuidnameInfo& other) const;
};

typedef QList<UuidnameInfo> UuidnameInfoList;

// Reply value rules shared by every parser that fills a FileInfo.
// A JSON number, or a text holding a decimal number; anything else 0 ("modtime", "cttime",
// "sttime").
double replyNumber(const QJsonValue& value);
// replyNumber cut toward zero to its whole part ("size").
double replySize(const QJsonValue& value);
// A JSON number or a decimal text; anything else, or out of the 32-bit range, 0 ("uid", "gid").
qint32 replyIntOrText(const QJsonValue& value);
// A JSON number only; anything else, or out of the 32-bit range, 0 ("id", "duration",
// "udelete").
qint32 replyIntOnly(const QJsonValue& value);

// The server path with every "\" replaced by "/".
QString slashPath(const QString& serverPath);

// `showpath` of a folder-listing entry listed under `workPath`. `listedRoot` is true when the
// request's area code was 0 or it sent no path; the entry's `name` is then the base name.
QString folderShowpath(const QString& path, const QString& name, const QString& type,
                       const QString& workPath, bool listedRoot);

}  // namespace VarnekPC

Q_DECLARE_METATYPE(VarnekPC::FileInfoList)
Q_DECLARE_METATYPE(VarnekPC::UuidnameInfoList)

#endif  // DESKTOP_FOUNDATION_RECORDS_H_
