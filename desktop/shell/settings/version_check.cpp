#include "desktop/shell/settings/version_check.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/shell/update/update_library.h"
#include "desktop/shell/update/update_package.h"
#include "desktop/widgets/smessage_box.h"

namespace {

const char kTip[] = ":/common/Common/tip.png";

}  // namespace

VersionCheck::VersionCheck(SetWidget& panel, SettingsHost* host, SettingsStore* config)
    : m_panel(panel), m_host(host), m_config(config) {}

void VersionCheck::aboutPageOpened() {
  if (!m_redDotShown) return;
  m_redDotShown = false;
  m_panel.redDot()->hide();
  m_config->save();
  m_config->showRedDotVersion = m_pendingVersion;
}

void VersionCheck::offerNewVersion(bool found, const QString& version, const QString& path) {
  if (!found) return;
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

void VersionCheck::setUpdateFlow(UpdateFlow* flow) { m_updates = flow; }

void VersionCheck::check() {
  if (m_newVersion) {
    install(m_newVersionPath);
    return;
  }
  if (!m_host->isNetworkUp()) {
    SMessageBox::showMessage(&m_panel, SetWidget::tr("提示"),
                             SetWidget::tr("网络未连接，请先检查您的网络。"), 0,
                             QString::fromLatin1(kTip));
    return;
  }
  if (m_updates == nullptr) return;
  m_panel.statusLabel()->hide();
  m_panel.checkButton()->setEnabled(false);
  UpdateLibrary* library = m_updates->library().get();
  library->cancel();
  QString text;
  bool hasText = false;
  const int result = library->check(&text, &hasText);
  const CheckAnswer answer = parseCheckAnswer(text);
  if (result != 0 || !hasText || answer.version.isEmpty()) {
    qInfo() << "没有检测到升级";
    m_panel.statusLabel()->setText(SetWidget::tr("您的VarnekTessaly(服务端)已是最新版本"));
    m_panel.statusLabel()->show();
    m_panel.checkButton()->setEnabled(true);
    return;
  }
  qInfo() << "检测到有新版本" << loggableAnswer(text);
  offerCheckedVersion(answer);
  m_panel.checkButton()->setEnabled(true);
}

void VersionCheck::offerCheckedVersion(const CheckAnswer& answer) {
  AppUpdateWidget* dialog = m_updates->appUpdateWidget();
  if (QFileInfo::exists(answer.filepath)) {
    if (answer.force) {
      install(answer.filepath);
      return;
    }
    dialog->showInstallOffer(answer.version);
    dialog->exec();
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
    install(answer.filepath);
  } else {
    m_updates->library()->cancel();
  }
}

void VersionCheck::install(const QString& path) {
  if (m_updates != nullptr) m_updates->installUpdatePackage(path, 0);
}
