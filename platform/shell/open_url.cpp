#include "platform/shell/open_url.h"

#include <QDesktopServices>

namespace platform::shell {

bool openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace platform::shell
