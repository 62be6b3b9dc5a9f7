/*
 * Carries out what a file view's menus, double clicks and drops ask for: opening, revealing,
 * unsharing and sharing. Local files open directly, while folders and safebox files are passed on
 * as signals. Entering a safebox first runs a PIN query on a worker thread, then a password
 * dialog; `safeboxEntry` and `safeboxQueryRunning` tie the answer to the folder that was asked
 * for. Share changes also run in the background and request a reload when something changed.
 */
#include "desktop/browser/view_file_actions.h"

#include <QCoreApplication>
#include <QDebug>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/browser_host.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/local_paths.h"
#include "desktop/browser/share_actions.h"
#include "desktop/browser/view_seams.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/safebox_pin_thread.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/smessage_box.h"

namespace {

// Empty parts are dropped, so "safebox/PC/" gives two parts despite its trailing slash.
QStringList pathParts(const QString& path) { return path.split('/', Qt::SkipEmptyParts); }

}  // namespace

// The view is the QObject parent and deletes this object with itself. The other pointers are only
// stored, so their objects must stay alive as long as this one is used.
ViewFileActions::ViewFileActions(QWidget* view, BrowserHost* host, SettingsStore* config,
                                 ErrorHandle* errors, FileModel* model, Flavor flavor)
    : QObject(view),
      m_view(view),
      m_host(host),
      m_config(config),
      m_errors(errors),
      m_model(model),
      m_flavor(flavor) {}

// The translation context is the view's runtime class name, so the same source text can be
// translated differently for each view class.
QString ViewFileActions::translated(const char* text) const {
  return QCoreApplication::translate(m_view->metaObject()->className(), text);
}

// A null `arg` leaves the text untouched; an empty but non-null one still replaces %1.
void ViewFileActions::tip(QWidget* parent, const char* text, const QString& arg) const {
  QString shown = translated(text);
  if (!arg.isNull()) shown = shown.arg(arg);
  SMessageBox::showMessage(parent, translated("提示"), shown, 0, QString::fromLatin1(kTipIcon),
                           QString());
}

void ViewFileActions::open() {
  const VarnekPC::FileInfoList files = m_model->selectedFiles();
  if (files.size() == 1) openItem(files.first(), false);
}

void ViewFileActions::attribute() {
  AttributeDialog::attribute({m_host, m_config, m_errors}, m_model->selectedFiles(),
                             m_host->mainWindow());
}

void ViewFileActions::openItem(const VarnekPC::FileInfo& item, bool byDoubleClick) {
  if (item.isdir)
    openFolder(item);
  else
    openFile(item, byDoubleClick);
}

void ViewFileActions::openFolder(const VarnekPC::FileInfo& item) {
  // Outside the safebox area only a two-part path counts as an entry: "safebox/PC/" asks for the
  // password, whereas "safebox/PC/docs/" has three parts and opens directly. Inside that area
  // every folder takes the password route.
  const bool safeboxEntered =
      m_host->currentArea() == QLatin1String("safebox/") ||
      (item.path.startsWith(QLatin1String("safebox")) && pathParts(item.path).size() == 2);
  if (safeboxEntered) {
    // The running query's answer belongs to the entry it was asked for: keep that one.
    if (safeboxQueryRunning) return;
    safeboxEntry = item;
    checkSafeBoxPin();
    return;
  }
  emit pathChanged(item.path, item.showpath, m_host->currentWorkStation(),
                   PathChangedReason::kOpened);
}

void ViewFileActions::openFile(const VarnekPC::FileInfo& item, bool byDoubleClick) {
  if (!m_host->serverConnected()) return tip(m_view, "与服务端连接断开，无法打开文件。");
  if (!m_host->networkOnline()) return tip(m_view, "网络连接断开，无法打开文件。");
  // A double click judges by the current station or the item's real path, the menu's open by the
  // area of its display path. A safebox file is handed on before any local path is looked up.
  const bool safeboxFile = byDoubleClick ? m_host->currentWorkStation() == WorkStation::kSafebox ||
                                               item.path.startsWith(QLatin1String("safebox"))
                                         : areaOfShowpath(item) == 2;
  if (safeboxFile) {
    emit opensafeboxfile(item.path, item.name);
    return;
  }
  const QString local = localFilePath(item, m_config->backuppath);
  // The row no longer matches a local file, so the listing is reloaded after the notice.
  if (local.isEmpty()) {
    tip(m_view, "本地文件不存在，无法打开文件。");
    emit reloadRequested();
    return;
  }
  openLocalFile(m_host->viewSeams(), m_host->mainWindow(), local);
}

