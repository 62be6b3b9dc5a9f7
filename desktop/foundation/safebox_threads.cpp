/*
 * Has the local server decrypt a safebox file into a folder, and clears the folder that holds such
 * copies. OpenSafeBoxFile only supplies the request and reads the answer, while RequestThread does
 * the rest; ClearTempThread works on the disk alone.
 */
#include "desktop/foundation/safebox_threads.h"

#include <curl/curl.h>

#include <QFile>
#include <filesystem>
#include <system_error>

#include "desktop/foundation/product_folder.h"

namespace fs = std::filesystem;

namespace {

// Depth-first removal that looks at each entry's own type (symlink_status), so a link to a
// folder elsewhere is unlinked and its target left alone. Errors skip the entry and go on.
void removeTree(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return;
  if (fs::is_directory(status)) {
    fs::directory_iterator it(path, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) removeTree(it->path());
  }
  // Children go first because only an empty folder can be removed; one that still holds a skipped
  // entry stays.
  fs::remove(path, error);
}

}  // namespace

QString safeboxCopyFolder() {
  const QString folder = productFolder();
  // Without the empty check a refused product folder would yield "/safebox" at the file system's
  // root, and ClearTempThread would delete that.
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/safebox");
}

// ---- OpenSafeBoxFile ----

OpenSafeBoxFile::OpenSafeBoxFile(QString path, QString todir, SettingsStore* config,
                                 ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, "quorrelapi/v1/file",
                    {"open safebox file:", "error msg for OpenSafeBoxFile:", nullptr, "error msg:"},
                    nullptr),
      m_path(path),
      m_todir(todir) {}

OpenSafeBoxFile::~OpenSafeBoxFile() { stopAndWait(); }

void OpenSafeBoxFile::prepareRequest() {
  setRequest("decrypt", QJsonObject{{"path", m_path}, {"to_dir", m_todir}});
}

QString OpenSafeBoxFile::transportText(int curlcode) const {
  return QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(curlcode)));
}

void OpenSafeBoxFile::readAnswer(const QJsonObject& answer) {
  const QJsonObject data = answer.value(QLatin1String("data")).toObject();
  // An answer that passed as a success can still carry state -1, which is reported as an error
  // with code 0.
  if (VarnekPC::replyIntOnly(data.value(QLatin1String("state"))) == -1) {
    emit myerror(0, translated("打开保险箱文件失败"));
    return;
  }
  emit myfinished(data.value(QLatin1String("pid")).toString());
}

// ---- ClearTempThread ----

ClearTempThread::~ClearTempThread() {
  requestInterruption();
  quit();
  wait();
}

void ClearTempThread::run() {
  const QString folder = safeboxCopyFolder();
  if (folder.isEmpty()) return;
  removeTree(fs::path(QFile::encodeName(folder).toStdString()));
}
