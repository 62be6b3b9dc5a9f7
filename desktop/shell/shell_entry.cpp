#include "desktop/shell/shell_entry.h"

#include <curl/curl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/network_monitor.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/raster_only.h"
#include "desktop/foundation/safebox_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/single_application.h"
#include "desktop/foundation/worker_registry.h"
#include "desktop/shell/debug_log.h"
#include "desktop/shell/display_choice.h"
#include "desktop/shell/main_widget.h"
#include "desktop/widgets/widget_kit.h"
#include "platform/settings/settings.h"
#include "platform/wendrik/wendrik.h"

namespace {

constexpr int kSendTimeoutMs = 5000;
// What the end of the program waits for its workers once their transfers are cancelled; the
// rest of the stop has to fit beside it in two seconds.
constexpr int kWorkerWaitMs = 1500;

// The program sizes itself by its own DPI scale; Qt's scaling would apply it twice.
void switchOffQtScaling() {
  for (const char* name : {"QT_SCALE_FACTOR", "QT_AUTO_SCREEN_SCALE_FACTOR",
                           "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"})
    qunsetenv(name);
  QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
}

std::u16string wendrikKey() {
  platform::settings::Settings settings;
  std::string error;
  if (!platform::settings::Load("", &settings, &error)) return {};
  return QString::fromStdString(settings.wendrik_key).toStdU16String();
}

// Tracking starts off at every start; the sign-in switches it on for accounts in the plan.
void startTracking(MainWidget& window) {
  const std::u16string key = wendrikKey();
  const std::u16string folder = (productFolder() + "/wendrik").toStdU16String();
  const int code = initialize(reinterpret_cast<void*>(window.winId()), key.c_str(), u"1.0.0.5",
                              1000005, folder.c_str(), u"PRELOAD", u"", 0, 0, 0);
  const char16_t* id = getDeviceID(-1);
  qInfo().noquote() << "wendrik device:" << QString::fromUtf16(id ? id : u"");
  qInfo().noquote().nospace() << "wendrik init:" << isTrackerInitialized() << " code:" << code;
  disableTrack();
}

void clearSafeboxCopies(QObject* owner) {
  auto* thread = new ClearTempThread;
  // Owned by the application too, so a quit before it ends still waits for it.
  thread->setParent(owner);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

// Process-wide: a POSIX signal handler takes no context; it only writes to this pipe, which the
// window thread reads.
int g_signalPipe[2] = {-1, -1};

void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// Ctrl-C and a plain kill end the event loop, so the window's shut-down runs and the settings
// are saved, as a quit from the tray does. `*stopRequested` is set then (window thread).
void quitOnStopSignals(QObject* owner, bool* stopRequested) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [stopRequested] {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
    *stopRequested = true;
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// What this copy tells a later one: who it is and which settings it serves.
QString runningCopyAnswer() {
  const QString settings = QString::fromStdString(platform::settings::EnvPath());
  return QString::fromUtf8(
      QJsonDocument(
          QJsonObject{{"pid", QCoreApplication::applicationPid()},
                      {"settings",
                       settings.isEmpty() ? QString() : QFileInfo(settings).absoluteFilePath()}})
          .toJson(QJsonDocument::Compact));
}

// Another copy holds the lock: hand it the message. The exit code says how that went; -1 when
// the other copy ended meanwhile and this one runs on as the first.
int handOverToRunningCopy(SingleApplication& single) {
  QString answer;
  switch (single.handOff(kSingleInstanceId, kSendTimeoutMs, &answer)) {
    case SingleApplication::Handoff::kFirst:
      return -1;
    case SingleApplication::Handoff::kNotTaken:
      fprintf(stderr, "Tessaly: the running copy (pid %lld) did not take the message within %d s\n",
              static_cast<long long>(single.holderPid()), kSendTimeoutMs / 1000);
      return kExitNotTaken;
    case SingleApplication::Handoff::kTaken:
      break;
  }
  QJsonObject copy = QJsonDocument::fromJson(answer.toUtf8()).object();
  if (!copy.contains("pid")) copy.insert("pid", single.holderPid());
  if (!copy.value("settings").isString()) copy.insert("settings", QString());
  const QByteArray line =
      QJsonDocument(QJsonObject{{"running_copy", copy}}).toJson(QJsonDocument::Compact) + "\n";
  fwrite(line.constData(), 1, size_t(line.size()), stdout);
  fflush(stdout);
  return kExitHandedOver;
}

}  // namespace

int runTessaly(int argc, char** argv) {
  switchOffQtScaling();
  skipGlProbe();
  if (!chooseDisplay()) return kExitNoDisplay;
  bool stopRequested = false;  // outlives the application, whose notifier sets it
  QApplication app(argc, argv);
  displayOpened();
  quietConsoleDebug();
  SingleApplication single(kSingleInstanceId);
  if (single.isRunning()) {
    const int code = handOverToRunningCopy(single);
    if (code >= 0) return code;
  }
  single.setAnswer(runningCopyAnswer());
  QApplication::setQuitOnLastWindowClosed(false);
  quitOnStopSignals(&app, &stopRequested);
  installQtChinese();
  qRegisterMetaType<QVariant>("QVariant");
  curl_global_init(CURL_GLOBAL_ALL);

  // Made before and gone after everything its workers use.
  WorkerRegistry workers;
  SettingsStore config;
  initWidgetKit();
  WidgetKit kit(&config);
  ErrorHandle errors;
  NetworkMonitor network;
  int code = 0;
  {
    MainWidget window(&config, &errors, &network);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == "hide") {
      config.starthidden = true;
      clearSafeboxCopies(&app);
    }
    QObject::connect(&single, &SingleApplication::messageReceived, &window,
                     &MainWidget::messageReceived);
    window.setWindowTitle(QString::fromUtf8(kWindowTitle));
    window.loginWidget()->setWindowTitle(QString::fromUtf8(kWindowTitle));
    window.setAccessibleName(QString::fromUtf8(kWindowTitle));
    startTracking(window);
    window.startUp();
    // Start-up waits in loops of its own; a stop taken there ends only those, and exec would
    // forget it.
    if (!stopRequested) code = app.exec();
    if (code == 0 && window.quitsForUpdate()) code = kExitInstallingUpdate;
    // A copy that is going takes no message: a later one waits for the lock instead.
    single.stopAnswering();
    // Before the window goes: the threads it owns end at once instead of at their time-outs.
    workers.cancelAll();
  }
  if (!workers.waitAll(kWorkerWaitMs)) {
    // Freeing what a running worker uses would crash it: leave without the clean-up.
    fprintf(stderr, "Tessaly: %d worker threads still running at exit\n", workers.enlisted());
    fflush(nullptr);
    _exit(code);
  }
  // The self-deleting workers that ended: their deletion was queued after the loop ended.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  curl_global_cleanup();
  return code;
}
