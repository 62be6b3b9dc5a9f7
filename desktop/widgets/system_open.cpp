/*
 * Tries the given opener or the platform's; on failure it logs the target, shows the box through
 * `tell` and returns false. The box comes before the return, so callers needn't report the failure
 * again.
 */
#include "desktop/widgets/system_open.h"

#include <QDebug>
#include <QDir>

#include "desktop/widgets/smessage_box.h"
#include "platform/shell/open_url.h"

namespace {

void tell(QWidget* parent, const QString& text) {
  SMessageBox::showMessage(parent, QStringLiteral("提示"), text, 0,
                           QStringLiteral(":/common/Common/tip.png"));
}

}  // namespace

QString cannotOpenText(const QUrl& url) {
  if (url.isLocalFile()) {
    return QStringLiteral("无法打开文件，系统中没有可以打开它的程序：%1")
        .arg(QDir::toNativeSeparators(url.toLocalFile()));
  }
  return QStringLiteral("无法打开网页，系统中没有可用的浏览器：%1").arg(url.toString());
}

bool openOrTell(QWidget* parent, const QUrl& url, const UrlOpener& opener) {
  // An empty `std::function` tests false, which selects the platform's opener.
  if (opener ? opener(url) : platform::shell::openUrl(url)) return true;
  qWarning().noquote() << "nothing opened" << url.toString();
  tell(parent, cannotOpenText(url));
  return false;
}

bool revealOrTell(QWidget* parent, const QString& path, const PathRevealer& revealer) {
  if (revealer ? revealer(path) : platform::shell::revealInFileManager(path)) return true;
  qWarning().noquote() << "nothing showed" << path;
  tell(parent, QStringLiteral("无法打开文件夹，系统中没有可用的文件管理器：%1")
                   .arg(QDir::toNativeSeparators(path)));
  return false;
}
