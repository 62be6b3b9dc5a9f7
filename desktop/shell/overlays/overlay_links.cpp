/*
 * Builds the two download addresses and copies a link on request. Unreadable settings give an
 * empty host, that gives an empty installer link, and copyInstallerLink refuses it with a message
 * box.
 */
#include "desktop/shell/overlays/overlay_links.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <string>

#include "desktop/widgets/smessage_box.h"
#include "platform/settings/settings.h"

QString clientDownloadPage(const QString& ipnoapi) {
  // Slashes are not merged: a base ending in one yields "//app".
  return QStringLiteral("%1/app/pxv/download.html").arg(ipnoapi);
}

QString clientInstallerLink(const QString& host) {
  // "https:///..." would be no address at all.
  if (host.trimmed().isEmpty()) return QString();
  return QStringLiteral("https://") + host +
         QStringLiteral("/pxv-pc-app-update/download/pxvtessaly_pcclient_latest.exe");
}

bool copyInstallerLink(QWidget* window, const QString& link) {
  if (link.isEmpty() || QUrl(link, QUrl::StrictMode).host().isEmpty()) {
    SMessageBox::showMessage(window, "提示", "网页地址未设置，无法复制链接。", 0,
                             ":/common/Common/tip.png");
    return false;
  }
  QGuiApplication::clipboard()->setText(link);
  return true;
}

QString downloadHostFromFile() {
  platform::settings::Settings s;
  std::string error;
  if (!platform::settings::Load("", &s, &error)) {
    qWarning("overlays: settings not loaded: %s", error.c_str());
    return QString();
  }
  return QString::fromStdString(s.download_host);
}
