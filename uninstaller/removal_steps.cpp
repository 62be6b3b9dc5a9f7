// The removal sequence of the uninstaller's window, in the order it runs.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "platform/certstore/certstore.h"
#include "platform/firewall/firewall.h"
#include "platform/proctable/proctable.h"
#include "platform/registry/registry.h"
#include "uninstaller/file_removal.h"
#include "uninstaller/main_widget.h"
#include "uninstaller/un_bind_widget.h"

namespace {

using platform::registry::Hive;

// Used by registryRows() for the keys to delete and by readWorkFolder() for a value stored below
// one of them.
constexpr char kClsid[] = "{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}";
constexpr char kTipIcon[] = ":/common/Common/tip.png";
constexpr char kShortcut[] = "VarnekTessaly(服务端).desktop";

// One key to delete, as parent and subkey joined by a backslash; debugText is logged only when the
// deletion succeeds. The two char pointers are not owned and must point at string literals.
struct RegistryRow {
  Hive hive;
  const char* parent;
  QString subkey;
  const char* debugText;
};

// The rows come in pairs, a plain path and its WOW6432Node counterpart. Their order does not
// matter, because removeRegistryKeys passes over a key that does not exist.
QList<RegistryRow> registryRows() {
  const QString id = kClsid;
  const QString uninstallEntry = id + "_is1";
  const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const char* kUninstallWow =
      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const char* kNameSpace =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
  const char* kNameSpaceWow =
      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
  return {
      {Hive::kClassesRoot, "CLSID", id, "delete REG1 success"},
      {Hive::kClassesRoot, "CLSID\\WOW6432Node", id, "delete REG1 success"},
      {Hive::kLocalMachine, "SOFTWARE\\Classes\\CLSID", id, "delete REG2 success"},
      {Hive::kLocalMachine, "SOFTWARE\\WOW6432Node\\Classes\\CLSID", id, "delete REG2.1 success"},
      {Hive::kLocalMachine, kNameSpace, id, "delete REG3 success"},
      {Hive::kLocalMachine, kNameSpaceWow, id, "delete REG3.1 success"},
      {Hive::kLocalMachine, kUninstall, "VarnekPC_is1", "delete REG4 success"},
      {Hive::kLocalMachine, kUninstallWow, "VarnekPC_is1", "delete REG4.1 success"},
      {Hive::kLocalMachine, kUninstall, uninstallEntry, "delete REG5 success"},
      {Hive::kLocalMachine, kUninstallWow, uninstallEntry, "delete REG5.1 success"},
  };
}

QString now() { return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz"); }

// Runs a program to its end or its time-out (then SIGKILL); output as local 8-bit text.
struct RunResult {
  // Read started before finished: both are false when the launch failed, while started alone means
  // the time-out struck. exitCode is -1 until a normal exit supplies a real one.
  bool started = false;
  bool finished = false;
  int exitCode = -1;
  QString output;
};

// Blocks the window thread without running its event loop, so the bar stands still meanwhile. The
// time-out applies to the start and to the run separately: with 30000 ms a call can take up to 60
// s, plus 3 s for the kill.
RunResult runProgram(const QString& program, const QStringList& args,
                     const QProcessEnvironment& env, int timeoutMs) {
  RunResult result;
  QProcess process;
  process.setProcessEnvironment(env);
  // Error output joins the normal output, so uninstallServer can find the server's message
  // whichever stream it was written to.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  result.started = process.waitForStarted(timeoutMs);
  if (!result.started) return result;
  result.finished = process.waitForFinished(timeoutMs);
  // finished keeps its false after the kill, which lets the caller tell a time-out from a program
  // that ended by itself.
  if (!result.finished) {
    process.kill();
    process.waitForFinished(3000);
  }
  result.output = QString::fromLocal8Bit(process.readAll());
  // After a crash or a kill the exit code means nothing; -1 keeps it from being taken for a clean
  // 0.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return result;
}

}  // namespace

// m_complete is the gate for the last step: once it is false, startSelfDelete keeps the install
// folder. Entries in m_left stay in order of discovery without duplicates, because showEnd puts
// the first one on the step line and all of them in the tip.
void MainWidget::endIncomplete(const QString& why, const QString& left) {
  m_complete = false;
  if (!m_left.contains(left)) m_left << left;
  debug(QStringLiteral("incomplete: ") + why);
}

void MainWidget::onToDo() {
  // The flag is set before the first dialog or pause, since their nested event loops could deliver
  // a second call while this one is still under way.
  if (m_started || m_installFolder.isEmpty()) return;
  m_started = true;
  if (isDesktopRunning(QStringLiteral("Tessaly"))) {
    const int answer = SMessageBox::showMessage(
        this, tr("VarnekTessaly(服务端) 卸载"),
        tr("VarnekTessaly(服务端) 正在运行，是否关闭程序后再卸载！"), 1, kTipIcon, QString());
    // Any answer but 0 leaves everything as it was: no process has been asked to end yet.
    if (answer != 0) {
      close();
      return;
    }
    const QString exe = m_installFolder + "/Tessaly";
    // Looked up again instead of reusing the earlier scan, because processes may have ended or
    // started while the question was open.
    m_endingPids = platform::proctable::FindByExe(exe.toStdString());
    debug(QStringLiteral("end Tessaly: %1 process(es)").arg(m_endingPids.size()));
    platform::proctable::Terminate(m_endingPids, exe.toStdString());
    // Like a forced end: whatever ignores the request is killed after the grace time.
    QTimer::singleShot(m_platform.killGraceMs, this, &MainWidget::killEndingDesktop);
    pause(200);
  }
  // The last point of return: nothing has been deleted so far, though a running desktop program
  // has already been asked to end.
  if (!confirmRemoval()) {
    close();
    return;
  }
  m_fullRemoval = true;
  readWorkFolder();
  // Has to follow readWorkFolder: its check for the work folder relies on m_workFolder.
  removeDesktopData();
  m_closeButton->setEnabled(false);
  m_progressTimer.start();
  // From here stepsRunning() holds and reject() ignores requests to close, until kFinished is set.
  setProgressState(UninstallProgress::kRegistryKeys);
  debug(now());
  removeRegistryKeys();
  setProgressState(UninstallProgress::kFirewallRules);
  removeFirewallRules();
  setProgressState(UninstallProgress::kDataAndService);
  removeDataFolders();
  // Runs the server program from the install folder, so it must come before startSelfDelete; a
  // failure here also makes that step keep the folder.
  uninstallServer();
  removeRootCertificate();
  setProgressState(UninstallProgress::kShortcuts);
  debug(QStringLiteral("deldesk %1").arg(removeShortcuts() ? "true" : "false"));
  setProgressState(UninstallProgress::kSelfDelete);
  startSelfDelete();
  setProgressState(UninstallProgress::kFinished);
  finish();
}

void MainWidget::killEndingDesktop() {
  if (m_endingPids.empty()) return;
  platform::proctable::Kill(m_endingPids, (m_installFolder + "/Tessaly").toStdString());
  // Emptied so that the grace timer and the destructor cannot both kill: whichever comes second
  // returns at once.
  m_endingPids.clear();
}

bool MainWidget::isDesktopRunning(const QString& imageName) {
  // The search uses the full path in this install folder, not the bare name, so a program of the
  // same name elsewhere is not what is asked for.
  const QString exe = m_installFolder + '/' + imageName;
  const std::vector<pid_t> pids = platform::proctable::FindByExe(exe.toStdString());
  QStringList list;
  for (pid_t pid : pids) list << QString::number(pid);
  debug(QStringLiteral("scan %1: [%2]").arg(exe, list.join(", ")));
  return !pids.empty();
}

bool MainWidget::confirmRemoval() {
  UnBindWidget dialog(this);
  dialog.exec();
  // The result of exec() is not used; the dialog's own cancelled field decides, and only 0 lets
  // the removal go on.
  return dialog.cancelled == 0;
}

bool MainWidget::holdsWorkFolder(const QString& folder) {
  // isInside also holds when both are the same folder. With the work folder /srv/d/work, a call
  // for /srv/d or for /srv/d/work returns true and the caller must skip the deletion; a call for
  // /srv/e returns false. Without a registered work folder nothing is held back.
  if (m_workFolder.isEmpty() || !isInside(m_workFolder, folder)) return false;
  endIncomplete(
      QStringLiteral("%1 kept: the work folder %2 lies inside it").arg(folder, m_workFolder),
      folder);
  return true;
}

void MainWidget::removeDesktopData() {
  const QString folder = m_platform.productFolder;
  if (folder.isEmpty() || !isOwnedFolder(folder, m_platform.productOwner)) return;
  // Returning here keeps configure.ini as well, and the entry made by holdsWorkFolder means the
  // install folder will stay too.
  if (holdsWorkFolder(folder + "/brevane")) return;
  removeFile(folder + "/configure.ini");
  removeTree(folder + "/brevane");
  debug(QStringLiteral("removed configure.ini and brevane in ") + folder);
}

// The server keeps its work folder: read where it is before the registry keys go.
void MainWidget::readWorkFolder() {
  if (m_platform.registryRoot.isEmpty()) return;
  platform::registry::Registry reg(m_platform.registryRoot.toStdString());
  std::string dir;
  const std::string key =
      std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\shell\\open\\command";
  // A failed read leaves m_workFolder empty, and the later checks then take it that there is no
  // work folder to protect.
  if (!reg.Read(Hive::kLocalMachine, key, "BrevaneWorkdir", &dir).ok()) {
    debug(QStringLiteral("no BrevaneWorkdir registered"));
    return;
  }
  m_workFolder = QString::fromStdString(dir);
  debug(QStringLiteral("BrevaneWorkdir ") + m_workFolder);
  // A settings path supplied by the platform wins. Otherwise it is derived, so /srv/d gives
  // /srv/d/brevane-settings.json, which uninstallServer hands to the server in BREVANE_SETTINGS.
  if (m_platform.brevaneSettings.isEmpty()) {
    m_platform.brevaneSettings = m_workFolder + "/brevane-settings.json";
  }
}

void MainWidget::removeRegistryKeys() {
  if (m_platform.registryRoot.isEmpty()) {
    debug(QStringLiteral("no registry root: keys passed over"));
    return;
  }
  platform::registry::Registry reg(m_platform.registryRoot.toStdString());
  for (const RegistryRow& row : registryRows()) {
    const std::string key = std::string(row.parent) + "\\" + row.subkey.toStdString();
    const auto status = reg.DeleteKey(row.hive, key);
    if (status.ok()) {
      debug(row.debugText);
    } else if (status.code != platform::registry::Code::kKeyNotFound) {
      debug(QString::fromStdString(status.message));
    }
  }
}

void MainWidget::removeFirewallRules() {
  for (const char* name : {"m2m", "Tessaly"}) {
    debug(QStringLiteral("netsh advfirewall firewall delete rule name=\"%1\"").arg(name));
    if (m_platform.firewallRoot.isEmpty()) {
      debug(QStringLiteral("no firewall root: rule passed over"));
      // Goes on rather than returning, so the log still shows the command line for the second
      // rule.
      continue;
    }
    int deleted = 0;
    const auto status =
        platform::firewall::DeleteRule(m_platform.firewallRoot.toStdString(), name, &deleted);
    debug(status.ok ? QStringLiteral("Deleted %1 rule(s).").arg(deleted)
                    : QString::fromStdString(status.message));
  }
}

void MainWidget::removeDataFolders() {
  const QString product = m_platform.productFolder;
  // holdsWorkFolder comes last because it has a side effect: it marks the removal incomplete and
  // lists the folder as left behind, which must not happen for a folder that is not there.
  if (!product.isEmpty() && QFileInfo::exists(product) && !holdsWorkFolder(product)) {
    if (isOwnedFolder(product, m_platform.productOwner)) {
      debug(QStringLiteral("remove ") + product + (removeTree(product) ? "" : " (partly)"));
    } else {
      debug(QStringLiteral("product folder left alone (symlink or another owner): ") + product);
    }
  }
  const QString machine = m_platform.machineDataDir;
  if (!machine.isEmpty() && QFileInfo::exists(machine) && !holdsWorkFolder(machine)) {
    debug(QStringLiteral("remove ") + machine + (removeTree(machine) ? "" : " (partly)"));
  }
}

void MainWidget::uninstallServer() {
  const QString server = m_installFolder + "/brevane";
  debug(QStringLiteral("\"%1\" uninstall").arg(server));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!m_platform.brevaneSettings.isEmpty())
    env.insert("BREVANE_SETTINGS", m_platform.brevaneSettings);
  // A missing program yields the default result, whose started is false, so it is reported below
  // as not started without an attempt to launch it.
  const RunResult run = QFileInfo(server).isFile()
                            ? runProgram(server, {"uninstall"}, env, m_platform.serverTimeoutMs)
                            : RunResult{};
  debug(QStringLiteral("unBrevaneSDK"));
  debug(run.output);
  if (run.finished) debug(QStringLiteral("exit code %1").arg(run.exitCode));
  // Done is a clean exit, or a service that was never there.
  const bool done =
      run.finished &&
      (run.exitCode == 0 || (run.exitCode == 1 && run.output.contains("is not installed")));
  if (!done) {
    // started is tested first, because a program that never started has finished false as well and
    // would otherwise be logged as timed out.
    endIncomplete(!run.started    ? QStringLiteral("server program missing or not started")
                  : !run.finished ? QStringLiteral("server uninstall timed out")
                                  : QStringLiteral("server uninstall failed"),
                  tr("VarnekTessaly(服务端) 服务"));
  }
  // Gives the event loop a turn after the blocking run, so the bar can move and the window
  // repaint.
  pause(500);
}

