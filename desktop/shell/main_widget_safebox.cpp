// Opening a safebox file: the server decrypts a copy into the private "safebox" folder while
// a progress tip follows its events, then the copy opens in the program for its type.
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/safebox_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/download_temp_tip.h"
#include "desktop/shell/main_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "platform/shell/open_url.h"

namespace {

// The copies are plain text of encrypted files: only the owner may enter the folder.
bool makePrivateFolder(const QString& folder) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

void MainWidget::OnOpenSafeBoxFile(QString path, QString filename) {
  const QString folder = safeboxCopyFolder();
  const bool folderReady = makePrivateFolder(folder);
  m_decryptPid.clear();
  if (folderReady) {
    auto* worker = new OpenSafeBoxFile(path, folder, m_config, m_errors);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QEventLoop loop;
    connect(worker, &OpenSafeBoxFile::myfinished, &loop, [this, &loop](QString pid) {
      m_decryptPid = pid;
      loop.quit();
    });
    connect(worker, &OpenSafeBoxFile::myerror, &loop, [this, &loop](int code, QString msg) {
      qInfo().noquote() << "decrypt error:" << code << loggableAnswer(msg, knownSecrets(m_config));
      loop.quit();
    });
    worker->start();
    loop.exec();
  }
  const QString tipIcon = QStringLiteral(":/common/Common/tip.png");
  if (m_decryptPid.isEmpty()) {
    SMessageBox::showMessage(this, "提示", "打开保险箱文件失败", 0, tipIcon);
    return;
  }
  DownloadTempTip tip(this, m_config);
  connect(this, &MainWidget::safeboxvaluechange, &tip, &DownloadTempTip::OnValueChange);
  connect(this, &MainWidget::safeboxfinished, &tip, &DownloadTempTip::OnOtherClose);
  tip.exec();
  if (tip.result() == 4) {
    // The file opened is always ours: the folder we asked for and the view's file name.
    const QUrl url = QUrl::fromLocalFile(folder + "/" + filename);
    if (m_seams.openUrl)
      m_seams.openUrl(url);
    else
      platform::shell::openUrl(url);
  } else if (tip.result() == -1) {
    SMessageBox::showMessage(this, "提示", "打开保险箱文件失败", 0, tipIcon);
  }
}
