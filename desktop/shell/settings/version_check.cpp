/*
 * Runs the about page's update check and the red dot that announces a version. The button enters
 * `check`, which installs an already offered version, stops with a message, joins a check the flow
 * is running or starts one on a worker thread. Answers end in `checked`, which shows a status or
 * goes on to the dialogs; only a version found by a joined check is left to the flow. `m_checking`
 * bars a second check until the answer is in, while `m_newVersion` turns the button into an
 * install button.
 */
#include "desktop/shell/settings/version_check.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/shell/update/update_check_threads.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/shell/update/update_library.h"
#include "desktop/shell/update/update_package.h"
#include "desktop/widgets/smessage_box.h"

namespace {

const char kTip[] = ":/common/Common/tip.png";

}  // namespace

VersionCheck::VersionCheck(SetWidget& panel, SettingsHost* host, SettingsStore* config)
    : m_panel(panel), m_host(host), m_config(config) {}

// Opening the page takes away the dot but not the offer: `m_newVersion` and the path stay, so the
// button still installs.
void VersionCheck::aboutPageOpened() {
  if (!m_redDotShown) return;
  m_redDotShown = false;
  m_panel.redDot()->hide();
  m_config->save();
  m_config->showRedDotVersion = m_pendingVersion;
}

void VersionCheck::offerNewVersion(bool found, const QString& version, const QString& path) {
  if (!found) return;
  // The same version is ignored only while its dot is still showing; a different one replaces the
  // pending version and path.
  if (m_redDotShown && version == m_pendingVersion) return;
  m_redDotShown = true;
  m_pendingVersion = version;
  m_newVersionPath = path;
  m_panel.redDot()->show();
  m_newVersion = true;
  m_panel.checkButton()->setText(SetWidget::tr("立即升级"));
  m_panel.statusLabel()->setText(SetWidget::tr("检测到新版本 ") + version);
  m_panel.statusLabel()->show();
}

// The flow may be null: `check`, `checked` and `install` test for it. The two methods that start
// or join a check rely on the test in `check`.
void VersionCheck::setUpdateFlow(UpdateFlow* flow) { m_updates = flow; }

void VersionCheck::check() {
  if (m_newVersion) {
    install(m_newVersionPath);
    return;
  }
  // Tested before the network, since being online would not help without a host. A null flow
  // passes this test and ends silently further down, after the network message has had its chance.
  if (m_updates != nullptr && m_updates->listHost().isEmpty()) {
    // Nothing to try again later: the settings name no update host.
    showStatus(SetWidget::tr("未设置更新服务器，无法检测更新。"));
    return;
  }
  if (!m_host->isNetworkUp()) {
    SMessageBox::showMessage(&m_panel, SetWidget::tr("提示"),
                             SetWidget::tr("网络未连接，请先检查您的网络。"), 0,
                             QString::fromLatin1(kTip));
    return;
  }
  if (m_updates == nullptr || m_checking) return;
  m_checking = true;
  m_panel.checkButton()->setEnabled(false);
  showStatus(SetWidget::tr("正在检测更新…"));
  // The library answers one check at a time: a check of the flow that runs already (the one at
  // start) answers the page too, instead of a second one queued behind it.
  if (m_updates->isChecking()) {
    joinRunningCheck();
    return;
  }
  startOwnCheck();
}

// Listens to two signals of the flow, and the first that settles the matter disconnects both, so
// later checks of the flow do not reach this page again.
void VersionCheck::joinRunningCheck() {
  auto answered = std::make_shared<bool>(false);
  // Shared because both lambdas need the handles of both connections, and the list is still being
  // filled when they are made.
  auto connections = std::make_shared<QList<QMetaObject::Connection>>();
  auto drop = [connections] {
    for (const QMetaObject::Connection& c : *connections) QObject::disconnect(c);
  };
  *connections << QObject::connect(
      m_updates, &UpdateFlow::checkAnswered, &m_panel,
      [this, answered, drop](int result, bool hasText, const QString& text) {
        *answered = true;
        drop();
        const QString version = parseCheckAnswer(text).version;
        // Failures, empty answers and a closed page take the common path through `checked`. Only a
        // usable version with the panel still shown is reported here, without opening a dialog.
        if (result != 0 || !hasText || version.isEmpty() || !m_panel.isShown()) {
          checked(result, hasText, text);
          return;
        }
        // The flow goes on to fetch that version and offers it itself.
        m_checking = false;
        m_panel.checkButton()->setEnabled(true);
        showStatus(SetWidget::tr("检测到新版本 ") + version);
      });
  // A check that ended without asking the library (no usable host): the page asks it itself.
  *connections << QObject::connect(m_updates, &UpdateFlow::checkEnded, &m_panel,
                                   [this, answered, drop] {
                                     // An answer has already dealt with the page, so the end of
                                     // that check must not start a second one.
                                     if (*answered) return;
                                     drop();
                                     startOwnCheck();
                                   });
}

