// A real package download through the update library, its progress carried by the update
// frame to the current download thread. Started by tests/e2e/test_desktop_update_download.py
// with the update host, the settings and TESSALY_TEST_SKELDER_PARAMS (the library's parameters).
#include <dlfcn.h>

#include <QtTest>

#include "desktop/foundation/update_test_callback.h"
#include "desktop/foundation/update_threads.h"

namespace {

using InitFn = int (*)(const char*, int (*)(const char*, const char*));
using CheckFn = int (*)(const char*, void*);
using BeginFn = int (*)();

struct Library {
  InitFn init = nullptr;
  CheckFn check = nullptr;
  BeginFn begin = nullptr;
};

QList<QByteArray> g_events;  // download events in arrival order; touched only by the callback

int recordingCallback(const char* event, const char* json) {
  if (qstrcmp(event, "UPDATE_CALLBACK_DOWNLOAD_STATUS") == 0) g_events << QByteArray(json);
  return testUpdateCallback(event, json);
}

// The shell's kind of download body: initialise once per process, check, download.
class LibraryDownload : public AppDownloadThread {
 public:
  explicit LibraryDownload(const Library& lib) : m_lib(lib) {}
  ~LibraryDownload() override { wait(); }
  int checkResult = -1;
  int beginResult = -1;

 protected:
  void work() override {
    static const int initialised =
        m_lib.init(qgetenv("TESSALY_TEST_SKELDER_PARAMS").constData(), recordingCallback);
    Q_UNUSED(initialised);
    checkResult = m_lib.check(nullptr, nullptr);
    beginResult = m_lib.begin();
  }

 private:
  Library m_lib;
};

}  // namespace

class UpdateDownloadLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QByteArray path = qgetenv("BREVANE_BUILD_DIR") + "/libSkelder.so";
    m_handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(m_handle != nullptr, dlerror());
    m_lib.init = reinterpret_cast<InitFn>(dlsym(m_handle, "lib_skelder_initilize"));
    m_lib.check = reinterpret_cast<CheckFn>(dlsym(m_handle, "lib_skelder_checkupdate"));
    m_lib.begin = reinterpret_cast<BeginFn>(dlsym(m_handle, "lib_skelder_beginupdate"));
    QVERIFY(m_lib.init && m_lib.check && m_lib.begin);
  }

  // 1 MiB in 128 KiB chunks: status-1 events of 1/8 .. 7/8, then a status-2 event, so the
  // thread never shows 100.
  void progressOfARealDownload() {
    LibraryDownload download(m_lib);
    QSignalSpy progress(&download, &AppDownloadThread::myvalue);
    QSignalSpy ended(&download, &QThread::finished);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() > 0, 120000);
    QCOMPARE(download.checkResult, 0);
    QCOMPARE(download.beginResult, 0);
    QList<int> values;
    for (const QVariantList& args : progress) values << args.first().toInt();
    QCOMPARE(values, (QList<int>{12, 25, 37, 50, 62, 75, 87}));
    QVERIFY(!g_events.isEmpty());
    QCOMPARE(QJsonDocument::fromJson(g_events.last()).object().value("status").toInt(), 2);
    QVERIFY(currentDownloadThread() == nullptr);
  }

 private:
  void* m_handle = nullptr;  // kept loaded: the library's threads may outlive the test
  Library m_lib;
};

QTEST_GUILESS_MAIN(UpdateDownloadLiveTest)
#include "update_download_live_qtest.moc"
