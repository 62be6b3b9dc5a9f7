#include "desktop/foundation/manage_threads.h"

#include <QDebug>
#include <QJsonArray>
#include <cmath>
#include <limits>

namespace {

constexpr int kAlreadyShared = -40005;
const char kInvalidResponse[] = "invalid response";  // not translated

// The headings of the requests that log failures but not the answer body.
constexpr RequestHeadings kCheckedHeadings(const char* transport) {
  return {nullptr, transport, "invalid response:", "error msg:"};
}

// A count of the attributes answer: a number or a decimal text, cut toward zero; anything
// else, or out of the int range, 0.
int countOf(const QJsonValue& value) {
  const double number = std::trunc(VarnekPC::replyNumber(value));
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
    return 0;
  return static_cast<int>(number);
}

}  // namespace

// ---- OperateShareListThread ----

OperateShareListThread::OperateShareListThread(QString cmd, QStringList paths, QString name,
                                               SettingsStore* config, ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, "quorrelapi/v1/sys",
                    {"share:", "error msg for OperateShareListThread:"},
                    QT_TRANSLATE_NOOP("OperateShareListThread", "操作分享文件失败")) {
  QJsonObject params{{"cmd", cmd}, {"path", QJsonArray::fromStringList(paths)}};
  if (cmd == QLatin1String("add") && !name.isEmpty()) params.insert("name", name);
  setRequest("share", params);
}

OperateShareListThread::~OperateShareListThread() { stopAndWait(); }

void OperateShareListThread::serverError(int code, const QString& msg) {
  if (code == kAlreadyShared) {
    emit myfinished(true);
    return;
  }
  emit myerror(code, msg);
}

// ---- Attributes ----

AttributesRequest::AttributesRequest(const QString& path, SettingsStore* config,
                                     ErrorHandle* errorHandle, RequestHeadings headings,
                                     const char* emptyText, bool translateEmpty)
    : RequestThread(config, errorHandle, kFileRoute, headings, emptyText, translateEmpty) {
  setRequest("manage", QJsonObject{{"cmd", "attributes"}, {"path", path}});
}

FileAttributesThread::FileAttributesThread(QString path, SettingsStore* config,
                                           ErrorHandle* errorHandle)
    : AttributesRequest(path, config, errorHandle, {"FileAttributesThread"},
                        QT_TRANSLATE_NOOP("FileAttributesThread", "无效的返回信息")) {}

FileAttributesThread::~FileAttributesThread() { stopAndWait(); }

void FileAttributesThread::readAnswer(const QJsonObject& answer) {
  const QJsonObject data = answer.value(QLatin1String("data")).toObject();
  emit myfinished(data.value(QLatin1String("path")).toString(),
                  data.value(QLatin1String("name")).toString());
}

GetDirAttributes::GetDirAttributes(QString path, SettingsStore* config, ErrorHandle* errorHandle)
    : AttributesRequest(path, config, errorHandle,
                        kCheckedHeadings("error msg for get dir attributes:"), kInvalidResponse,
                        false) {}

GetDirAttributes::~GetDirAttributes() {
  stopAndWait();
  qDebug() << "get dir attributes thread del";
}

void GetDirAttributes::readAnswer(const QJsonObject& answer) {
  const QJsonObject data = answer.value(QLatin1String("data")).toObject();
  emit myfinished(VarnekPC::replyNumber(data.value(QLatin1String("size"))),
                  countOf(data.value(QLatin1String("dirs"))),
                  countOf(data.value(QLatin1String("files"))));
}

// ---- RenameThread ----

RenameThread::RenameThread(QString path, QString newname, SettingsStore* config,
                           ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kFileRoute, kCheckedHeadings("error msg for rename:"),
                    kInvalidResponse, false) {
  setRequest("manage", QJsonObject{{"cmd", "rename"}, {"path", path}, {"newname", newname}});
}

RenameThread::~RenameThread() { stopAndWait(); }

// ---- DelBackupFile ----

DelBackupFile::DelBackupFile(QStringList paths, SettingsStore* config, ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kFileRoute,
                    {"del backup file:", "error msg for del backup file:"},
                    QT_TRANSLATE_NOOP("DelBackupFile", "移除备份文件失败")) {
  // The server knows no "deleteshift"; its "delete" removes each path with its index rows.
  setRequest("manage", QJsonObject{{"cmd", "delete"}, {"path", QJsonArray::fromStringList(paths)}});
}

DelBackupFile::~DelBackupFile() { stopAndWait(); }
