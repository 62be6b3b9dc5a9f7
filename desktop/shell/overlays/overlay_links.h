// The two download addresses the pop-ups and the guide offer.
#ifndef DESKTOP_SHELL_OVERLAYS_OVERLAY_LINKS_H_
#define DESKTOP_SHELL_OVERLAYS_OVERLAY_LINKS_H_

#include <QString>

class QWidget;

// The client download page: `ipnoapi` followed at once by "/app/pxv/download.html".
QString clientDownloadPage(const QString& ipnoapi);

// The Windows client installer: "https://" + `host` + the installer's fixed path; empty when
// `host` is.
QString clientInstallerLink(const QString& host);

// Puts `link` on the clipboard; a link without a host is not copied: a box over `window` says
// the address is not set, and the result is false.
bool copyInstallerLink(QWidget* window, const QString& link);

// `download_host` of the settings file named by BREVANE_SETTINGS; empty when it cannot be read.
QString downloadHostFromFile();

#endif  // DESKTOP_SHELL_OVERLAYS_OVERLAY_LINKS_H_
