/*
 * Runs a sign-in as a chain of steps that stops at the first failure, each step leaving in the
 * settings what the next one needs. The ticket exchange stores the cloud session and uid, the
 * serial step sends that session to the local server and adds the device serial, and the merge
 * into the list of known accounts needs both. Failure texts travel back through one error string,
 * which run shows after the library's sign-out.
 */
#include "desktop/shell/signin/account_sign_in.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/waited_request.h"
#include "desktop/widgets/smessage_box.h"
#include "platform/kestrum/kestrum.h"

namespace {

// object implies json, and value stays empty unless object is true.
struct Parsed {
  bool json = false;
  bool object = false;
  QJsonObject value;
};

// A body such as [1] gives json true but object false; an empty or broken body gives both false.
Parsed parse(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  Parsed out;
  out.json = error.error == QJsonParseError::NoError;
  out.object = out.json && doc.isObject();
  if (out.object) out.value = doc.object();
  return out;
}

// Any refusal's code and message from the interpreter.
int refusal(ErrorHandle* errorHandle, const QByteArray& body, QString& msg) {
  int code = 0;
  errorHandle->handleServerError(body, code, msg);
  return code;
}

}  // namespace

AccountSignIn::AccountSignIn(LoginWidget& window, SettingsStore* config,
                             const SigninServices& services)
    : m_window(window), m_config(config), m_services(services) {}

// An attempt can fail with error still empty, as when the user closes the library's login window;
// it then returns false without a message box.
bool AccountSignIn::run() {
  QString error;
  bool ok = signInAccount(error) && exchangeTicket(error) && readDeviceSerial(error);
  if (ok) {
    // Merged before the device check, so the account and its new tokens are in the list even if
    // the check or the local login then fails.
    mergeUserList();
    ok = checkDevice(error) && localAccess(error);
  }
  // Comes before the box, so the library's session does not stay open while the box waits for the
  // user.
  signOutAccount();
  if (!error.isEmpty()) {
    qInfo() << "login error " << loggableAnswer(error, knownSecrets(m_config));
    SMessageBox::showMessage(&m_window, LoginWidget::tr("登录异常"), error, 0,
                             QStringLiteral(":/common/Common/tip.png"));
  }
  return ok;
}

bool AccountSignIn::signInAccount(QString& error) {
  Kestrum* k = m_services.kestrum;
  const QByteArray realm = m_services.settings.realm.toUtf8();
  const int init = k->Init(realm.constData(), nullptr, nullptr, nullptr);
  if (init != 0) {
    qInfo() << QString("varnek sdk 初始化失败 code: %1").arg(init);
    error = LoginWidget::tr("varnek sdk 初始化失败");
    return false;
  }
  // With a library session already there, no Login is started and there is no callback to wait
  // for.
  if (k->GetLoginStatus(realm.constData()) == 1) return true;
  // loginOk and loginError are read after the loop; without this they could still hold an earlier
  // attempt's outcome.
  m_window.clearLoginOutcome();
  QEventLoop loop;
  // Connected before Login, so an early answer is not lost: emitted on the library's thread, the
  // signal is queued to this one and ends the loop once exec runs.
  QObject::connect(&m_window, &LoginWidget::varnekloginover, &loop, &QEventLoop::quit);
  const int started = k->Login(realm.constData(), m_services.loginListener, "", "", "1", "", "1",
                               "1", "1", "", "", "");
  // A refused start returns here, because the loop below would wait for a callback that may not
  // come.
  if (started != 0) {
    qInfo() << QString("varnek sdk 登录失败 %1").arg(started);
    error = LoginWidget::tr("varnek sdk 登录失败");
    return false;
  }
  loop.exec();
  if (m_window.loginOk()) return true;
  // The user closed the login window: error stays empty, so run shows nothing.
  if (m_window.loginError().endsWith(QLatin1String("KSR-CLOSELOGIN_UI"))) return false;
  qInfo() << "varnek login" << loggableAnswer(m_window.loginError(), knownSecrets(m_config));
  error = LoginWidget::tr("varnek sdk 登录失败");
  return false;
}

