// A main window on a private product folder, for the shell's Qt Test programs.
#ifndef DESKTOP_SHELL_SHELL_TEST_SUPPORT_H_
#define DESKTOP_SHELL_SHELL_TEST_SUPPORT_H_

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/worker_registry.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/update/update_test_support.h"
#include "desktop/widgets/widget_kit.h"

class ShellWorld {
 public:
  ShellWorld() {
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.path() + "/cache"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + "/config"));
    m_product = productFolder();
  }
  ~ShellWorld() {
    window.reset();
    // Request threads delete themselves and read this world's settings: a test must not end,
    // nor the next begin, while one still runs.
    m_workers.waitAll(10000);
    QCoreApplication::sendPostedEvents();  // the ends' queued deleteLater calls
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Stores settings as a previous run left them.
  void storeSettings(const std::function<void(SettingsStore&)>& change) {
    SettingsStore earlier;
    earlier.init(m_product);
    change(earlier);
    earlier.save();
  }
  QJsonObject storedSettings() const {
    QFile file(m_product + "/configure.ini");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  QByteArray debugLog() const {
    QFile file(m_product + "/debugs/debug.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  MainWidget* build(MainWidgetSeams seams = {}) {
    initWidgetKit();
    if (!seams.slotEntered) seams.slotEntered = [this](const QString& slot) { m_calls << slot; };
    if (!seams.openUrl) {
      seams.openUrl = [this](const QUrl& url) {
        opened << url.toString();
        return !noOpener;
      };
    }
    // The sign-in window writes the server link's address: the one `signIn` chose, if any.
    if (!seams.signin) {
      seams.signin = SigninSettings();
      seams.signin->smbiosPath = m_dir.path() + "/no/smbios.so";
      if (!config.m_httpConf.host.isEmpty()) seams.signin->listenHost = config.m_httpConf.host;
      if (!config.m_httpConf.port.isEmpty()) seams.signin->listenPort = config.m_httpConf.port;
    }
    if (!seams.kestrum) seams.kestrum = KestrumOptions{"close", "", nullptr};
    if (!seams.updateLibrary) seams.updateLibrary = updates;
    if (!seams.settingsLinks) seams.settingsLinks = SettingsLinks{"web.test", "privacy.test", "p1"};
    // The offscreen platform has no tray; the tests close into one unless they say otherwise.
    if (!seams.trayAvailable) seams.trayAvailable = [] { return true; };
    window = std::make_unique<MainWidget>(&config, &errors, network, nullptr, std::move(seams));
    return window.get();
  }
  // The account "u1" signed in to a local server on `port`.
  void signIn(const QString& port) {
    config.user.uid = "u1";
    config.m_httpConf.host = "127.0.0.1";
    config.m_httpConf.port = port;
    config.m_httpConf.serverinfo.ipapi = "https://127.0.0.1:1/";
  }
  // The owner 1001 signed in to the real server the e2e driver started (its TESSALY_TEST_*
  // variables: host, port, ipapi, session, backup folder and the PC's serial number).
  void signInFromEnvironment() {
    auto env = [](const char* name) { return QString::fromUtf8(qgetenv(name)); };
    config.m_httpConf.sn = config.user.sn = env("TESSALY_TEST_SN");
    config.m_httpConf.host = env("TESSALY_TEST_HOST");
    config.m_httpConf.port = env("TESSALY_TEST_PORT");
    config.m_httpConf.serverinfo.ipapi = env("TESSALY_TEST_IPAPI");
    config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    config.backuppath = env("TESSALY_TEST_BACKUP_DIR") + "/";
    config.user.uid = "1001";
    config.islogin = true;
    config.isfirstuse = false;
  }
  // The window's reconnect, DPI refresh and backup-move slots as they started, in order.
  QStringList calls() const { return m_calls; }
  void clearCalls() { m_calls.clear(); }
  QString product() const { return m_product; }
  QString home() const { return m_dir.path(); }

  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  ErrorHandle errors;
  std::shared_ptr<FakeLibrary> updates = std::make_shared<FakeLibrary>();
  std::unique_ptr<MainWidget> window;
  QStringList opened;
  // The machine has no browser or launcher: every opening fails.
  bool noOpener = false;
  // The window's network monitor (it must outlive the window); null: none, the network up.
  NetworkMonitor* network = nullptr;

 private:
  WorkerRegistry m_workers;
  QTemporaryDir m_dir;
  QString m_product;
  QStringList m_calls;
};

#endif  // DESKTOP_SHELL_SHELL_TEST_SUPPORT_H_
