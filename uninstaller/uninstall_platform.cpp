/*
 * Fills the bundle of paths and hooks that the uninstaller works on, from the process, the
 * settings files, the registry and the user database. fromEnvironment() takes the program's own
 * location first, then the settings, then the invoking user's folders and last all home folders.
 * Values missing from unusable settings stay at the bundle's defaults, so a failed load doesn't
 * stop the rest.
 */
#include "uninstaller/uninstall_platform.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "platform/registry/registry.h"
#include "platform/settings/settings.h"

namespace {

// The key whose `BrevaneWorkdir` value leads loadSettings() to the registered work folder.
constexpr char kProductKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";

QString fromNative(const std::string& text) { return QString::fromStdString(text); }

// The user who asked for the removal: under root the one sudo or pkexec names.
const passwd* invokingUser() {
  if (geteuid() == 0) {
    const QByteArray sudoUser = qgetenv("SUDO_USER");
    if (!sudoUser.isEmpty()) {
      if (const passwd* pw = getpwnam(sudoUser.constData())) return pw;
    }
    bool ok = false;
    const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    if (ok) {
      if (const passwd* pw = getpwuid(uid)) return pw;
    }
  }
  return getpwuid(geteuid());
}

// Relative or missing home entries are skipped. HOME is added because it may differ from the
// account's entry; it can therefore appear twice.
QStringList allHomeFolders() {
  QStringList homes;
  setpwent();
  while (const passwd* pw = getpwent()) {
    if (pw->pw_dir != nullptr && pw->pw_dir[0] == '/') homes << QString::fromLocal8Bit(pw->pw_dir);
  }
  endpwent();
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty()) homes << home;
  return homes;
}

// The user's folders; the XDG variables count only when they are this user's own environment.
void setUserFolders(UninstallPlatform* p) {
  const passwd* pw = invokingUser();
  const QString home = pw ? QString::fromLocal8Bit(pw->pw_dir) : QDir::homePath();
  // Under sudo the XDG variables may belong to root. For a caller with uid 1000 and home
  // /home/user, the effective id 0 differs, so the result is /home/user/.config/autostart,
  // /home/user/.cache/Tessaly and owner 1000.
  const bool ownEnvironment = !pw || pw->pw_uid == geteuid();
  QString config = ownEnvironment ? qEnvironmentVariable("XDG_CONFIG_HOME") : QString();
  if (config.isEmpty()) config = home + "/.config";
  QString cache = ownEnvironment ? qEnvironmentVariable("XDG_CACHE_HOME") : QString();
  if (cache.isEmpty()) cache = home + "/.cache";
  p->autostartDir = config + "/autostart";
  p->productFolder = cache + "/Tessaly";
  p->productOwner = pw ? pw->pw_uid : geteuid();
}

// Overwrites the bundle's defaults, even with empty values, so call it only after a successful
// load.
void takeUninstallerKeys(const platform::settings::Settings& s, UninstallPlatform* p) {
  const auto& u = s.uninstaller;
  p->firewallRoot = fromNative(u.firewall_root);
  p->certRoot = fromNative(u.cert_root);
  p->rootCertificateName = fromNative(u.root_certificate_name);
  p->certRefresh.clear();
  for (const std::string& arg : u.cert_refresh) p->certRefresh << fromNative(arg);
  p->applicationsDir = fromNative(u.applications_dir);
  p->machineDataDir = fromNative(u.machine_data_dir);
}

// Settings: the named file, else the one beside the registered work folder.
void loadSettings(UninstallPlatform* p) {
  namespace settings = platform::settings;
  settings::Settings s;
  std::string error;
  const std::string env = settings::EnvPath();
  bool ok = env.empty() ? settings::LoadFile("", false, false, &s, &error)
                        : settings::LoadFile(env, true, true, &s, &error);
  p->brevaneSettings = fromNative(env);
  if (!ok) {
    // Unusable settings name no roots: the steps that need one pass over.
    qDebug().noquote() << "settings:" << fromNative(error);
    return;
  }
  // Taken from the first load, before the work folder's file is read into `s`: that file can
  // change the uninstaller keys but not the registry root.
  p->registryRoot = fromNative(s.registry_root);
  if (env.empty()) {
    std::string workdir;
    platform::registry::Registry reg(s.registry_root);
    // The file is tried only if the registry names a work folder.
    if (reg.Read(platform::registry::Hive::kLocalMachine, kProductKey, "BrevaneWorkdir", &workdir)
            .ok() &&
        settings::LoadFile(workdir + "/brevane-settings.json", false, false, &s, &error)) {
      s.registry_root = p->registryRoot.toStdString();
    }
  }
  takeUninstallerKeys(s, p);
}

}  // namespace

UninstallPlatform UninstallPlatform::fromEnvironment() {
  UninstallPlatform p;
  // Needs a living QCoreApplication, as does the line below.
  p.installFolder = QCoreApplication::applicationDirPath();
  p.runningProgram = QCoreApplication::applicationFilePath();
  loadSettings(&p);
  setUserFolders(&p);
  p.homeFolders = allHomeFolders();
  p.startDetached = [](const QString& program, const QStringList& args) {
    return QProcess::startDetached(program, args);
  };
  return p;
}
