// The sign-in's device check and binding at the cloud, the local login and the exit step.
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/account_sign_in.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/waited_request.h"
#include "platform/kestrum/kestrum.h"

namespace {

// The outcome of one cloud step: kOk with the object, or the step's error text.
enum class Step { kOk, kFailed };

// The texts one cloud step shows for each kind of failure. notJson also covers a request that
// brought no body, since an empty body does not parse.
struct StepTexts {
  const char* notJson;
  const char* notObject;
  int specialCode;
  const char* specialText;  // replaces the reply's message for specialCode
};

// Callers need not look at the curl code, because a request without a body fails at the parse.
// Once the body is an object, out is filled even if the reply is a refusal.
Step readStep(const QByteArray& body, ErrorHandle* errorHandle, const StepTexts& texts,
              QJsonObject* out, QString& error) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    error = QObject::tr(texts.notJson);
    return Step::kFailed;
  }
  if (!doc.isObject()) {
    error = QObject::tr(texts.notObject);
    return Step::kFailed;
  }
  *out = doc.object();
  if (out->value("result").toBool()) return Step::kOk;
  int code = 0;
  QString msg;
  errorHandle->handleServerError(body, code, msg);
  // In the device list step, for instance, code -45002 gives that step's own text, while another
  // code gives the interpreter's message.
  error = code == texts.specialCode ? QObject::tr(texts.specialText) : msg;
  return Step::kFailed;
}

// Accepts a boolean or a whole number: true and 1 give true, while 0, 1.5, "1" and a missing value
// give false.
bool adminFlag(const QJsonValue& value) {
  if (value.isBool()) return value.toBool();
  return value.isDouble() && value.toDouble() == double(value.toInt()) && value.toInt() != 0;
}

}  // namespace

// The device info reply leads to one of four ways: no entry, so the account's device list is
// consulted; an unbound entry, so the device is bound at once; this account as admin, so nothing
// is left to do; or another admin, which refuses the sign-in.
bool AccountSignIn::checkDevice(QString& error) {
  VarnekPC::HttpConf& conf = m_config->m_httpConf;
  const QString& api = conf.serverinfo.ipapi;
  // These starting values stand for a reply without entries: look at the list, and bind unless the
  // device is found there.
  bool checkList = true;
  bool bind = true;
  {
    const WaitedReply reply = waitForRequest(
        QStringLiteral("%1v1/device/info?token=%2&sn=%3").arg(api, conf.session, conf.sn),
        QByteArray(), false);
    qInfo().noquote() << "查询设备管理员" << loggableAnswer(reply.body, knownSecrets(m_config));
    QJsonObject object;
    const StepTexts texts{"查询设备用户失败。", "解析设备用户列表失败。", -45002,
                          "查询设备用户失败。"};
    if (readStep(reply.body, m_services.errorHandle, texts, &object, error) != Step::kOk) {
      return false;
    }
    const QJsonArray data = object.value("data").toArray();
    if (!data.isEmpty()) {
      // Only the first entry is considered.
      const QJsonObject first = data.first().toObject();
      if (!first.value("bind").toBool()) {
        checkList = false;
      } else if (first.value("admin").toObject().value("uid").toVariant().toString() == conf.uid) {
        checkList = false;
        bind = false;
      } else {
        error = LoginWidget::tr("非管理员账号不能登录此设备,请使用管理员账号登录。");
        return false;
      }
    }
  }
  // Reached with checkList still true only when the info reply held no entries.
  if (checkList) {
    const WaitedReply reply = waitForRequest(
        QStringLiteral("%1v1/user/devices?token=%3").arg(api, conf.session), QByteArray(), true);
    QJsonObject object;
    const StepTexts texts{"获取设备列表失败。", "解析设备列表失败。", -45002, "设备已绑定。"};
    if (readStep(reply.body, m_services.errorHandle, texts, &object, error) != Step::kOk) {
      return false;
    }
    for (const QJsonValue& item : object.value("data").toArray()) {
      const QJsonObject device = item.toObject();
      // Set before the serial is compared, so at the break it holds the matching device's flag.
      conf.admin = adminFlag(device.value("admin"));
      if (device.value("sn").toString() == conf.sn) {
        bind = false;
        break;
      }
    }
  }
  if (!bind) return true;
  // The device is named after the last level of the home folder: /home/ann gives ann.
  const QByteArray form = "token=" + formValue(conf.session) + "&sn=" + formValue(conf.sn) +
                          "&name=" + formValue(QDir::home().dirName());
  const WaitedReply reply = waitForRequest(api + "v1/user/bind", form, false);
  qInfo().noquote() << "绑定服务器" << loggableAnswer(reply.body, knownSecrets(m_config));
  QJsonObject object;
  const StepTexts texts{"绑定设备请求失败。", "绑定设备失败。", -45201, "绑定失败（-45201）"};
  return readStep(reply.body, m_services.errorHandle, texts, &object, error) == Step::kOk;
}

// Last step of the sign-in: hands the cloud session to the local server as the token. It needs the
// device bound, which is why checkDevice runs first.
bool AccountSignIn::localAccess(QString& error) {
  const QJsonObject body{{"method", "access"},
                         {"params", QJsonObject{{"token", m_config->m_httpConf.session}}}};
  const WaitedReply reply =
      waitForRequest(localServerUrl(m_config, "/quorrelapi/user"),
                     QJsonDocument(body).toJson(QJsonDocument::Compact), true);
  // The reply carries the session: the log gets it masked.
  qInfo().noquote() << "access :" << loggableAnswer(reply.body, knownSecrets(m_config));
  // The curl code is not consulted; a request that brought no body ends here as a parse error.
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    error = LoginWidget::tr("连接设备失败。");
    return false;
  }
  if (!doc.isObject()) {
    error = LoginWidget::tr("登录设备失败。");
    return false;
  }
  if (doc.object().value("result").toBool()) return true;
  int code = 0;
  QString msg;
  m_services.errorHandle->handleServerError(reply.body, code, msg);
  qInfo() << QString("登录设备失败:%1！").arg(loggableAnswer(msg, knownSecrets(m_config)));
  error = LoginWidget::tr("登录设备失败。");
  // These two codes replace the general text, so the user learns that another account is needed;
  // the server's message itself is only logged.
  if (code == -40003) error = LoginWidget::tr("用户权限不足，请使用管理员账号登录。");
  if (code == -41010) error = LoginWidget::tr("非管理员账号不能登录此设备,请使用管理员账号登录。");
  return false;
}

// Runs after failed attempts too, and its outcome does not change what run returns.
void AccountSignIn::signOutAccount() {
  Kestrum* k = m_services.kestrum;
  const QByteArray realm = m_services.settings.realm.toUtf8();
  // Nobody is signed in at the library, for example after a failed Login, so there is no logout to
  // wait for.
  if (k->GetLoginStatus(realm.constData()) != 1) return;
  QEventLoop loop;
  QObject::connect(&m_window, &LoginWidget::logoutover, &loop, &QEventLoop::quit);
  // Limits the wait to about two seconds if no logout signal comes. The timer is bound to the
  // loop, so it is dropped when the loop ends earlier.
  QTimer::singleShot(2000, &loop, &QEventLoop::quit);
  k->Logout(realm.constData(), m_services.logoutListener);
  loop.exec();
}
