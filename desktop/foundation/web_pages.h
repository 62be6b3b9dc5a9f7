// Addresses of the maker's web pages that the settings panel and the sign-in window open.
#ifndef DESKTOP_FOUNDATION_WEB_PAGES_H_
#define DESKTOP_FOUNDATION_WEB_PAGES_H_

#include <QString>

// The licence and service agreement on the settings' web host, port 443 written out; a web host
// that names its own port (the stand-in cloud's "127.0.0.1:N") keeps it. An empty web host gives
// an address with no host, which the main window refuses to open.
QString agreementPageAddress(const QString& webHost);

#endif  // DESKTOP_FOUNDATION_WEB_PAGES_H_
