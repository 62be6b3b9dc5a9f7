#include "desktop/shell/overlays/overlay_links.h"

#include <string>

#include "platform/settings/settings.h"

QString clientDownloadPage(const QString& ipnoapi) {
  return QStringLiteral("%1/app/pxv/download.html").arg(ipnoapi);
}

QString clientInstallerLink(const QString& host) {
  return QStringLiteral("https://") + host +
         QStringLiteral("/pxv-pc-app-update/download/pxvtessaly_pcclient_latest.exe");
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
