// Signing the PC out of the owner's account: the confirmation, the unbind at the cloud, then the
// unbind request to the local server, and, once the server reported the unbind done on its event
// channel, the return to the signed-out state. The cloud is asked first because its refusal
// changes nothing, while the server's half ends the session and may delete the data: a failure
// is never reported once that half is done. The main window owns one and connects its title
// bar's onUnBind() to `onUnBind` and its own serverunbind() to `onServerUnBind`.
//
// Both requests are waited for in a local event loop (the window stays responsive); the waits
// give the worker a heap buffer that its own finished() connection keeps alive, so a reply that
// lands after a wait ended touches nothing the flow still reads. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_SIGN_OUT_FLOW_H_
#define DESKTOP_SHELL_OVERLAYS_SIGN_OUT_FLOW_H_

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class ErrorHandle;
class QWidget;
class SettingsStore;
class SignOutHost;

// What the confirmation ended with.
struct UnbindChoice {
  bool cancelled = true;
  bool deleteData = false;
};

class SignOutFlow : public QObject {
  Q_OBJECT

 public:
  struct Timings {
    int waitMs = 10000;   // each request's wait
    int settleMs = 2000;  // after the cloud's answer, before the overlay goes
  };
  using AskChoice = std::function<UnbindChoice(QWidget* parent)>;

  // `errors` may be null (no interpretation of refusals). All must outlive the flow.
  SignOutFlow(SignOutHost* host, SettingsStore* config, ErrorHandle* errors,
              QObject* parent = nullptr);

  // For tests: shorter waits and a scripted confirmation in place of the dialog.
  void setTimings(Timings timings) { m_timings = timings; }
  void setAskChoice(AskChoice ask) { m_ask = std::move(ask); }

  // 0 keep the data, 1 delete it; set from the confirmation.
  int unbindClean = 0;
  bool cloudUnbinding = false;

 public slots:
  void onUnBind();
  void onServerUnBind();

 private:
  struct Waited {
    bool done = false;  // hfinished arrived within the wait
    QByteArray body;
    int curlcode = -1;
    int httpcode = -1;
  };
  Waited waitForRequest(const QString& url, const QByteArray& body, bool json);
  bool localUnbindRefused(const Waited& reply);
  // The cloud unbind request's answer (empty when none came within the wait).
  QByteArray cloudUnbind();
  // Whether the cloud's answer is a done unbind, or says the device is no longer this account's
  // (an earlier sign-out's cloud half, the server's failed); a failure is logged, and with
  // `tellFailure` shown.
  bool cloudAccepted(const QByteArray& reply, bool tellFailure);
  void resetToSignedOut();
  QString interpreted(const QByteArray& reply);
  void tell(const QString& text);

  SignOutHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  Timings m_timings;
  AskChoice m_ask;
  // The cloud let go of the device in this sign-out; cleared once signed out.
  bool m_cloudUnbound = false;
};

#endif  // DESKTOP_SHELL_OVERLAYS_SIGN_OUT_FLOW_H_
