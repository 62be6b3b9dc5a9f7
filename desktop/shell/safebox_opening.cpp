#include "desktop/shell/safebox_opening.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/safebox_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/download_temp_tip.h"
#include "desktop/shell/main_widget.h"
#include "desktop/widgets/smessage_box.h"

namespace {

// The copies are plain text of encrypted files: only the owner may enter the folder.
bool makePrivateFolder(const QString& folder) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The file opened is always ours: the folder we asked for and the view's file name. The server
// leaves a link or a folder of that name alone and writes the copy under a free name beside it;
// opening the name then would show whatever the link points at, so the reported copy is taken,
// but only a regular file right inside our folder.
QString copyIn(const QString& folder, const QString& filename, const QString& reported) {
  const QString named = folder + "/" + filename;
  const QFileInfo held(named);
  if (!held.isSymLink() && (held.isFile() || !held.exists())) return named;
  const QFileInfo copy(QDir::cleanPath(QString(reported).replace('\\', '/')));
  if (copy.isSymLink() || !copy.isFile() || copy.absolutePath() != QDir::cleanPath(folder))
    return QString();
  return copy.filePath();
}

}  // namespace

SafeboxOpening::SafeboxOpening(MainWidget& window, SettingsStore* config, ErrorHandle* errors)
    : m_window(window), m_config(config), m_errors(errors) {}

void SafeboxOpening::startDecrypt(const QString& path, const QString& folder) {
  auto* worker = new OpenSafeBoxFile(path, folder, m_config, m_errors);
  QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  m_wait.requestSent();
  QEventLoop loop;
  // Set as soon as the server names the job: its first events may follow at once.
  QObject::connect(worker, &OpenSafeBoxFile::myfinished, &loop, [this, &loop](QString id) {
    m_wait.requestAnswered(id);
    loop.quit();
  });
  QObject::connect(worker, &OpenSafeBoxFile::myerror, &loop, [this, &loop](int code, QString msg) {
    qInfo().noquote() << "decrypt error:" << code << loggableAnswer(msg, knownSecrets(m_config));
    loop.quit();
  });
  worker->start();
  loop.exec();
  m_wait.requestOver();
}

void SafeboxOpening::abandon() {
  if (!m_busy) return;
  m_abandoned = true;
  if (m_tip) m_tip->OnMyColse();
}

void SafeboxOpening::open(const QString& path, const QString& filename) {
  // The wait for the job's id takes input: a second open would take over the one id the
  // window's events are matched with, and the first tip would wait for good.
  if (m_busy) return;
  m_busy = true;
  m_abandoned = false;
  const auto done = qScopeGuard([this] { m_busy = false; });
  const QString folder = safeboxCopyFolder();
  const bool folderReady = makePrivateFolder(folder);
  m_wait.clear();
  if (folderReady) startDecrypt(path, folder);
  if (m_abandoned) return;
  const QString tipIcon = QStringLiteral(":/common/Common/tip.png");
  if (m_wait.pid().isEmpty()) {
    SMessageBox::showMessage(&m_window, "提示", "打开保险箱文件失败", 0, tipIcon);
    return;
  }
  // The job may have ended already; then there is no progress left to show.
  DecryptEnd end;
  if (const std::optional<DecryptEnd> early = m_wait.takeEarlyEnd()) {
    end = *early;
  } else {
    DownloadTempTip tip(&m_window, m_config);
    QObject::connect(&m_window, &MainWidget::safeboxvaluechange, &tip,
                     &DownloadTempTip::OnValueChange);
    QObject::connect(&m_window, &MainWidget::safeboxfinished, &tip, &DownloadTempTip::OnOtherClose);
    m_tip = &tip;
    tip.exec();
    if (m_abandoned) return;
    end = {static_cast<DecryptState>(tip.result()), tip.targetPath()};
  }
  const bool ready = end.state == DecryptState::kDone;
  const QString copy = ready ? copyIn(folder, filename, end.reportedPath) : QString();
  if (!copy.isEmpty()) {
    m_window.openUrl(QUrl::fromLocalFile(copy));
  } else if (ready || end.state == DecryptState::kFailed) {
    SMessageBox::showMessage(&m_window, "提示", "打开保险箱文件失败", 0, tipIcon);
  }
}
