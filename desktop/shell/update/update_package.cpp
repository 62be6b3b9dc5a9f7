/*
 * Prepares an update check, reads its answer, and looks after and starts the downloaded package.
 * The host from the settings goes into updateParameters, which yields nothing for a host
 * isBareHost refuses. packageFolder is the shared anchor: makePackageFolder creates it and
 * runInstaller hands it to the verified start along with the package path.
 */
#include "desktop/shell/update/update_package.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/update_threads.h"
#include "desktop/foundation/utilities.h"
#include "platform/settings/settings.h"
#include "platform/shell/verified_start.h"

namespace {

const char kListPath[] = "/pxv-pc-client-update/tessaly.json";

}  // namespace

QString packageFolder() {
  const QString product = productFolder();
  // An empty product folder has to stay empty, or the result would be "/AppUpdate/" at the file
  // system root.
  return product.isEmpty() ? QString() : product + "/AppUpdate/";
}

bool makePackageFolder() {
  const QString folder = packageFolder();
  if (folder.isEmpty()) return false;
  if (!QDir().mkpath(folder)) return false;
  // mkpath also succeeds on an existing folder, so the owner-only mode is applied again on each
  // call.
  return QFile::setPermissions(
      folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool isBareHost(const QString& host) {
  // Each dot-separated label starts and ends with a letter or digit: "a-1.b:8443" matches, while
  // "a..b", "-a" and "user@a" do not. An empty host fails too.
  static const QRegularExpression bare(QStringLiteral(
      "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}"
      "[A-Za-z0-9])?)*|\\[[0-9A-Fa-f:.]+\\])(?::[0-9]{1,5})?$"));
  return host.size() <= 255 && bare.match(host).hasMatch();
}

QString updateListHostFromSettings() {
  platform::settings::Settings s;
  std::string error;
  // The empty text returned on a failed load is later refused by isBareHost, so no parameters are
  // built from it.
  if (!platform::settings::Load("", &s, &error)) return QString();
  return QString::fromStdString(s.updater.host);
}

QByteArray updateParameters(const QString& host, const QString& channel, const QString& folder) {
  // The list carries the package's MD5: it must come over verified TLS from this host only.
  if (!isBareHost(host)) {
    qInfo() << "app update host refused: not a bare host[:port]";
    return QByteArray();
  }
  QJsonObject p;
  p["appid"] = "tessaly";
  p["version"] = kTessalyVersion;
  p["autocheck"] = false;
  p["autodownload"] = false;
  p["breakpoint"] = true;
  p["configaddr"] = "https://" + host + kListPath;
  p["channel"] = channel;
  p["downloadpath"] = folder;
  return QJsonDocument(p).toJson(QJsonDocument::Indented);
}

CheckAnswer parseCheckAnswer(const QString& text) {
  const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
  CheckAnswer answer;
  // Presence decides, not content: a "verison" key holding an empty text or a number gives an
  // empty version, even beside a usable "version".
  const QJsonValue version =
      o.contains(updatekeys::kVersion) ? o.value(updatekeys::kVersion) : o.value("version");
  answer.version = version.toString();
  answer.filepath = o.value(updatekeys::kFilePath).toString();
  answer.force = o.value(updatekeys::kForce).toBool();
  return answer;
}

QStringList prunePackageFolder(const QString& folder) {
  const QFileInfoList files =
      QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
  QStringList kept;
  for (int i = 0; i < files.size(); ++i) {
    // QDir::Time sorts newest first, so of five files indexes 0 and 1 stay and 2 to 4 are removed.
    // Hidden files count towards the two.
    if (i < 2) {
      kept << files[i].absoluteFilePath();
    } else if (QFile::exists(files[i].absoluteFilePath())) {
      QFile::remove(files[i].absoluteFilePath());
    }
  }
  return kept;
}

bool verifyPackageFile(const QString& path, bool log) {
  const QString digest = fileMd5(path, true);
  if (log) {
    qInfo() << "upgrade filename:" << path;
    qInfo() << "check file md5:" << digest;
  }
  const QString name = QFileInfo(path).fileName();
  // The length test leaves at least one character to compare. For a 36-character name such as 32
  // hex digits and ".exe", the first 32 are matched against the digest.
  return !digest.isEmpty() && name.size() > 4 &&
         name.left(name.size() - 4).compare(digest, Qt::CaseInsensitive) == 0;
}

InstallStart runInstaller(const QString& path) {
  const QString logArgument = "/LOG=" + productFolder() + "/debugs/upgrade.txt";
  qInfo().noquote() << "logpath:" << logArgument;
  const std::vector<std::string> args = {"/sleep", logArgument.toStdString()};
  // A break below leaves only the switch, so a missing file or failed exec goes straight to the
  // next attempt; started and refused return at once. Three failures end in kFailed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const platform::shell::StartOutcome started = platform::shell::startVerifiedPackage(
        QFile::encodeName(path).toStdString(), QFile::encodeName(packageFolder()).toStdString(),
        args);
    qInfo() << "upgrade shell " << static_cast<int>(started.result) << started.error;
    switch (started.result) {
      case platform::shell::StartResult::kStarted:
        return InstallStart::kStarted;
      case platform::shell::StartResult::kRefused:
        qWarning() << "upgrade package refused:" << QString::fromStdString(started.reason);
        return InstallStart::kRefused;
      case platform::shell::StartResult::kNotFound:
        qInfo() << "执行安装包程序失败";
        qInfo() << "所要执行的文件没有找到";
        break;
      case platform::shell::StartResult::kExecFailed:
        qInfo() << "执行安装包程序失败";
        break;
    }
  }
  return InstallStart::kFailed;
}