void VersionCheck::startOwnCheck() {
  m_updates->library()->cancel();
  // The library waits on the update host for up to a minute: not on the window thread.
  auto* thread = new UpdateCheckNowThread(m_updates->library());
  // With the panel as context the lambda runs on the panel's thread, so `checked` may touch
  // widgets although the signal comes from the worker. The connection ends with the panel.
  QObject::connect(
      thread, &UpdateCheckNowThread::checked, &m_panel,
      [this](int result, bool hasText, const QString& text) { checked(result, hasText, text); });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

// Clears the busy state before any early return, so the button can be used again whichever way the
// answer goes.
void VersionCheck::checked(int result, bool hasText, const QString& text) {
  m_checking = false;
  m_panel.checkButton()->setEnabled(true);
  // A version found meanwhile keeps its offer; a page closed meanwhile shows nothing new.
  if (m_newVersion) return;
  // `isVisibleTo` is false when the button or a parent below the panel is hidden, which tells that
  // another page is open. The status is hidden so that the "checking" text does not wait there for
  // the next visit.
  if (!m_panel.isShown() || !m_panel.checkButton()->isVisibleTo(&m_panel)) {
    qInfo() << "version check answer dropped: the about page was closed";
    m_panel.statusLabel()->hide();
    return;
  }
  const CheckAnswer answer = parseCheckAnswer(text);
  // Tested ahead of the failure branch, which takes every other nonzero result as well as a zero
  // result without text or without a version.
  if (result == UpdateLibrary::kNoUpdate) {
    qInfo() << "没有检测到升级";
    showStatus(SetWidget::tr("您的VarnekTessaly(服务端)已是最新版本"));
    return;
  }
  if (result != 0 || !hasText || answer.version.isEmpty()) {
    qInfo() << "检测更新失败" << result;
    showStatus(SetWidget::tr("检测更新失败，请稍后重试。"));
    return;
  }
  qInfo() << "检测到有新版本" << loggableAnswer(text);
  // The offer's dialog speaks now.
  m_panel.statusLabel()->hide();
  if (m_updates != nullptr) offerCheckedVersion(answer);
}

void VersionCheck::showStatus(const QString& text) {
  m_panel.statusLabel()->setText(text);
  m_panel.statusLabel()->show();
}

// Chooses by two facts, whether the package is already on disk and whether the update is forced.
// On disk and forced installs without asking; on disk and optional asks first. A missing package
// goes through the dialog's forced update or its download offer.
void VersionCheck::offerCheckedVersion(const CheckAnswer& answer) {
  AppUpdateWidget* dialog = m_updates->appUpdateWidget();
  if (QFileInfo::exists(answer.filepath)) {
    if (answer.force) {
      install(answer.filepath);
      return;
    }
    dialog->showInstallOffer(answer.version);
    dialog->exec();
    // `exec` blocks until the dialog closes, so the choice is read only afterwards; 0 means
    // install. Any other choice stores the version in the configuration as the one turned down.
    if (dialog->userChoice == 0) {
      install(answer.filepath);
    } else {
      m_config->appupdateversion = answer.version;
      m_config->save();
    }
    return;
  }
  if (answer.force) {
    dialog->startForcedUpdate(answer.version, answer.filepath);
  } else {
    dialog->showDownloadOffer(answer.version, answer.filepath);
  }
  dialog->exec();
  if (dialog->userChoice == 0) {
    // Both the forced and the offered download end here: 0 installs from the path in the answer,
    // anything else cancels the library's work.
    install(answer.filepath);
  } else {
    m_updates->library()->cancel();
  }
}

void VersionCheck::install(const QString& path) {
  if (m_updates != nullptr) m_updates->installUpdatePackage(path, 0);
}
