/*
 * Signs in with the tokens kept from an earlier run or from the login button, and decides whether
 * the window is shown. start() gets the cloud addresses from the local server, tries the tokens
 * and then reads the backup folder; when a step fails, the window usually comes up instead. The
 * steps share state through the settings store: user holds the saved tokens, m_httpConf the ones
 * in use, islogin the outcome, and starthidden whether to stay out of sight.
 */
#include "desktop/shell/signin/stored_sign_in.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTimer>

#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/signin/first_use_pin.h"
#include "desktop/shell/signin/login_host.h"
#include "desktop/shell/signin/waited_request.h"
#include "desktop/widgets/no_network_message_box.h"
#include "platform/wendrik/wendrik.h"

namespace {

// Blocks the caller but not the program: the nested loop keeps handling events, so timers and
// window slots can run before this returns. Callers must expect shared state to have changed.
void waitMilliseconds(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

bool hasStoredTokens(const VarnekPC::UserInfo& user) {
  return !user.sn.isEmpty() && !user.refreshtoken.isEmpty() && !user.session.isEmpty();
}

void forgetStoredTokens(VarnekPC::UserInfo& user) {
  user.sn.clear();
  user.refreshtoken.clear();
  user.session.clear();
}

// "\a\b" -> "/a/b/"; empty stays empty.
QString slashedFolder(QString path) {
  path.replace('\\', '/');
  if (!path.isEmpty() && !path.endsWith('/')) path += '/';
  return path;
}

}  // namespace

StoredSignIn::StoredSignIn(LoginWidget& window, LoginHost* host, SettingsStore* config,
                           const SigninServices& services, FirstUsePin& pin,
                           bool& updateCheckPending)
    : m_window(window),
      m_host(host),
      m_config(config),
      m_services(services),
      m_pin(pin),
      m_updateCheckPending(updateCheckPending) {}

// Returns true when the host is known, but also after a third answer of -43100, when serverinfo is
// still unchanged, so a caller that needs the host must check it. That code costs at most three
// requests with two pauses of 2000 ms between them.
bool StoredSignIn::readServerInfo() {
  const QByteArray body = R"({"method":"server","session":""})";
  for (int attempt = 1;; ++attempt) {
    const WaitedReply reply =
        waitForRequest(localServerUrl(m_config, "/quorrelapi/v1/sys"), body, true);
    qInfo().noquote() << "GetServerinfo" << loggableAnswer(reply.body, knownSecrets(m_config));
    // Lets start() tell a server that could not be reached from one that answered with an error;
    // only the first makes it wait and try again.
    m_serverSilent = reply.curlcode != 0;
    if (reply.curlcode != 0 || reply.body.isEmpty()) return false;
    const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
    if (object.value("result").toBool()) {
      const QJsonObject data = object.value("data").toObject();
      const QJsonObject api = data.value("api").toObject();
      VarnekPC::ServerInfo& info = m_config->m_httpConf.serverinfo;
      info.is_staging = data.value("is_staging").toBool();
      info.channel = data.value("channel").toString();
      info.auth = api.value("auth").toString();
      info.host = api.value("host").toString();
      info.api = api.value("api").toString();
      // The port may arrive as a JSON number or a string; toString() straight on a number would
      // give an empty string.
      info.port = api.value("port").toVariant().toString();
      const QString base = info.auth + "://" + info.host + ":" + info.port;
      info.ipapi = base + info.api;
      info.ipnoapi = info.is_staging ? base + "/staging" : base;
      if (m_updateCheckPending) {
        // The flag is a reference to the caller's variable. It is cleared before the call, and the
        // check is started even when the host turns out empty below.
        m_updateCheckPending = false;
        m_host->OnStartAppUpdateCheck();
      }
      if (info.host.isEmpty()) return false;
      m_host->updateLink();
      return true;
    }
    int code = 0;
    QString msg;
    m_services.errorHandle->handleServerError(reply.body, code, msg);
    if (code != -43100) return false;
    // The server has not fetched the cloud record yet: wait it out three times.
    if (attempt >= 3) {
      m_host->updateLink();
      return true;
    }
    waitMilliseconds(2000);
  }
}

// Attempts count from 0 to 3, so code -40001 leads to at most four requests with three pauses of a
// second. The body is rebuilt each round, so a session replaced during a pause is used. Another
// error code, or a reply that is not a JSON object, ends it at once.
bool StoredSignIn::accessWithToken() {
  for (int attempt = 0;; ++attempt) {
    const QJsonObject body{{"method", "access"},
                           {"params", QJsonObject{{"token", m_config->m_httpConf.session}}}};
    const WaitedReply reply =
        waitForRequest(localServerUrl(m_config, "/quorrelapi/user"),
                       QJsonDocument(body).toJson(QJsonDocument::Compact), true);
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    if (!doc.isObject()) return false;
    if (doc.object().value("result").toBool()) return true;
    int code = 0;
    QString msg;
    m_services.errorHandle->handleServerError(reply.body, code, msg);
    qInfo() << QString("登录设备失败:%1！").arg(loggableAnswer(msg, knownSecrets(m_config)));
    if (code != -40001 || attempt >= 3) return false;
    qInfo() << "尝试重新刷新token后登录";
    waitMilliseconds(1000);
  }
}

bool StoredSignIn::tryStoredTokens() {
  VarnekPC::UserInfo& user = m_config->user;
  if (!hasStoredTokens(user)) return false;
  // accessWithToken() reads the session from m_httpConf, so the copy has to come first. A failure
  // clears the saved tokens in memory, and later calls return false at once until new ones are
  // stored.
  m_config->m_httpConf.refreshtoken = user.refreshtoken;
  m_config->m_httpConf.session = user.session;
  m_config->islogin = accessWithToken();
  if (!m_config->islogin) forgetStoredTokens(user);
  return m_config->islogin;
}

// False does not always mean signed out: the backup folder may be unset or unreadable after a good
// sign-in, with islogin already true.
bool StoredSignIn::useStoredTokens() {
  if (!tryStoredTokens()) return false;
  m_config->m_httpConf.sn = m_config->user.sn;
  afterSignIn();
  startTitleThreads();
  return readBackupFolder();
}

void StoredSignIn::afterSignIn() {
  const VarnekPC::UserInfo& user = m_config->user;
  if (user.joinplan) {
    enableTrack();
    trackAppStart();
  }
  m_config->lastUser = user.username;
  m_config->lastSN = user.sn;
  m_config->save();
}

bool StoredSignIn::readBackupFolder() {
  const QJsonObject body{{"method", "backup"},
                         {"session", m_config->m_httpConf.session},
                         {"params", QJsonObject{{"cmd", "dir"}}}};
  int curlcode = 0;
  const QByteArray reply = localPostJson(localServerUrl(m_config, "/quorrelapi/v1/sys").toUtf8(),
                                         QJsonDocument(body).toJson(QJsonDocument::Compact),
                                         curlcode, 30, "error msg for GetBackUpDir:");
  qInfo().noquote() << "get bakpath:" << loggableAnswer(reply, knownSecrets(m_config));
  if (curlcode != 0) {
    m_window.onBakUpDirFirstError(curlcode, LoginWidget::tr("操作备份文件夹失败，网络连接失败"));
    return false;
  }
  if (reply.isEmpty()) {
    m_window.onBakUpDirFirstError(0, LoginWidget::tr("操作备份文件夹失败"));
    return false;
  }
  const QJsonObject object = QJsonDocument::fromJson(reply).object();
  if (!object.value("result").toBool()) {
    int code = 0;
    QString msg;
    m_services.errorHandle->handleServerError(reply, code, msg);
    m_window.onBakUpDirFirstError(code, msg);
    return false;
  }
  const QJsonObject data = object.value("data").toObject();
  const QString path = slashedFolder(data.value("path").toString());
  const QString tmppath = slashedFolder(data.value("tmppath").toString());
  // An empty path opens the setup page with the default folder filled in. Clearing starthidden
  // matters because start(), which gets false from here, would otherwise stay in the tray.
  if (path.isEmpty()) {
    m_window.pages()->setCurrentIndex(1);
    m_window.folderField()->setText(LoginWidget::defaultBackupFolder());
    m_config->starthidden = false;
    return false;
  }
  m_window.onBakUpDir(path, tmppath);
  return true;
}

void StoredSignIn::startTitleThreads() {
  ErrorHandle* eh = m_services.errorHandle;
  QObject* title = m_host->titleBar();
  auto* host = new HostInfoThread(QString(), m_config, eh);
  auto* info = new ServerGetUserInfo(QString(), m_config, eh);
  auto* avatar = new getUserAvatat(m_config, eh);
  // Without a title bar the threads still run, but these results go to no slot. The title is known
  // here only as a QObject, so its slots are connected by name and checked at run time.
  if (title != nullptr) {
    QObject::connect(host, SIGNAL(myQueryFinished(QString)), title,
                     SLOT(loadHostNameOver(QString)));
    QObject::connect(info, SIGNAL(myfinished(QString)), title, SLOT(loadNameOver(QString)));
    QObject::connect(avatar, SIGNAL(loadover(QString)), title, SLOT(loadPicOver(QString)));
  }
  for (QThread* t :
       {static_cast<QThread*>(host), static_cast<QThread*>(info), static_cast<QThread*>(avatar)}) {
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
  }
}

void StoredSignIn::start() {
  bool noNetworkNotice = false;
  if (m_host->networkUp()) {
    const bool haveInfo = !m_config->m_httpConf.serverinfo.host.isEmpty() || readServerInfo();
    if (haveInfo) {
      if (useStoredTokens()) return;
      m_window.showAgreement(true);
    } else if (m_serverSilent && (m_config->starthidden || hasStoredTokens(m_config->user))) {
      // Started before its server (at login, out of sight): wait for it, then sign in as
      // before. With stored tokens a shown window waits too, on its sign-in page.
      qInfo() << "waiting for the local server";
      // The window is the timer's context, so destroying it cancels the retry; this object is
      // captured and must live that long. startOnceServerAnswers() calls start() again, which
      // turns this into a poll while the server stays silent.
      QTimer::singleShot(kServerWaitMs, &m_window, [this] { startOnceServerAnswers(); });
      // With stored tokens and a window that is neither hidden on purpose nor visible yet, control
      // goes on and shows it while the timer runs.
      if (m_config->starthidden || m_window.isVisible()) return;
    }
  } else if (hasStoredTokens(m_config->user)) {
    noNetworkNotice = true;
  } else {
    m_window.showAgreement(true);
  }
  if (m_config->starthidden && m_host->trayAvailable()) return;
  // Started hidden with no tray to bring the window back from: it waits minimised instead.
  if (m_config->starthidden)
    m_window.showMinimized();
  else
    m_window.show();
  m_config->starthidden = false;
  // The notice comes after the window is shown; a start that stays in the tray has returned
  // earlier and does not bring it up.
  if (noNetworkNotice) m_window.showNoNetworkBox();
}

void StoredSignIn::startOnceServerAnswers() {
  // Signed in meanwhile from the window, or on its way there.
  if (m_config->islogin || m_window.pages()->currentIndex() != 0) return;
  if (m_window.isVisible()) {
    // Brought up meanwhile (a second start, the tray): without tokens the person signs in from
    // the window; with them the wait goes on and signs in by itself.
    m_config->starthidden = false;
    if (!hasStoredTokens(m_config->user)) return;
  }
  start();
}

void StoredSignIn::signInClicked() {
  if (!m_host->networkUp()) {
    m_window.showNoNetworkBox();
    return;
  }
  m_window.showBusyOverlay(true);
  if (m_config->m_httpConf.serverinfo.host.isEmpty()) readServerInfo();
  if (!tryStoredTokens()) {
    m_config->islogin = m_window.doLogin();
    if (!m_config->islogin) {
      m_window.showBusyOverlay(false);
      return;
    }
  }
  afterSignIn();
  m_window.showBusyOverlay(false);
  if (m_config->isfirstrun) {
    qInfo() << "bFristUseClosePin";
    m_window.closePin();
  } else {
    m_pin.startQuery();
  }
  // Does the job of readBackupFolder() in a thread, since the setup page opens at once here; the
  // answer reaches the same window slots later.
  auto* dir =
      new BakUpDirThread(QString(), QStringLiteral("dir"), m_config, m_services.errorHandle);
  QObject::connect(dir, &BakUpDirThread::myfinished, &m_window, &LoginWidget::onBakUpDir);
  QObject::connect(dir, &BakUpDirThread::myerror, &m_window, &LoginWidget::onBakUpDirFirstError);
  QObject::connect(dir, &QThread::finished, dir, &QObject::deleteLater);
  dir->start();
  startTitleThreads();
  m_window.pages()->setCurrentIndex(1);
}

void StoredSignIn::networkRestored() {
  if (!m_window.isHidden()) m_config->starthidden = false;
  // The setup page is opened after a sign-in, so the retry is limited to page 0. A return before
  // the last line leaves the no-network notice as it is.
  if (m_window.pages()->currentIndex() != 0) return;
  if (m_config->m_httpConf.serverinfo.host.isEmpty() && !readServerInfo()) return;
  if (!useStoredTokens()) return;
  NoNetworkMessageBox* notice = m_window.noNetworkBox();
  if (notice != nullptr && notice->isVisible()) notice->hide();
}
