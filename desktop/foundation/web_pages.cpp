/*
 * Builds the agreement page's address, parsing the host with QUrl only to learn whether it names a
 * port.
 */
#include "desktop/foundation/web_pages.h"

#include <QUrl>

QString agreementPageAddress(const QString& webHost) {
  const QString path = QStringLiteral("/doc/allowance.html");
  if (QUrl(QStringLiteral("https://") + webHost).port() != -1)
    return QStringLiteral("https://") + webHost + path;
  return QStringLiteral("https://") + webHost + QStringLiteral(":443") + path;
}
