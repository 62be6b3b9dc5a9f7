// One request to the local server or the cloud, run on an HttpThread while the window thread
// waits in a local event loop for at most 10 s. A reply that arrives later lands in a buffer the
// thread shares, never in this attempt.
#ifndef DESKTOP_SHELL_SIGNIN_WAITED_REQUEST_H_
#define DESKTOP_SHELL_SIGNIN_WAITED_REQUEST_H_

#include <QByteArray>
#include <QString>

class SettingsStore;

// One finished (or abandoned) wait for a request.
struct WaitedReply {
  QByteArray body;
  int curlcode = -1;  // -1: no result when the wait ended
  int httpcode = -1;
};

WaitedReply waitForRequest(const QString& url, const QByteArray& body, bool json);

// The local server's address with `path`.
QString localServerUrl(const SettingsStore* config, const char* path);

#endif  // DESKTOP_SHELL_SIGNIN_WAITED_REQUEST_H_
