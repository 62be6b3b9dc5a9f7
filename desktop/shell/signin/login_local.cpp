// Start-up, the sign-in button, the stored-token login and the cloud addresses.
#include <QDebug>
#include <QDir>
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
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/waited_request.h"
#include "platform/wendrik/wendrik.h"

namespace {

// Waits in a nested event loop, so the window keeps repainting. Other slots can run meanwhile, and
// callers must expect state to change across the call.
void pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// All three values are needed; a partly filled record counts as no stored sign-in.
bool hasStoredTokens(const VarnekPC::UserInfo& user) {
  return !user.sn.isEmpty() && !user.refreshtoken.isEmpty() && !user.session.isEmpty();
}

void forgetStoredTokens(VarnekPC::UserInfo& user) {
  user.sn.clear();
  user.refreshtoken.clear();
  user.session.clear();
}

// "\a\b" -> "/a/b/"; empty stays empty.
QString folderPath(QString path) {
  path.replace('\\', '/');
  if (!path.isEmpty() && !path.endsWith('/')) path += '/';
  return path;
}

}  // namespace

QString LoginWidget::defaultBackupFolder() { return QDir::homePath() + "/Tessaly"; }

// Fills serverinfo from the local server. False means no usable answer, an error other than
// -43100, or an answer without a host. True can also come without new data, after the third
// -43100.
bool LoginWidget::GetServerinfo() {
  const QByteArray body = R"({"method":"server","session":""})";
  for (int attempt = 1;; ++attempt) {
    const WaitedReply reply =
        waitForRequest(localServerUrl(m_config, "/quorrelapi/v1/sys"), body, true);
    qInfo().noquote() << "GetServerinfo" << loggableAnswer(reply.body, knownSecrets(m_config));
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
      // The port may arrive as a number or a string; going through QVariant, both 8443 and "8443"
      // give the text "8443".
      info.port = api.value("port").toVariant().toString();
      const QString base = info.auth + "://" + info.host + ":" + info.port;
      info.ipapi = base + info.api;
      info.ipnoapi = info.is_staging ? base + "/staging" : base;
      if (m_bUpdateCheckPending) {
        // Cleared before the call so that the check starts once. This comes before the host test,
        // so an answer without a host starts it too.
        m_bUpdateCheckPending = false;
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
      // Attempts 1 and 2 are each followed by a pause of 2 seconds; the third gives up after about
      // 4 seconds of pauses. True lets startLogin still try the stored tokens.
      m_host->updateLink();
      return true;
    }
    pause(2000);
  }
}

bool LoginWidget::doAutoLogin() {
  // Only code -40001 is retried, with a second between tries: attempts 0 to 3 make at most four
  // requests. Any other error ends the loop at once, as does a body that is not a JSON object.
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
    pause(1000);
  }
}

// True means signed in with a known backup folder, so startLogin has nothing left to show. False
// covers both a failed sign-in and a successful one without a folder; m_config->islogin tells them
// apart.
bool LoginWidget::loginWithStoredTokens() {
  VarnekPC::UserInfo& user = m_config->user;
  if (!hasStoredTokens(user)) return false;
  // doAutoLogin sends the session from m_httpConf, so the stored tokens must be copied there
  // first.
  m_config->m_httpConf.refreshtoken = user.refreshtoken;
  m_config->m_httpConf.session = user.session;
  m_config->islogin = doAutoLogin();
  if (!m_config->islogin) {
    // Tokens that failed are dropped, so the next press of the button goes to doLogin instead of
    // trying them again.
    forgetStoredTokens(user);
    return false;
  }
  m_config->m_httpConf.sn = user.sn;
  afterSignIn();
  startTitleThreads();
  return GetBackUpDir();
}

void LoginWidget::afterSignIn() {
  const VarnekPC::UserInfo& user = m_config->user;
  // Usage tracking is turned on only for a user with joinplan set, and before the start event is
  // recorded.
  if (user.joinplan) {
    enableTrack();
    trackAppStart();
  }
  m_config->lastUser = user.username;
  m_config->lastSN = user.sn;
  m_config->save();
}

