// A recording main window for the sign-in window's tests.
#ifndef DESKTOP_SHELL_SIGNIN_SIGNIN_TEST_SUPPORT_H_
#define DESKTOP_SHELL_SIGNIN_SIGNIN_TEST_SUPPORT_H_

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/link_label.h"
#include "desktop/shell/signin/login_host.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/no_network_message_box.h"
#include "desktop/widgets/widget_kit.h"
#include "platform/kestrum/kestrum.h"

class FakeHost : public LoginHost {
 public:
  double dpiScale() const override { return scale; }
  bool networkUp() const override { return network; }
  QObject* titleBar() override { return nullptr; }
  void showCode2Widget(const QString& url) override { urls << url; }
  void MouseReleaseSlot() override {}
  void OnStartAppUpdateCheck() override { ++updateChecks; }
  void updateLink() override {}
  void openPcBackupRoot() override { calls << "openPcBackupRoot"; }
  void showWidgetFromLogin() override { calls << "showWidgetFromLogin"; }
  void OnUpdateBakpathUi() override { calls << "OnUpdateBakpathUi"; }
  bool trayAvailable() const override { return tray; }

  double scale = 1.0;
  bool network = true;
  bool tray = true;
  int updateChecks = 0;
  QStringList urls;
  QStringList calls;  // the first-use calls into the main window, in order
};

// Points the usage stand-in at `record` through a settings file in `dir`. The stand-in reads its
// settings once per process: call from initTestCase.
inline bool useUsageRecord(const QTemporaryDir& dir, const QString& record) {
  QFile settings(dir.filePath("settings.json"));
  if (!settings.open(QIODevice::WriteOnly)) return false;
  settings.write(QJsonDocument(QJsonObject{{"wendrik_record", record}}).toJson());
  settings.close();
  qputenv("BREVANE_SETTINGS", QFile::encodeName(settings.fileName()));
  return settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// The usage events recorded since the record was last removed: [category, action, pairs].
inline QList<QJsonArray> usageEvents(const QString& record) {
  QFile file(record);
  QList<QJsonArray> events;
  if (!file.open(QIODevice::ReadOnly)) return events;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonObject entry = QJsonDocument::fromJson(line).object();
    if (entry.value("call").toString() != "trackEvent2") continue;
    const QJsonArray args = entry.value("args").toArray();
    events << QJsonArray{args.at(0), args.at(1), args.at(5)};
  }
  return events;
}

// The pair list of an event with the one pair (key, value).
inline QJsonArray onePair(const QString& key, const QString& value) {
  QJsonArray pairs;
  pairs.append(QJsonArray{key, value});
  return pairs;
}

// The window with its folder dialog and USB test answered by the test.
class SeamWindow : public LoginWidget {
 public:
  using LoginWidget::LoginWidget;
  QString chosen;  // what the folder dialog returns
  bool usb = false;

 protected:
  QString chooseBackupFolder() override { return chosen; }
  bool folderOnUsbDrive(const QString&) const override { return usb; }
};

const char kOk[] = R"({"result":true,"data":{}})";

// Answers by the URL's path; `overrides` replaces one route's answer.
struct ScriptedPeer {
  QMap<QString, QByteArray> answers{
      {"v2/oauth/varnek",
       R"({"result":true,"data":{"refresh_token":"R1","access_token":"A1","user":{"uid":"4001","username":"ann","nickname":"n"}}})"},
      {"v1/device/info", R"({"result":true,"data":[]})"},
      {"v1/user/devices", R"({"result":true,"data":[]})"},
      {"v1/user/bind", kOk},
      {"/quorrelapi/v1/sys", R"({"result":true,"data":{"sn":"SN1","verno":3,"version":"1.0"}})"},
      {"/quorrelapi/user", R"({"result":true,"data":{"session":"A1"}})"}};

  bool answer(const HttpCall& call, HttpReply* reply) {
    const QString url = QString::fromUtf8(call.url);
    for (auto it = answers.begin(); it != answers.end(); ++it) {
      if (url.contains(it.key())) {
        reply->body = it.value();
        return true;
      }
    }
    return false;
  }
};

inline QString routeOf(const HttpCall& call) {
  const QString url = QString::fromUtf8(call.url);
  for (const char* r : {"v2/oauth/varnek", "v1/device/info", "v1/user/devices", "v1/user/bind",
                        "/quorrelapi/v1/sys", "/quorrelapi/user"}) {
    if (url.contains(r)) return r;
  }
  return url;
}

// The window under test with its collaborators: a temporary product folder, the account
// library's stand-in with a canned ticket source, and settings of its own.
class SigninFixture {
 protected:
  QTemporaryDir m_dir;
  std::unique_ptr<SettingsStore> m_config;
  std::unique_ptr<Kestrum> m_kestrum;
  std::unique_ptr<ILoginListenerImpl> m_loginListener;
  std::unique_ptr<ILoginOutListenerImpl> m_logoutListener;
  ErrorHandle m_errorHandle;
  FakeHost m_host;

  template <typename W = LoginWidget>
  std::unique_ptr<W> makeWindow(const QString& script, bool firstUse = true) {
    // The program registers the kit's pictures and style sheets before its first window.
    initWidgetKit();
    m_config = std::make_unique<SettingsStore>();
    m_config->init(m_dir.path());
    m_config->isfirstuse = firstUse;
    m_config->m_httpConf.serverinfo.ipapi = "https://cloud.test:443/api/";
    m_config->m_httpConf.serverinfo.host = "cloud.test";
    KestrumOptions options;
    options.script = script.toStdString();
    options.record = (m_dir.path() + "/kestrum.jsonl").toStdString();
    QFile::remove(m_dir.path() + "/kestrum.jsonl");
    options.ticketSource = [](const std::string&, const std::string& uid, const std::string&) {
      return "ST-" + uid + "%20x";
    };
    m_kestrum = std::make_unique<Kestrum>(options);
    m_loginListener = std::make_unique<ILoginListenerImpl>(m_kestrum.get());
    m_logoutListener = std::make_unique<ILoginOutListenerImpl>(m_kestrum.get());
    SigninServices services{m_kestrum.get(), m_loginListener.get(), m_logoutListener.get(),
                            &m_errorHandle, SigninSettings()};
    services.settings.listenHost = "127.0.0.1";
    services.settings.listenPort = "18080";
    services.settings.realm = "127.0.0.1:1";
    services.settings.webHost = "web.test";
    services.settings.privacyHost = "privacy.test";
    services.settings.productId = "0123456789abcdef";
    services.settings.signFormat = "n=%s&a=%s&k=%s";
    services.settings.releaseAppid = "RELEASEAPPID0001";
    services.settings.releaseAppkey = "00112233445566AA";
    services.settings.smbiosPath = m_dir.path() + "/no/smbios.so";
    return std::make_unique<W>(nullptr, &m_host, m_config.get(), services);
  }
};

#endif  // DESKTOP_SHELL_SIGNIN_SIGNIN_TEST_SUPPORT_H_
