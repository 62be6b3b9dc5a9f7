#include "desktop/shell/signin/waited_request.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "desktop/foundation/http_thread.h"
#include "desktop/foundation/settings_store.h"

namespace {

constexpr int kWaitMs = 10000;

}  // namespace

QString localServerUrl(const SettingsStore* config, const char* path) {
  const VarnekPC::HttpConf& conf = config->m_httpConf;
  return QStringLiteral("http://%1:%2%3").arg(conf.host, conf.port, QLatin1String(path));
}

WaitedReply waitForRequest(const QString& url, const QByteArray& body, bool json) {
  // The thread writes into this buffer; the connection that deletes the thread keeps it alive,
  // so a reply landing after the wait touches nothing this attempt still reads.
  auto buffer = std::make_shared<QByteArray>();
  auto* thread = new HttpThread(url.toUtf8(), body, buffer.get(), 10, json);
  WaitedReply reply;
  bool done = false;
  QEventLoop loop;
  // Queued from the worker; it runs before the deletion that `finished` queues later.
  QObject::connect(thread, &HttpThread::hfinished, &loop, [&reply, &done, &loop, thread, buffer] {
    done = true;
    reply.body = *buffer;
    reply.curlcode = thread->curlcode;
    reply.httpcode = thread->httpcode;
    loop.quit();
  });
  QObject::connect(thread, &QThread::finished, thread, [thread, buffer] { thread->deleteLater(); });
  QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
  thread->start();
  loop.exec();
  if (!done) reply = WaitedReply();
  return reply;
}
