/*
 * Builds the backup requests on top of RequestThread and turns their answers into signals. Each
 * constructor hands the base a route, log labels and a failure text, then sets the method and its
 * parameters; readAnswer() later picks the fields out of the answer and emits myfinished(). Each
 * destructor calls stopAndWait() itself, because once it has returned the object is no longer the
 * derived class and a virtual call from a running thread would miss its readAnswer().
 */
#include "desktop/foundation/backup_threads.h"

#include <QJsonArray>
#include <QVariantMap>

using VarnekPC::UuidnameInfo;
using VarnekPC::UuidnameInfoList;

namespace {

constexpr char kSysRoute[] = "quorrelapi/v1/sys";

// "D:\bak" becomes "D:/bak/". An empty path stays empty, so a folder the answer leaves out does
// not turn into the root "/".
QString folderForm(QString path) {
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

// A missing "data", or one that is not an object, gives an empty object, and its members then read
// as empty strings.
QJsonObject dataOf(const QJsonObject& answer) {
  return answer.value(QLatin1String("data")).toObject();
}

}  // namespace

// ---- BakUpDirThread ----

BakUpDirThread::BakUpDirThread(QString path, QString cmd, SettingsStore* config,
                               ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kSysRoute,
                    {"get bakpath: ", "error msg for BakUpDirThread:"},
                    QT_TRANSLATE_NOOP("BakUpDirThread", "操作备份文件夹失败")) {
  QJsonObject params{{"cmd", cmd}};
  if (!path.isEmpty()) params.insert("path", path);
  setRequest("backup", params);
}

BakUpDirThread::~BakUpDirThread() { stopAndWait(); }

void BakUpDirThread::readAnswer(const QJsonObject& answer) {
  const QJsonObject data = dataOf(answer);
  emit myfinished(folderForm(data.value(QLatin1String("path")).toString()),
                  folderForm(data.value(QLatin1String("tmppath")).toString()));
}

// ---- BakPathStatusThread ----

BakPathStatusThread::BakPathStatusThread(SettingsStore* config, ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kSysRoute,
                    {"get bakpath status: ", "error msg for get bakpath status:"},
                    QT_TRANSLATE_NOOP("BakPathStatusThread", "查询修改备份文件夹状态失败")) {
  setRequest("backup", QJsonObject{{"cmd", "chdir_status"}});
}

BakPathStatusThread::~BakPathStatusThread() { stopAndWait(); }

void BakPathStatusThread::readAnswer(const QJsonObject& answer) {
  emit myfinished(VarnekPC::replyIntOnly(dataOf(answer).value(QLatin1String("status"))));
}

// ---- ReBakPathMoveThread ----

ReBakPathMoveThread::ReBakPathMoveThread(SettingsStore* config, ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kSysRoute,
                    {"re bakpath move: ", "curl re bakpath move error:"},
                    QT_TRANSLATE_NOOP("ReBakPathMoveThread", "继续修改备份文件夹失败")) {
  setRequest("backup", QJsonObject{{"cmd", "chdir_continue"}});
}

ReBakPathMoveThread::~ReBakPathMoveThread() { stopAndWait(); }

// ---- BakUserListThread ----

BakUserListThread::BakUserListThread(SettingsStore* config, ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, "quorrelapi/v1/backup",
                    {"backup clients:", "error msg for BakUserListThread:"},
                    QT_TRANSLATE_NOOP("BakUserListThread", "操作备份文件夹失败")) {
  setRequest("list", QJsonObject());
}

BakUserListThread::~BakUserListThread() { stopAndWait(); }

void BakUserListThread::readAnswer(const QJsonObject& answer) {
  UuidnameInfoList list;
  // Added before the answer is read, so the list has this entry even when the server names no
  // client.
  list << UuidnameInfo{QStringLiteral("all"), QString(), QStringLiteral("所有设备"), false, 0};
  const QVariantList clients = answer.toVariantMap().value(QStringLiteral("data")).toList();
  for (const QVariant& value : clients) {
    const QJsonObject entry = QJsonObject::fromVariantMap(value.toMap());
    UuidnameInfo info;
    info.uuid = entry.value(QLatin1String("uuid")).toString();
    info.client = entry.value(QLatin1String("client")).toString();
    info.display_name = entry.value(QLatin1String("display_name")).toString();
    info.udelete = VarnekPC::replyIntOnly(entry.value(QLatin1String("udelete")));
    // This check must come before the suffix is added: a removed client without a name would
    // otherwise pass as one called " 已注销".
    if (info.uuid.isEmpty() || info.display_name.isEmpty()) continue;
    if (info.udelete == 1) info.display_name += translated(" 已注销");
    list << info;
  }
  // The signal carries a QVariant, so the receiver has to take the value out as a
  // UuidnameInfoList.
  emit myfinished(QVariant::fromValue(list));
}
