// The update library's parameters and the package folder: what the check threads, the update
// dialog and the installer share. Any thread unless said otherwise.
#ifndef DESKTOP_SHELL_UPDATE_UPDATE_PACKAGE_H_
#define DESKTOP_SHELL_UPDATE_UPDATE_PACKAGE_H_

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program's own version, as the about page shows it.
inline constexpr char kTessalyVersion[] = "1.0.0.5";

// "<product folder>/AppUpdate/" (with its slash), or empty when the product folder was refused.
QString packageFolder();
// Makes the package folder (0700) when missing; false when it cannot be had.
bool makePackageFolder();

// True for a bare "host" or "host:port" (a name, an IPv4 address or a bracketed IPv6 address):
// no scheme, user, path, query or blank, so the list address stays "https://" + host + path.
bool isBareHost(const QString& host);

// The settings file's `updater.host`; empty when the file cannot be read.
QString updateListHostFromSettings();

// The initialise parameters as indented JSON, or empty (after a log line) when `host` is not a
// bare host.
QByteArray updateParameters(const QString& host, const QString& channel, const QString& folder);

// What a check text says; missing keys give empty texts and false. The version is read from
// "verison" and, when that is absent, from "version".
struct CheckAnswer {
  QString version;
  QString filepath;
  bool force = false;
};
CheckAnswer parseCheckAnswer(const QString& text);

// Deletes every regular file of `folder` but the two newest by modification time; folders and
// symlinks stay. Returns the regular files left, newest first.
QStringList prunePackageFolder(const QString& folder);

// The file's name less its last four characters equals the MD5 of its content, any case. Logs
// "upgrade filename:" and "check file md5:" when `log` is set.
bool verifyPackageFile(const QString& path, bool log);

// Outcome of starting an installer package through the verified start.
enum class InstallStart { kStarted, kFailed, kRefused };

// Logs "logpath:" and the log argument, then up to three verified starts of `path` with the
// arguments "/sleep" and "/LOG=<product folder>/debugs/upgrade.txt" (never through a shell),
// each logged after "upgrade shell "; a failed exec logs "执行安装包程序失败" (and
// "所要执行的文件没有找到" for a missing file) and tries again; a refused package is logged and
// not tried again. Blocks until each exec is known.
InstallStart runInstaller(const QString& path);

#endif  // DESKTOP_SHELL_UPDATE_UPDATE_PACKAGE_H_
