/*
 * Binds a shared library's functions at run time and forwards calls to them. The constructor fills
 * six pointers, and m_init doubles as the flag that all are usable, so the other methods test it
 * alone. Events come back through updateCallback, which passes progress to the current download
 * thread.
 */
#include "desktop/shell/update/update_library.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/update_threads.h"

namespace {

template <typename Fn>
Fn lookUp(void* handle, const char* name) {
  // With glibc a null handle means RTLD_DEFAULT, so dlsym would search the whole process instead
  // of failing.
  return handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

}  // namespace

SkelderLibrary::SkelderLibrary(const QString& path) {
  const QString file =
      path.isEmpty() ? QCoreApplication::applicationDirPath() + "/libSkelder.so" : path;
  void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  m_check = lookUp<CheckFn>(handle, "lib_skelder_checkupdate");
  m_begin = lookUp<PlainFn>(handle, "lib_skelder_beginupdate");
  m_cancel = lookUp<PlainFn>(handle, "lib_skelder_cancelupdate");
  m_len = lookUp<LenFn>(handle, "SysStringLen");
  m_free = lookUp<FreeFn>(handle, "SysFreeString");
  // The initialise export is looked up last, and only once the other five are found, so a library
  // lacking one of them counts as not loaded.
  if (m_check && m_begin && m_cancel && m_len && m_free) {
    m_init = lookUp<InitFn>(handle, "lib_skelder_initilize");
  }
  if (!m_init) qInfo() << "load libSkelder error" << file;
}

int SkelderLibrary::initialize(const QByteArray& params) {
  return m_init ? m_init(params.constData(), updateCallback) : 100;
}

int SkelderLibrary::check(QString* text, bool* hasText) {
  *hasText = false;
  if (!m_init) return kListUnreadable;
  char16_t* answer = nullptr;
  const int result = m_check(nullptr, &answer);
  // The text is taken and freed whatever the result code says; its length has to be read before
  // the free.
  if (answer != nullptr) {
    *hasText = true;
    *text = QString::fromUtf16(answer, static_cast<int>(m_len(answer)));
    m_free(answer);
  }
  return result;
}

int SkelderLibrary::begin() { return m_init ? m_begin() : 103; }

int SkelderLibrary::cancel() { return m_init ? m_cancel() : 0; }

extern "C" int updateCallback(const char* event, const char* json) {
  if (event == nullptr || json == nullptr) return 0;
  const QString name = QString::fromLatin1(event);
  if (name == QLatin1String("UPDATE_CALLBACK_NEWVERSION")) {
    qInfo() << "UPDATE_CALLBACK_NEWVERSION" << loggableAnswer(QByteArray(json));
    return 0;
  }
  if (name != QLatin1String("UPDATE_CALLBACK_DOWNLOAD_STATUS")) return 0;
  const QJsonObject status = QJsonDocument::fromJson(json).object();
  if (status.value(updatekeys::kStatus).toInt() != 1) return 0;
  const double complete = status.value(updatekeys::kComplete).toDouble();
  const double total = status.value(updatekeys::kTotal).toDouble();
  AppDownloadThread* thread = currentDownloadThread();
  // The first test keeps a zero total out of the division. With complete 1 and total 3, 33.33 is
  // cut to 33.
  if (total > 0 && thread != nullptr) {
    thread->reportProgress(static_cast<int>(complete * 100.0 / total));
  }
  return 0;
}
