/*
 * Runs the update library's blocking calls on worker threads and reports what they find by signal.
 * The start-up check and the later check share one sequence: ask the library, pass its raw answer
 * on at once, then stop, announce a forced update, or download and verify the package before
 * announcing it. The about page's check only asks and reports, while the dialog's download only
 * downloads and verifies. The objects share ownership of the library, and an initialise has to
 * come before the checks because the later threads pass no parameters of their own.
 */
#include "desktop/shell/update/update_check_threads.h"

#include <QDebug>
#include <QFileInfo>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/worker_registry.h"
#include "desktop/shell/update/update_library.h"
#include "desktop/shell/update/update_package.h"

namespace {

// Both 0 and 105 let the caller go on to prune and verify; any other result ends the work before a
// file is looked at.
bool downloaded(int result) { return result == 0 || result == 105; }

// What the check steps found: nothing to report, a forced update, or a downloaded and verified
// package.
struct CheckOutcome {
  // The default lets `return {}` in checkSteps mean "nothing to report".
  enum Kind { kNothing, kForce, kReady } kind = kNothing;
  QString version;
  QString filepath;
};

// The check steps of both check threads; each thread reports the outcome as its own signal, and
// the library's answer itself through `answered` at once.
template <typename Thread>
CheckOutcome checkSteps(UpdateLibrary* library, bool logResult, Thread* thread) {
  QString text;
  bool hasText = false;
  const int result = library->check(&text, &hasText);
  if (logResult) qInfo() << "lib_skelder_checkupdate" << result;
  // Emitted before begin(), which runs on this same thread, so receivers have the answer without
  // waiting for the download.
  emit thread->answered(result, hasText, text);
  if (result != 0 || !hasText) {
    qInfo() << "没有检测到升级";
    return {};
  }
  qInfo() << "检测到有新版本";
  qInfo().noquote() << "upateInfo" << loggableAnswer(text);
  const CheckAnswer answer = parseCheckAnswer(text);
  // Tested before the force flag: an answer without a version reports nothing, even when it is
  // marked as forced.
  if (answer.version.isEmpty()) return {};
  // Returns without begin(): a forced update is downloaded later by the dialog, which shows the
  // progress.
  if (answer.force) return {CheckOutcome::kForce, answer.version, answer.filepath};
  const int begin = library->begin();
  qInfo() << "软件升级" << begin;
  if (!downloaded(begin)) return {};
  prunePackageFolder(packageFolder());
  if (!verifyPackageFile(answer.filepath, true)) return {};
  return {CheckOutcome::kReady, answer.version, answer.filepath};
}

// Emitted on the worker thread, as the steps end: the window's receivers get them queued.
template <typename Thread>
void report(Thread* thread, const CheckOutcome& outcome) {
  // kNothing emits no announcement; the flow then learns of the end from QThread::finished alone.
  if (outcome.kind == CheckOutcome::kForce)
    thread->announceForce(outcome.version, outcome.filepath);
  else if (outcome.kind == CheckOutcome::kReady)
    thread->announceFinished(outcome.version, outcome.filepath);
}

}  // namespace

UpdateCheckThread::UpdateCheckThread(std::shared_ptr<UpdateLibrary> library, QByteArray params)
    : m_library(std::move(library)), m_params(std::move(params)) {}

// Waits here rather than leaving it to a base class, because m_library and m_params are destroyed
// before a base destructor runs and work() may still be using them.
UpdateCheckThread::~UpdateCheckThread() { wait(); }

void UpdateCheckThread::work() {
  if (m_params.isEmpty()) return;
  makePackageFolder();
  qInfo().noquote() << "app update init json:" << QString::fromUtf8(m_params);
  // The initialise call sits inside the log statement, so removing this line as mere logging would
  // leave the check without parameters.
  qInfo() << "app update init:" << m_library->initialize(m_params);
  report(this, checkSteps(m_library.get(), true, this));
}

UpdateRecheckThread::UpdateRecheckThread(std::shared_ptr<UpdateLibrary> library)
    : m_library(std::move(library)) {}

UpdateRecheckThread::~UpdateRecheckThread() { wait(); }

void UpdateRecheckThread::work() { report(this, checkSteps(m_library.get(), false, this)); }

UpdateCheckNowThread::UpdateCheckNowThread(std::shared_ptr<UpdateLibrary> library)
    : m_library(std::move(library)) {
  setObjectName("about page update check");
  // current() may return null; the thread then runs without being enlisted.
  if (WorkerRegistry* workers = WorkerRegistry::current()) workers->enlist(this);
}

UpdateCheckNowThread::~UpdateCheckNowThread() {
  // Waits before withdrawing, so the registry lists the thread for as long as it runs.
  wait();
  if (WorkerRegistry* workers = WorkerRegistry::current()) workers->withdraw(this);
}

void UpdateCheckNowThread::run() {
  QString text;
  bool hasText = false;
  const int result = m_library->check(&text, &hasText);
  qInfo() << "about page check:" << result;
  emit checked(result, hasText, text);
}

PackageDownloadThread::PackageDownloadThread(std::shared_ptr<UpdateLibrary> library,
                                             QString packagePath)
    : m_library(std::move(library)), m_packagePath(std::move(packagePath)) {}

PackageDownloadThread::~PackageDownloadThread() { wait(); }

void PackageDownloadThread::work() {
  const int result = m_library->begin();
  qInfo() << "软件升级" << result;
  if (!downloaded(result)) {
    emit myerror();
    return;
  }
  prunePackageFolder(packageFolder());
  // The check's own file is verified; a newer stray file in the folder decides nothing.
  if (!QFileInfo::exists(m_packagePath)) {
    qInfo() << "upgrade file missing:" << m_packagePath;
    emit myfileerror();
    return;
  }
  if (verifyPackageFile(m_packagePath, true)) {
    emit myfinished();
  } else {
    emit myfileerror();
  }
}
