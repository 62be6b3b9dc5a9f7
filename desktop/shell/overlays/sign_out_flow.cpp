#include "desktop/shell/overlays/sign_out_flow.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <memory>

#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_thread.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/overlays/sign_out_host.h"
#include "desktop/shell/overlays/unbind_widget.h"
#include "desktop/widgets/smessage_box.h"

namespace {

// The cloud's answer for a device that no account holds.
constexpr int kCloudDeviceNotFound = -40004;

UnbindChoice askWithDialog(QWidget* parent) {
  UnBindWidget dialog(parent);
  dialog.exec();
  return UnbindChoice{dialog.cancelled, dialog.deleteData};
}

// The reply is a JSON object whose "result" is true.
bool resultTrue(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  return doc.isObject() && doc.object().value(QStringLiteral("result")).toBool(false);
}

}  // namespace

SignOutFlow::SignOutFlow(SignOutHost* host, SettingsStore* config, ErrorHandle* errors,
                         QObject* parent)
    : QObject(parent), m_host(host), m_config(config), m_errors(errors), m_ask(askWithDialog) {}

SignOutFlow::Waited SignOutFlow::waitForRequest(const QString& url, const QByteArray& body,
                                                bool json) {
  // The thread writes into this buffer; the connection that deletes the thread keeps it alive,
  // so a reply landing after the wait touches nothing this flow still reads.
  auto buffer = std::make_shared<QByteArray>();
  auto* thread = new HttpThread(url.toUtf8(), body, buffer.get(), 10, json);
  Waited reply;
  QEventLoop loop;
  // Queued from the worker; it runs before the deletion that `finished` queues later.
  connect(thread, &HttpThread::hfinished, &loop, [&reply, &loop, thread, buffer] {
    reply.done = true;
    reply.body = *buffer;
    reply.curlcode = thread->curlcode;
    reply.httpcode = thread->httpcode;
    loop.quit();
  });
  connect(thread, &QThread::finished, thread, [thread, buffer] { thread->deleteLater(); });
  QTimer::singleShot(m_timings.waitMs, &loop, &QEventLoop::quit);
  thread->start();
  loop.exec();
  return reply;
}

void SignOutFlow::onUnBind() {
  const UnbindChoice choice = m_ask(m_host->mainWindow());
  if (choice.cancelled) return;
  if (!m_host->isEventSocketValid()) m_host->reopenEventSocket();
  unbindClean = choice.deleteData ? 1 : 0;
  // The cloud first: its failure leaves everything as it was, while the server's half ends the
  // program's session (and with the data's deletion, the backups) for good.
  if (!m_cloudUnbound) {
    if (cloudUnbinding) return;
    cloudUnbinding = true;
    const QByteArray reply = cloudUnbind();
    cloudUnbinding = false;
    if (!cloudAccepted(reply, true)) return;
    // A later try after a failed server half asks the server alone: the cloud already let go.
    m_cloudUnbound = true;
  }
  const VarnekPC::HttpConf& conf = m_config->m_httpConf;
  QJsonObject params{{QStringLiteral("clean"), unbindClean}};
  const QJsonObject request{{QStringLiteral("method"), QStringLiteral("unbind")},
                            {QStringLiteral("session"), conf.session},
                            {QStringLiteral("params"), params}};
  const Waited reply =
      waitForRequest(QStringLiteral("http://%1:%2/quorrelapi/v1/user").arg(conf.host, conf.port),
                     QJsonDocument(request).toJson(QJsonDocument::Compact), true);
  qInfo().noquote() << "unbind" << loggableAnswer(reply.body, knownSecrets(m_config));
  // A refused or failed request brings no "unbind" event: the overlay would stay for good.
  if (localUnbindRefused(reply)) return;
  m_host->showSigningOut();
}

bool SignOutFlow::localUnbindRefused(const Waited& reply) {
  // No answer within the wait: the server's event decides, as before.
  if (!reply.done) return false;
  if (reply.curlcode == 0 && resultTrue(reply.body)) return false;
  if (reply.curlcode != 0) {
    qInfo().noquote() << "unbind request failed, curl code" << reply.curlcode;
  } else {
    qInfo().noquote() << "unbind refused:"
                      << loggableAnswer(interpreted(reply.body), knownSecrets(m_config));
  }
  tell(tr("登出失败。"));
  return true;
}

QByteArray SignOutFlow::cloudUnbind() {
  const VarnekPC::HttpConf& conf = m_config->m_httpConf;
  const QString form = QStringLiteral("token=%1&sn=%2&clean=%3")
                           .arg(conf.session, m_config->user.sn)
                           .arg(unbindClean);
  const Waited reply = waitForRequest(conf.serverinfo.ipapi + QStringLiteral("v1/user/unbind"),
                                      form.toUtf8(), false);
  qInfo().noquote() << "onServerUnBind" << loggableAnswer(reply.body, knownSecrets(m_config));
  return reply.body;
}

void SignOutFlow::onServerUnBind() {
  if (cloudUnbinding) return;
  cloudUnbinding = true;
  // An unbind this program did not ask the cloud for (another administrator's client asked the
  // server): the cloud is told now. The server's half is done and the session gone, so a
  // refusal is only logged; the program cannot stay signed in.
  if (!m_cloudUnbound) (void)cloudAccepted(cloudUnbind(), false);
  QEventLoop settle;
  QTimer::singleShot(m_timings.settleMs, &settle, &QEventLoop::quit);
  settle.exec();
  cloudUnbinding = false;
  m_host->hideSigningOut();
  resetToSignedOut();
}

bool SignOutFlow::cloudAccepted(const QByteArray& reply, bool tellFailure) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
  const QJsonObject answer = doc.object();
  const int code = answer.value(QStringLiteral("error"))
                       .toObject()
                       .value(QStringLiteral("code"))
                       .toVariant()
                       .toInt();
  const char* failure = nullptr;
  if (error.error != QJsonParseError::NoError) {
    qInfo().noquote() << "unbind at the cloud: reply is not JSON";
    failure = "解绑设备请求失败。";
  } else if (!doc.isObject()) {
    qInfo().noquote() << "unbind at the cloud: reply is not an object";
    failure = "解绑设备失败。";
  } else if (answer.value(QStringLiteral("result")).toBool(false)) {
    return true;
  } else if (code == kCloudDeviceNotFound) {
    // Let go in an earlier sign-out whose server half failed: the run that knew it has ended,
    // and a refusal here would keep the person signed in for good.
    qInfo().noquote() << "unbind at the cloud: the device is no longer this account's";
    return true;
  } else {
    qInfo().noquote() << "unbind at the cloud refused:"
                      << loggableAnswer(interpreted(reply), knownSecrets(m_config));
    failure = "解绑设备请求失败。";
  }
  if (failure != nullptr && tellFailure) tell(tr(failure));
  return failure == nullptr;
}

void SignOutFlow::resetToSignedOut() {
  m_cloudUnbound = false;
  m_config->ismainshown = false;
  m_config->istimeaxis = false;
  m_config->docfilter = QStringLiteral("docall");
  m_host->returnToSignedOut();
}

QString SignOutFlow::interpreted(const QByteArray& reply) {
  if (m_errors == nullptr) return QString();
  int code = 0;
  QString msg;
  m_errors->handleServerError(reply, code, msg);
  return QStringLiteral("%1 %2").arg(code).arg(msg);
}

void SignOutFlow::tell(const QString& text) {
  SMessageBox::showMessage(m_host->mainWindow(), tr("提示"), text, 0,
                           QStringLiteral(":/common/Common/tip.png"), QString());
}