void MainWidget::removeRootCertificate() {
  const QString name = m_platform.rootCertificateName;
  debug(QStringLiteral("certmgr -c -del -n %1 -s -r localMachine AuthRoot").arg(name));
  std::vector<std::string> deleted;
  const auto status = platform::certstore::DeleteByCommonName(m_platform.certRoot.toStdString(),
                                                              name.toStdString(), &deleted);
  QString output = status.ok ? QString() : QString::fromStdString(status.message);
  // Listed whatever the status says, so certificates deleted before an error still show up in the
  // log.
  for (const std::string& path : deleted)
    output += "deleted " + QString::fromStdString(path) + '\n';
  // The refresh command is needed only when the store has changed. Its first entry is the program
  // and the rest are arguments; the list must not be empty, since first() requires an element.
  if (!deleted.empty() && !m_platform.certRefresh.isEmpty()) {
    const QStringList refresh = m_platform.certRefresh;
    output +=
        runProgram(refresh.first(), refresh.mid(1), QProcessEnvironment::systemEnvironment(), 30000)
            .output;
  }
  debug(QStringLiteral("unUwp cer"));
  debug(output);
  pause(500);
}

bool MainWidget::removeShortcuts() {
  const QString paths[] = {m_platform.autostartDir + '/' + kShortcut,
                           m_platform.applicationsDir + '/' + kShortcut,
                           m_platform.applicationsDir + "/Varnek/" + kShortcut};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) debug(paths[i]);
    // A shortcut that was never created is no problem: removeFile counts a missing file as done,
    // and it takes away a symlink without touching its target.
    removeFile(paths[i]);
  }
  return true;
}

