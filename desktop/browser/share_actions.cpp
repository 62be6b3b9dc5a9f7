/*
 * Decides which paths may be shared and sends the accepted ones. The refusal checks return
 * untranslated text, which the caller must translate in the ShareActions context, as
 * sharedDropPaths does. The sequence runs one request thread per path: an answer updates a count
 * and calls next, which starts the following path or reports the totals. Connect to finished
 * before calling start, because an empty list emits it inside that call.
 */
#include "desktop/browser/share_actions.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/local_paths.h"
#include "desktop/browser/view_seams.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/smessage_box.h"

// A const at namespace scope has internal linkage by default; the extern declaration in the header
// is what lets other sources link to it.
const char kTipIcon[] = ":/common/Common/tip.png";

namespace {

const char kShareRoot[] = "share/";
const char kInternalFormat[] = "Corvanth FileInfos";
const char kBackupRefusal[] =
    QT_TRANSLATE_NOOP("ShareActions", "不能设置备份目录到共享文件夹，请重新选择！");

}  // namespace

const char* folderRefusal(const QString& folder, const QString& backupPath,
                          const ViewSeams& seams) {
  if (isDriveRoot(folder))
    return QT_TRANSLATE_NOOP("ShareActions", "不支持选择磁盘分区进行共享，请重新选择！");
  if (onUsbDrive(seams, folder))
    return QT_TRANSLATE_NOOP("ShareActions", "不能选择移动设备进行共享，请重新选择！");
  if (isInBackupFolder(folder, backupPath)) return kBackupRefusal;
  return nullptr;
}

const char* fileRefusal(const QString& file, const QString& backupPath, const ViewSeams& seams) {
  if (onUsbDrive(seams, file))
    return QT_TRANSLATE_NOOP("ShareActions", "不能选择移动设备中的文件共享，请重新选择！");
  if (isInBackupFolder(file, backupPath)) return kBackupRefusal;
  return nullptr;
}

void shareDragEnter(QDragEnterEvent* event, BrowserHost* host) {
  const QMimeData* data = event->mimeData();
  if (host->currentPath() != QLatin1String(kShareRoot) ||
      !(data->hasUrls() || data->hasFormat(QLatin1String(kInternalFormat)))) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

QStringList sharedDropPaths(QDropEvent* event, BrowserHost* host, SettingsStore* config,
                            QWidget* target) {
  event->ignore();
  const QMimeData* data = event->mimeData();
  // A drag carrying only the internal format passes shareDragEnter but yields no paths here, since
  // this step requires URLs.
  if (!data->hasUrls() || host->currentPath() != QLatin1String(kShareRoot)) return {};
  QStringList paths;
  for (const QUrl& url : data->urls()) {
    // An empty local path would resolve to the working folder.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) continue;
    const QString path = cleanAbsolutePath(url.toLocalFile());
    if (const char* refusal = fileRefusal(path, config->backuppath, host->viewSeams())) {
      SMessageBox::showMessage(target, QCoreApplication::translate("ShareActions", "提示"),
                               QCoreApplication::translate("ShareActions", refusal), 0,
                               QString::fromLatin1(kTipIcon), QString());
      return {};
    }
    paths << path;
  }
  return paths;
}

ShareAddSequence::ShareAddSequence(QStringList paths, SettingsStore* config, ErrorHandle* errors,
                                   QObject* parent)
    : QObject(parent), m_paths(std::move(paths)), m_config(config), m_errors(errors) {}

void ShareAddSequence::start() { next(); }

void ShareAddSequence::next() {
  if (m_index >= m_paths.size()) {
    emit finished(m_added, m_failed, m_firstError);
    // Deferred because next can be running inside one of this object's own slots, whose frames are
    // still on the stack.
    deleteLater();
    return;
  }
  // m_index moves past the path before the thread starts, so the answer's call to next takes the
  // following one.
  auto* thread = new OperateShareListThread(QStringLiteral("add"), {m_paths.at(m_index++)},
                                            QString(), m_config, m_errors);
  connect(thread, &OperateShareListThread::myfinished, this, &ShareAddSequence::pathDone);
  connect(thread, &OperateShareListThread::myerror, this, &ShareAddSequence::pathFailed);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

void ShareAddSequence::pathDone() {
  ++m_added;
  next();
}

void ShareAddSequence::pathFailed(int, QString msg) {
  // Only the failure that finds the count at 0 stores its message: for a, b and c with b refused,
  // finished carries 2, 1 and b's message.
  if (m_failed++ == 0) m_firstError = msg;
  next();
}
