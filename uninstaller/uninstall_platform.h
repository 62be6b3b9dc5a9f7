// Everything the uninstaller touches outside its own window, gathered in one bundle of folders
// and names so that tests can point every removal at a temporary tree.
#ifndef UNINSTALLER_UNINSTALL_PLATFORM_H_
#define UNINSTALLER_UNINSTALL_PLATFORM_H_

#include <QString>
#include <QStringList>
#include <functional>

struct UninstallPlatform {
  QString installFolder;    // the program's own folder, absolute POSIX path; empty: unknown
  QString runningProgram;   // the uninstaller's own file, which a real install folder holds
  QString registryRoot;     // registry stand-in root
  QString brevaneSettings;  // BREVANE_SETTINGS as given; empty: beside the work folder
  QString firewallRoot;
  QString certRoot;
  QString rootCertificateName;
  QStringList certRefresh;  // program and arguments; empty: none
  QString applicationsDir = QStringLiteral("/usr/share/applications");
  QString autostartDir;     // the invoking user's autostart folder
  QString productFolder;    // the invoking user's private product folder (not created)
  uint productOwner = 0;    // the invoking user, who must own the product folder
  QString machineDataDir;   // empty: skipped
  QStringList homeFolders;  // every user's home folder: never an install folder
  int serverTimeoutMs = 30000;
  int killGraceMs = 3000;
  bool runSequence = true;  // false: the window only shows itself (the screenshot tour)

  // Each debug line also goes here when set (tests keep one log of all lines).
  std::function<void(const QString&)> log;
  // Starts a program that outlives the uninstaller; false when it could not be started.
  std::function<bool(const QString& program, const QStringList& args)> startDetached;

  // The bundle of this process: the settings file named by BREVANE_SETTINGS (else the defaults,
  // then the uninstaller keys of the settings beside the registered work folder), the invoking
  // user (SUDO_USER or PKEXEC_UID under root, else this user) and the program's folder.
  static UninstallPlatform fromEnvironment();
};

#endif  // UNINSTALLER_UNINSTALL_PLATFORM_H_