// Asks for the backup folder and waits for the reply, unlike onLoginClicked, which sends the same
// query through a thread. True only when the server names a folder; failures go through
// onBakUpDirFirstError.
bool LoginWidget::GetBackUpDir() {
  const QJsonObject body{{"method", "backup"},
                         {"session", m_config->m_httpConf.session},
                         {"params", QJsonObject{{"cmd", "dir"}}}};
  int curlcode = 0;
  const QByteArray reply = localPostJson(localServerUrl(m_config, "/quorrelapi/v1/sys").toUtf8(),
                                         QJsonDocument(body).toJson(QJsonDocument::Compact),
                                         curlcode, 30, "error msg for GetBackUpDir:");
  qInfo().noquote() << "get bakpath:" << loggableAnswer(reply, knownSecrets(m_config));
  if (curlcode != 0) {
    onBakUpDirFirstError(curlcode, tr("操作备份文件夹失败，网络连接失败"));
    return false;
  }
  if (reply.isEmpty()) {
    onBakUpDirFirstError(0, tr("操作备份文件夹失败"));
    return false;
  }
  const QJsonObject object = QJsonDocument::fromJson(reply).object();
  if (!object.value("result").toBool()) {
    int code = 0;
    QString msg;
    m_services.errorHandle->handleServerError(reply, code, msg);
    onBakUpDirFirstError(code, msg);
    return false;
  }
  const QJsonObject data = object.value("data").toObject();
  const QString path = folderPath(data.value("path").toString());
  const QString tmppath = folderPath(data.value("tmppath").toString());
  // A successful answer without a path means that no folder has been chosen yet. Clearing
  // starthidden matters: startLogin tests it afterwards and would otherwise leave the setup page
  // unseen.
  if (path.isEmpty()) {
    m_stack->setCurrentIndex(1);
    m_folderEdit->setText(defaultBackupFolder());
    m_config->starthidden = false;
    return false;
  }
  onBakUpDir(path, tmppath);
  return true;
}

void LoginWidget::startTitleThreads() {
  ErrorHandle* eh = m_services.errorHandle;
  QObject* title = m_host->titleBar();
  auto* host = new HostInfoThread(QString(), m_config, eh);
  auto* info = new ServerGetUserInfo(QString(), m_config, eh);
  auto* avatar = new getUserAvatat(m_config, eh);
  if (title != nullptr) {
    // The title bar is known only as a QObject, hence the connections by text. A misspelled
    // signature still compiles and fails only at run time.
    connect(host, SIGNAL(myQueryFinished(QString)), title, SLOT(loadHostNameOver(QString)));
    connect(info, SIGNAL(myfinished(QString)), title, SLOT(loadNameOver(QString)));
    connect(avatar, SIGNAL(loadover(QString)), title, SLOT(loadPicOver(QString)));
  }
  for (QThread* t :
       {static_cast<QThread*>(host), static_cast<QThread*>(info), static_cast<QThread*>(avatar)}) {
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
  }
}

void LoginWidget::startLogin() {
  bool noNetworkNotice = false;
  if (m_host->networkUp()) {
    // The server is asked only while the host is unknown; a filled serverinfo is reused.
    const bool haveInfo = !m_config->m_httpConf.serverinfo.host.isEmpty() || GetServerinfo();
    if (haveInfo) {
      if (loginWithStoredTokens()) return;
      showAgreement(true);
    }
  } else if (hasStoredTokens(m_config->user)) {
    // Offline, the stored tokens are kept for a later press of the button, and the owner gets a
    // notice instead of the agreement.
    noNetworkNotice = true;
  } else {
    showAgreement(true);
  }
  // A hidden start ends here, without the window and without the network notice.
  if (m_config->starthidden) return;
  show();
  m_config->starthidden = false;
  if (noNetworkNotice) showNoNetworkBox();
}

void LoginWidget::onLoginClicked() {
  if (!m_host->networkUp()) {
    showNoNetworkBox();
    return;
  }
  // Every way out below has to remove the overlay again; the failed sign-in and the success path
  // each do so.
  showBusyOverlay(true);
  if (m_config->m_httpConf.serverinfo.host.isEmpty()) GetServerinfo();
  VarnekPC::UserInfo& user = m_config->user;
  bool signedIn = false;
  if (hasStoredTokens(user)) {
    m_config->m_httpConf.refreshtoken = user.refreshtoken;
    m_config->m_httpConf.session = user.session;
    signedIn = m_config->islogin = doAutoLogin();
    if (!signedIn) forgetStoredTokens(user);
  }
  // doLogin runs only when there were no stored tokens or they were refused.
  if (!signedIn) {
    m_config->islogin = doLogin();
    if (!m_config->islogin) {
      showBusyOverlay(false);
      return;
    }
  }
  afterSignIn();
  showBusyOverlay(false);
  // A first run requests the PIN switch-off; later sign-ins only query whether a PIN is set.
  if (m_config->isfirstrun) {
    qInfo() << "bFristUseClosePin";
    closePin();
  } else {
    m_pin->startQuery();
  }
  auto* dir =
      new BakUpDirThread(QString(), QStringLiteral("dir"), m_config, m_services.errorHandle);
  // The answer goes to the same slots that GetBackUpDir calls, so a folder already known to the
  // server leads on from the setup page.
  connect(dir, &BakUpDirThread::myfinished, this, &LoginWidget::onBakUpDir);
  connect(dir, &BakUpDirThread::myerror, this, &LoginWidget::onBakUpDirFirstError);
  connect(dir, &QThread::finished, dir, &QObject::deleteLater);
  dir->start();
  startTitleThreads();
  // The setup page is shown without waiting for the threads started above.
  m_stack->setCurrentIndex(1);
}