// True means only that the shell was started, not that the folder is gone; without a startDetached
// function the result is false. The word sh after the script fills $0 and the folder becomes $1,
// so with a delay of 2 the folder "/opt/a b" is removed as one name after two seconds. The --
// keeps a name from being read as an option.
bool MainWidget::startFolderRemoval(int delaySeconds) {
  // The folder travels as an argument, never inside the script text.
  const QString script = QStringLiteral("sleep %1; rm -rf -- \"$1\"").arg(delaySeconds);
  return m_platform.startDetached &&
         m_platform.startDetached("/bin/sh", {"-c", script, "sh", m_removalFolder});
}

// Each check that fails returns with the folder kept and listed, and m_removalAllowed is set only
// after the last of them. That flag is also what onNoClicked relies on, so a new check belongs
// above the line that sets it.
void MainWidget::startSelfDelete() {
  if (!m_complete) {
    debug(QStringLiteral("install folder kept: ") + m_installFolder);
    if (!m_left.contains(m_installFolder)) m_left << m_installFolder;
    return;
  }
  QString why;
  if (!isInstallFolder(m_installFolder, m_platform.runningProgram, m_platform.homeFolders, &why)) {
    endIncomplete(QStringLiteral("install folder kept (%1): %2").arg(why, m_installFolder),
                  m_installFolder);
    return;
  }
  // The folder removed is the one verified, however the install folder was spelt.
  m_removalFolder = resolvedPath(m_installFolder);
  // Compared with the resolved folder, the path rm will be given, so a work folder reached through
  // a link is still recognised as lying inside.
  if (!m_workFolder.isEmpty() && isInside(m_workFolder, m_removalFolder)) {
    endIncomplete(
        QStringLiteral("install folder kept: the work folder %1 lies inside it").arg(m_workFolder),
        m_installFolder);
    return;
  }
  // rm crosses into mounts, and a mount shows any folder (the work folder too) inside.
  const QString mount = mountBelow(m_removalFolder);
  if (!mount.isEmpty()) {
    endIncomplete(QStringLiteral("install folder kept: %1 is mounted inside it").arg(mount),
                  m_installFolder);
    return;
  }
  // Set before the start is tried, so that after a failed start the button on the end page can try
  // again.
  m_removalAllowed = true;
  if (!startFolderRemoval(2)) {
    m_complete = false;
    // Needs no check for duplicates: m_complete was still true on entry, so no earlier step has
    // listed anything.
    m_left << m_installFolder;
    SMessageBox::showMessage(this, tr("提示"), tr("删除文件失败！"), 0, kTipIcon, QString());
    return;
  }
  debug(QStringLiteral("to del dir"));
}

