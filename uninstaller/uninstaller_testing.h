// Test support for the uninstaller's Qt Test programs (header only; never part of the program):
// a fake product tree on a temporary folder, a bundle pointing every removal into it, and the
// answer to the confirmation dialog given on the active modal widget.
#ifndef UNINSTALLER_UNINSTALLER_TESTING_H_
#define UNINSTALLER_UNINSTALLER_TESTING_H_

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "desktop/widgets/spush_button.h"
#include "platform/registry/registry.h"
#include "uninstaller/un_bind_widget.h"
#include "uninstaller/uninstall_platform.h"

namespace uninstaller_test {

inline constexpr char kClsid[] = "{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}";
inline constexpr char kShortcut[] = "VarnekTessaly(服务端).desktop";

inline void writeFile(const QString& path, const QByteArray& data, int mode = 0644) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(data);
  file.close();
  chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
}

inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fake server program: prints `output` and exits with `code` (after `sleepSeconds`).
inline void writeServer(const QString& path, const QString& output, int code,
                        int sleepSeconds = 0) {
  QByteArray script = "#!/bin/sh\n";
  if (sleepSeconds > 0) script += "exec sleep " + QByteArray::number(sleepSeconds) + "\n";
  script += "printf '%s\\n' '" + output.toUtf8() + "'\nexit " + QByteArray::number(code) + "\n";
  writeFile(path, script, 0755);
}

// The product as installed: program files, registry keys, rules, data folders and shortcuts,
// plus foreign things that must stay.
struct FakeTree {
  QTemporaryDir dir;
  QString root = dir.path();
  QString install = root + "/install";
  QString work = root + "/work";

  FakeTree() {
    writeServer(install + "/brevane", "Uninstall brevane service success ! ", 0);
    QFile::copy("/bin/sleep", install + "/Tessaly");
    writeFile(install + "/TessalyUnInstall", "uninstaller", 0755);
    writeFile(work + "/brevane/data.db", "work");
    writeRegistry();
    writeFile(root + "/fw/rules.json",
              R"([{"name": "m2m"}, {"name": "Tessaly"}, {"name": "ssh"}])");
    writeFile(root + "/cache/Tessaly/configure.ini", "ini");
    writeFile(root + "/cache/Tessaly/brevane/token", "t");
    writeFile(root + "/cache/Tessaly/update/pkg", "p");
    writeFile(root + "/machine/Tessaly/state", "m");
    for (const QString& d : {root + "/autostart/", root + "/apps/", root + "/apps/Varnek/"}) {
      writeFile(d + kShortcut, "[Desktop Entry]\n");
    }
    writeFile(root + "/apps/other.desktop", "[Desktop Entry]\n");
  }

  platform::registry::Registry registry() const {
    return platform::registry::Registry((root + "/reg").toStdString());
  }

  void writeRegistry() {
    using platform::registry::Hive;
    auto reg = registry();
    const std::string id = kClsid;
    const std::string un = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    reg.Write(Hive::kClassesRoot, "CLSID\\" + id, {{"a", "1"}});
    reg.Write(Hive::kClassesRoot, "CLSID\\WOW6432Node\\" + id, {{"a", "1"}});
    reg.Write(Hive::kClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}", {{"b", "2"}});
    reg.Write(Hive::kLocalMachine, "SOFTWARE\\Classes\\CLSID\\" + id + "\\shell\\open\\command",
              {{"BrevaneWorkdir", work.toStdString()}});
    reg.Write(
        Hive::kLocalMachine,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\" + id,
        {{"c", "3"}});
    reg.Write(Hive::kLocalMachine, un + "VarnekPC_is1", {{"d", "4"}});
    reg.Write(Hive::kLocalMachine, un + id + "_is1", {{"e", "5"}});
    reg.Write(Hive::kLocalMachine, un + "Other_is1", {{"f", "6"}});
  }

  UninstallPlatform platform(QStringList* log, QList<QStringList>* detached,
                             bool detachedStarts = true) const {
    UninstallPlatform p;
    p.installFolder = install;
    p.runningProgram = install + "/TessalyUnInstall";
    p.registryRoot = root + "/reg";
    p.brevaneSettings = root + "/settings.json";
    p.firewallRoot = root + "/fw";
    p.certRoot = root + "/certs";
    p.rootCertificateName = "Varnek Test Root";
    p.applicationsDir = root + "/apps";
    p.autostartDir = root + "/autostart";
    p.productFolder = root + "/cache/Tessaly";
    p.productOwner = geteuid();
    p.machineDataDir = root + "/machine/Tessaly";
    p.homeFolders = QStringList{root};
    p.serverTimeoutMs = 1500;
    p.killGraceMs = 3000;
    p.log = [log](const QString& line) { log->append(line); };
    p.startDetached = [detached, detachedStarts](const QString& program, const QStringList& args) {
      detached->append(QStringList{program} + args);
      return detachedStarts;
    };
    return p;
  }
};

// Answers the confirmation dialog once it is the active modal widget: "confirm", "cancel",
// "close", "escape" or "outside" (a press outside the popup). The poll goes with `window`: one
// left over from a run that never asked would answer the next test's dialog its own way.
inline void answerConfirmation(QObject* window, const QString& way, QStringList* log) {
  auto* poll = new QTimer(window);
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, way, log] {
    auto* dialog = qobject_cast<UnBindWidget*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    log->append("dialog");
    if (way == "confirm") {
      dialog->confirmButton()->click();
    } else if (way == "cancel") {
      dialog->cancelButton()->click();
    } else if (way == "close") {
      dialog->closeButton()->click();
    } else if (way == "escape") {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(dialog, &press);
    } else {
      const QPoint outside(dialog->width() + 20, dialog->height() + 20);
      QMouseEvent press(QEvent::MouseButtonPress, outside, dialog->mapToGlobal(outside),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(dialog, &press);
    }
  });
  poll->start();
}

}  // namespace uninstaller_test

#endif  // UNINSTALLER_UNINSTALLER_TESTING_H_