bool AccountSignIn::exchangeTicket(QString& error) {
  Kestrum* k = m_services.kestrum;
  const QByteArray realm = m_services.settings.realm.toUtf8();
  // This ticket serves the nickname lookup; the one sent to the cloud as code is requested
  // separately below.
  const QString st = QString::fromLatin1(k->GetST(realm.constData(), false));
  const char* nickText = k->GetNickName(realm.constData(), st.toLatin1().constData());
  const QByteArray nick = QUrl::toPercentEncoding(QString::fromUtf8(nickText ? nickText : ""));
  VarnekPC::HttpConf& conf = m_config->m_httpConf;
  const SigninSettings& s = m_services.settings;
  const bool staging = conf.serverinfo.is_staging;
  const QString appid = staging ? s.stagingAppid : s.releaseAppid;
  const QString appkey = staging ? s.stagingAppkey : s.releaseAppkey;
  // Six digits with leading zeros: 42 becomes 000042.
  const QString nonce =
      QString::number(QRandomGenerator::system()->bounded(1000000)).rightJustified(6, '0');
  // The hash covers the same nonce and appid that go into the URL; the appkey enters only the hash
  // and is not sent.
  const QString sign = QString::fromLatin1(
      QCryptographicHash::hash(fillSignFormat(s.signFormat, nonce, appid, appkey).toUtf8(),
                               QCryptographicHash::Sha256)
          .toHex());
  const QString code = QString::fromLatin1(k->GetST(realm.constData(), false));
  // The arguments go into one arg call, which fills the places in a single pass. Chained calls
  // could take the percent signs of the encoded nickname, such as %20, for places to fill. The API
  // address must end in a slash, since v2 follows it directly.
  const QString url =
      QStringLiteral("%1v2/oauth/varnek?appid=%2&nonce=%3&sign=%4&code=%5&plat_nick=%6")
          .arg(conf.serverinfo.ipapi, appid, nonce, sign, code, QString::fromLatin1(nick));
  qInfo() << "登录服务器";
  const WaitedReply reply = waitForRequest(url, QByteArray(), true);
  qInfo() << "登录服务器" << reply.httpcode;
  const QString failed = LoginWidget::tr("网络连接失败，请稍后重试");
  // The curl code only selects the log line; the user sees the same text in each case.
  if (reply.body.isEmpty()) {
    if (reply.curlcode == -1)
      qInfo() << "连接服务器超时(1)";
    else if (reply.curlcode == 0)
      qInfo() << QString("连接服务器失败(1)：http:%1").arg(reply.httpcode);
    else
      qInfo() << QString("连接服务器失败(1)：%1").arg(reply.curlcode);
    error = failed;
    return false;
  }
  const Parsed parsed = parse(reply.body);
  // A JSON reply that is not an object carries no tokens: going on would sign in with the
  // tokens already in the server link, those of another attempt.
  if (!parsed.object) {
    qInfo() << QString("连接服务器失败(1)，无法解析:%1").arg(reply.httpcode);
    error = failed;
    return false;
  }
  // A missing result reads as false. The cloud's own message goes to the log, while the user gets
  // the general network text.
  if (!parsed.value.value("result").toBool()) {
    QString msg;
    refusal(m_services.errorHandle, reply.body, msg);
    qInfo() << loggableAnswer(msg, knownSecrets(m_config));
    error = failed;
    return false;
  }
  const QJsonObject data = parsed.value.value("data").toObject();
  const QJsonObject user = data.value("user").toObject();
  conf.refreshtoken = data.value("refresh_token").toString();
  conf.session = data.value("access_token").toString();
  // Going through QVariant accepts the uid as a number or a string, so 4001 and "4001" are stored
  // alike; checkDevice converts the admin's uid the same way before comparing.
  conf.uid = user.value("uid").toVariant().toString();
  conf.invitor = user.value("invitor").toVariant().toString();
  conf.username = user.value("username").toString();
  // mergeUserList matches by username, so an account without one is listed under its uid.
  if (conf.username.isEmpty()) conf.username = conf.uid;
  conf.nickname = user.value("nickname").toString();
  conf.create_at = user.value("create_at").toDouble();
  conf.update_at = user.value("update_at").toDouble();
  conf.login_at = user.value("login_at").toDouble();
  // The serial in this record is not updated here; readDeviceSerial sets it before the merge.
  VarnekPC::UserInfo& current = m_config->user;
  current.username = conf.username;
  current.uid = conf.uid;
  current.refreshtoken = conf.refreshtoken;
  current.session = conf.session;
  return true;
}

// Needs the session from exchangeTicket, which goes into the request body.
bool AccountSignIn::readDeviceSerial(QString& error) {
  VarnekPC::HttpConf& conf = m_config->m_httpConf;
  const QJsonObject body{{"method", "version"}, {"session", conf.session}};
  const WaitedReply reply =
      waitForRequest(localServerUrl(m_config, "/quorrelapi/v1/sys"),
                     QJsonDocument(body).toJson(QJsonDocument::Compact), true);
  qInfo().noquote() << "获取sn" << loggableAnswer(reply.body, knownSecrets(m_config));
  if (reply.curlcode != 0) {
    error = LoginWidget::tr("获取sn请求失败。");
    return false;
  }
  const Parsed parsed = parse(reply.body);
  if (!parsed.object || parsed.value.value("result").toBool() != true) {
    error = LoginWidget::tr("获取sn信息失败。");
    return false;
  }
  const QJsonObject data = parsed.value.value("data").toObject();
  conf.sn = data.value("sn").toString();
  conf.verno = data.value("verno").toInt();
  conf.version = data.value("version").toString();
  // The merge compares this copy of the serial, so it has to be set before mergeUserList runs.
  m_config->user.sn = conf.sn;
  return true;
}

// An entry is identified by username and serial together: ann on two devices has two entries, and
// signing in on one leaves the other's tokens alone.
void AccountSignIn::mergeUserList() {
  const VarnekPC::UserInfo& current = m_config->user;
  bool matched = false;
  for (VarnekPC::UserInfo& entry : m_config->userlist) {
    if (entry.username != current.username || entry.sn != current.sn) continue;
    entry.uid = current.uid;
    entry.refreshtoken = current.refreshtoken;
    entry.session = current.session;
    // The loop goes on after a match, so duplicate entries are refreshed too.
    matched = true;
  }
  if (!matched) m_config->userlist.append(current);
}