// A folder without a device part names no safebox: there is nothing to ask the cloud.
void ViewFileActions::checkSafeBoxPin() {
  if (safeboxQueryRunning) return;
  const QStringList parts = pathParts(safeboxEntry.path);
  // This check comes before the flag is set; returning after it would leave the flag on and block
  // later safebox entries.
  if (parts.size() < 2) return;
  safeboxQueryRunning = true;
  auto* thread = new SafeBoxPinInfoThread(QString::number(safeboxEntry.uid), QStringLiteral("get"),
                                          QString(), QString(), parts.at(1), m_config, m_errors);
  connect(thread, &SafeBoxPinInfoThread::mygetfinished, this,
          &ViewFileActions::getSafeBoxStateOver);
  connect(thread, &SafeBoxPinInfoThread::myerror, this, &ViewFileActions::getSafeBoxStateError);
  // The thread object has no parent and frees itself once it has finished, whether the query
  // succeeded or failed.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

void ViewFileActions::getSafeBoxStateError(int, QString msg) {
  // The flag is cleared only after the notice returns, so no second query starts while it is
  // showing.
  tip(m_host->mainWindow(), "获取保险箱状态信息失败：%1", msg);
  safeboxQueryRunning = false;
}

void ViewFileActions::getSafeBoxStateOver(QString salt) {
  if (salt.isEmpty()) {
    tip(m_view, "进入保险箱失败，保险箱未初始化。");
    safeboxQueryRunning = false;
    return;
  }
  // The entry is copied for use after the dialog, and the flag stays set until the dialog returns,
  // so opening another folder meanwhile cannot start a query. Only result 1 opens the folder.
  const VarnekPC::FileInfo entry = safeboxEntry;
  const int result = m_host->execSafeBoxPasswordVerify(m_view, QString::number(entry.uid), salt,
                                                       pathParts(entry.path).at(1));
  safeboxQueryRunning = false;
  if (result == 1)
    emit pathChanged(entry.path, entry.showpath, m_host->currentWorkStation(),
                     PathChangedReason::kOpened);
}

// On Linux the path goes to the file manager as it is: its look-alike form names another file.
void ViewFileActions::openspace() {
  const VarnekPC::FileInfoList files = m_model->selectedFiles();
  // With several items selected, only the first one's location is shown.
  if (files.isEmpty()) return;
  const QString path = files.first().path;
  if (m_flavor.logsOpenLocation) qDebug().noquote() << "open file " + path;
  revealPath(m_host->viewSeams(), m_host->mainWindow(), path);
}

void ViewFileActions::delfile() {
  const VarnekPC::FileInfoList files = m_model->selectedFiles();
  if (files.isEmpty() || m_host->currentWorkStation() != WorkStation::kShare) return;
  const int answer = SMessageBox::showMessage(
      m_host->mainWindow(), translated(m_flavor.unshareTitle),
      translated("取消共享不会删除您本地的源文件"), 0, QString::fromLatin1(kTipIcon), QString());
  // Only answer 0 goes on to unshare; any other answer leaves the shares alone.
  if (answer != 0) return;
  QStringList paths;
  // All selected paths travel in a single "del" request, so there is one toast for the whole
  // selection. Success also asks for a reload, while failure leaves the listing as it is.
  for (const VarnekPC::FileInfo& file : files) paths << file.path;
  auto* thread =
      new OperateShareListThread(QStringLiteral("del"), paths, QString(), m_config, m_errors);
  connect(thread, &OperateShareListThread::myfinished, this, [this] {
    showViewToast(m_host->viewSeams(), translated("取消共享文件成功！"), m_host->mainWindow());
    emit reloadRequested();
  });
  connect(thread, &OperateShareListThread::myerror, this, [this](int, QString msg) {
    showViewToast(m_host->viewSeams(), translated("取消共享文件失败：%1").arg(msg),
                  m_host->mainWindow());
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

void ViewFileActions::onAddShareDir() {
  if (m_host->currentWorkStation() != WorkStation::kShare) return;
  const QStringList chosen = chooseLocalPaths(m_host->viewSeams(), m_view, true);
  if (chosen.isEmpty() || chosen.first().isEmpty()) return;
  const QString folder = cleanAbsolutePath(chosen.first());
  // The refusal check sees the cleaned path, before the trailing slash is added.
  if (const char* refusal = folderRefusal(folder, m_config->backuppath, m_host->viewSeams()))
    return tip(m_view, refusal);
  // A folder is sent with exactly one closing slash: "/srv/S" becomes "/srv/S/", and the root "/"
  // stays as it is.
  addShares({folder.endsWith('/') ? folder : folder + '/'});
}

// The dialog returns files of one folder: the first stands for all.
void ViewFileActions::onAddShareFile() {
  if (m_host->currentWorkStation() != WorkStation::kShare) return;
  const QStringList chosen = chooseLocalPaths(m_host->viewSeams(), m_view, false);
  if (chosen.isEmpty() || chosen.first().isEmpty()) return;
  if (const char* refusal = fileRefusal(chosen.first(), m_config->backuppath, m_host->viewSeams()))
    return tip(m_view, refusal);
  addShares(chosen);
}

void ViewFileActions::dropEvent(QDropEvent* event) {
  // An empty list means there is nothing to share, so no request is started and no result box
  // follows.
  const QStringList paths = sharedDropPaths(event, m_host, m_config, m_view);
  if (!paths.isEmpty()) addShares(paths);
}

// A failure names the first refused path's reason; whatever was shared still shows.
void ViewFileActions::addShares(const QStringList& paths) {
  auto* sequence = new ShareAddSequence(paths, m_config, m_errors, this);
  // Connected before start() so that the result cannot be missed, however early it comes.
  connect(sequence, &ShareAddSequence::finished, this,
          [this](int added, int failed, const QString& firstError) {
            // If a and c are added but b fails, `added` is 2 and `failed` is 1: the failure text
            // appears and the listing still reloads. If every path fails, there is no reload.
            if (failed == 0)
              tip(m_view, "添加共享文件/文件夹成功。");
            else
              tip(m_view, "添加共享文件/文件夹失败：%1", firstError);
            if (added > 0) emit reloadRequested();
          });
  sequence->start();
}
