// Shared by the update Qt Test programs (header only): a scripted update library, a fake main
// window that records what the flow asks of it, a captured debug log, and a world with a private
// product folder, a configuration and a test package (a script named by its MD5 that writes its
// arguments to a file).
#ifndef DESKTOP_SHELL_UPDATE_UPDATE_TEST_SUPPORT_H_
#define DESKTOP_SHELL_UPDATE_UPDATE_TEST_SUPPORT_H_

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/shell/update/update_host.h"
#include "desktop/shell/update/update_library.h"
#include "desktop/shell/update/update_package.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/modal_test_support.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/widget_kit.h"

// Answers as the script says; `onBegin` runs on the calling thread (it writes the package and
// may send progress through the real callback). Any thread.
class FakeLibrary : public UpdateLibrary {
 public:
  QMutex mutex;
  QList<QByteArray> inits;  // guarded by mutex
  int checks = 0;           // guarded by mutex
  int begins = 0;           // guarded by mutex
  int cancels = 0;          // guarded by mutex
  int checkResult = 103;
  QString checkText;
  bool hasText = false;
  int beginResult = 0;
  std::function<void()> onBegin;
  // Runs on the checking thread before the answer (a test holds a check there).
  std::function<void()> onCheck;

  int initialize(const QByteArray& params) override {
    QMutexLocker lock(&mutex);
    inits << params;
    return inits.size() == 1 ? 0 : 101;
  }
  int check(QString* text, bool* has) override {
    if (onCheck) onCheck();
    QMutexLocker lock(&mutex);
    ++checks;
    *has = hasText;
    if (hasText) *text = checkText;
    return checkResult;
  }
  int begin() override {
    {
      QMutexLocker lock(&mutex);
      ++begins;
    }
    if (onBegin) onBegin();
    return beginResult;
  }
  int cancel() override {
    QMutexLocker lock(&mutex);
    ++cancels;
    return 0;
  }
  int count(int* field) {
    QMutexLocker lock(&mutex);
    return *field;
  }
};

class FakeUpdateHost : public UpdateHost {
 public:
  QWidget window;
  bool networkUp = true;
  bool backupMoving = false;
  bool suspended = false;
  bool away = false;
  QStringList calls;

  QWidget* mainWindow() override { return &window; }
  bool isNetworkUp() override { return networkUp; }
  bool isBackupMoving() override { return backupMoving; }
  bool isSystemSuspended() override { return suspended; }
  bool isWindowAway() override { return away; }
  void setTrayIcon(const QString& path) override { calls << "setTrayIcon " + path; }
  void setNewVersion(bool found, const QString& version, const QString& path) override {
    calls << QStringLiteral("setNewVersion %1 %2 %3").arg(found).arg(version, path);
  }
  void setRedDot(bool on) override { calls << QStringLiteral("setRedDot %1").arg(on); }
  void quitApplication() override { calls << "quitApplication"; }
};

// Every message of the debug log while one exists.
class LogCapture {
 public:
  LogCapture() {
    s_lines = &m_lines;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
  }
  ~LogCapture() {
    qInstallMessageHandler(m_previous);
    s_lines = nullptr;
  }
  QStringList lines() {
    QMutexLocker lock(&s_mutex);
    return m_lines;
  }
  int count(const QString& text) { return lines().filter(text).size(); }

 private:
  static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&s_mutex);
    if (s_lines) *s_lines << message;
  }
  static inline QMutex s_mutex;
  static inline QStringList* s_lines = nullptr;
  QStringList m_lines;
  QtMessageHandler m_previous = nullptr;
};

inline QString md5Hex(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// A private product folder, configuration and package folder; the test package writes its
// arguments, one a line, to `argsFile`.
struct UpdateWorld {
  QTemporaryDir dir;
  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  QString argsFile;
  QByteArray script;
  QList<MessageCall> boxes;
  MessageBoxResponder responder{[this](const MessageCall& call) {
    boxes << call;
    return 0;
  }};

  UpdateWorld() {
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QDir().mkpath(dir.filePath("cache"));
    config.init(::productFolder());
    initWidgetKit();
    makePackageFolder();
    argsFile = dir.filePath("args.txt");
    script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\n";
  }
  QString productFolder() const { return dir.filePath("cache") + "/Tessaly"; }
  // Writes `content` as "<md5>.exe" (0600) into the package folder; returns its path.
  QString writePackage(const QByteArray& content) const {
    const QString path = packageFolder() + md5Hex(content) + ".exe";
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
  }
  QString packagePath() const { return packageFolder() + md5Hex(script) + ".exe"; }
  QString checkText(const QString& version, bool force) const {
    return QStringLiteral("{\"verison\":\"%1\",\"filepath\":\"%2\",\"force\":%3}")
        .arg(version, packagePath(), force ? "true" : "false");
  }
  // The arguments the package received, once it ran (waits up to 10 s).
  QStringList packageArgs() const {
    QStringList args;
    (void)QTest::qWaitFor(
        [&] {
          QFile file(argsFile);
          if (!file.open(QIODevice::ReadOnly)) return false;
          const QString text = QString::fromUtf8(file.readAll());
          if (!text.endsWith('\n') || !text.contains("/LOG")) return false;
          args = text.trimmed().split('\n');
          return true;
        },
        10000);
    return args;
  }
  QStringList expectedArgs() const {
    return {"/sleep", "/LOG=" + productFolder() + "/debugs/upgrade.txt"};
  }
};

// Runs `action` once `dialog` is shown modally (or after `timeoutMs`); nothing once the dialog
// is gone (its test ended without showing it). A dialog still open `timeoutMs` after the action
// fails the test and is closed, so the wait on it ends: its progress may keep it up a while.
inline void whenShown(QWidget* dialog, std::function<void()> action, int timeoutMs = 20000) {
  QPointer<QWidget> shown(dialog);
  modal_test::poll([shown, action, timeoutMs](const QElapsedTimer& clock) {
    if (!shown) return false;
    if (!shown->isVisible() && clock.elapsed() < timeoutMs) return true;
    action();
    if (shown) modal_test::expectClosed(shown, timeoutMs);
    return false;
  });
}

#define UPDATE_TEST_MAIN(TestClass)                           \
  int main(int argc, char** argv) {                           \
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling); \
    QApplication app(argc, argv);                             \
    TestClass test;                                           \
    return QTest::qExec(&test, argc, argv);                   \
  }

#endif  // DESKTOP_SHELL_UPDATE_UPDATE_TEST_SUPPORT_H_