void MainWidget::finish() {
  // The state is already kFinished, so a timer tick during this pause brings the bar to 100 before
  // showEnd stops the timer.
  pause(200);
  debug(now());
  showEnd(m_complete);
}

// Also sets m_complete, so removalComplete() agrees with the page shown even when this is called
// without a removal. The progress state is left as it is.
void MainWidget::showEnd(bool complete) {
  m_complete = complete;
  m_progressTimer.stop();
  m_progressValue = 100;
  m_progressBar->setValue(100);
  m_bottomButton->setEnabled(true);
  m_bottomButton->setText(tr("完成"));
  m_statusLabel->setText(complete ? completeStatusText() : incompleteStatusText());
  m_stepLabel->setText(QString());
  m_stepLabel->setToolTip(QString());
  if (!complete) {
    // An end that left something behind must not look like success: the bar takes the warning
    // colour and the step line names what is left (the first, all of them in the tip).
    m_progressBar->setStyleSheet(progressBarStyle(QLatin1String(kIncompleteBarColour)));
    // An incomplete removal never deletes the install folder.
    if (!m_installFolder.isEmpty() && !m_left.contains(m_installFolder)) m_left << m_installFolder;
    // value(0) gives an empty string when nothing is listed, which can happen when the install
    // folder is empty too.
    const QString left = tr("未能删除：%1").arg(m_left.value(0));
    // Cutting the middle keeps the start of the text and the end of the path readable within the
    // label's fixed width; the tip has the full paths.
    m_stepLabel->setText(
        elidedText(left, m_stepLabel->width(), m_stepLabel->font(), Qt::ElideMiddle));
    m_stepLabel->setToolTip(m_left.join(QLatin1Char('\n')));
  }
  // Undoes the disabling in onToDo.
  m_closeButton->setEnabled(true);
}
