#include "desktop/shell/shell_entry.h"

#include <curl/curl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/network_monitor.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/raster_only.h"
#include "desktop/foundation/safebox_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/single_application.h"
#include "desktop/foundation/worker_registry.h"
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

}  // namespace

int runTessaly(int argc, char** argv) {
  switchOffQtScaling();
  skipGlProbe();
  bool stopRequested = false;  // outlives the application, whose notifier sets it
  QApplication app(argc, argv);
  SingleApplication single(kSingleInstanceId);
  if (single.isRunning()) {
    // A message the first copy did not take is logged there; the exit code stays 0.
    single.sendMessage(kSingleInstanceId, kSendTimeoutMs);
    return 0;
  }
  QApplication::setQuitOnLastWindowClosed(false);
  quitOnStopSignals(&app, &stopRequested);
  QTranslator translator;
  if (translator.load("qt_zh_CN", QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
    app.installTranslator(&translator);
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
