// The two download addresses the pop-ups and the guide offer.
#ifndef DESKTOP_SHELL_OVERLAYS_OVERLAY_LINKS_H_
#define DESKTOP_SHELL_OVERLAYS_OVERLAY_LINKS_H_

#include <QString>

// The client download page: `ipnoapi` followed at once by "/app/pxv/download.html".
QString clientDownloadPage(const QString& ipnoapi);

// The Windows client installer: "https://" + `host` + the installer's fixed path.
QString clientInstallerLink(const QString& host);

// `download_host` of the settings file named by BREVANE_SETTINGS; empty when it cannot be read.
QString downloadHostFromFile();

#endif  // DESKTOP_SHELL_OVERLAYS_OVERLAY_LINKS_H_
