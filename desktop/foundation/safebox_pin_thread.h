// Safebox passwords at the cloud: "set" the account's password, "get" the salt of one backup
// client's safebox, "check" a typed password against it. The password never leaves the PC:
// only a salt and derivePinKey(password, salt) are sent.
//
// Made without a parent on the window thread (which copies the cloud base, the session and the
// device's sn there), started once, deleted after finished(). A known operation ends in exactly
// one signal; any other op text emits nothing. The destructor waits for run().
#ifndef DESKTOP_FOUNDATION_SAFEBOX_PIN_THREAD_H_
#define DESKTOP_FOUNDATION_SAFEBOX_PIN_THREAD_H_

#include <QString>
#include <QThread>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"

class SafeBoxPinInfoThread : public QThread {
  Q_OBJECT

 public:
  // `label` is the caller's own and unused; `salt` is what a "get" returned (for "check").
  SafeBoxPinInfoThread(QString label, QString op, QString password, QString salt, QString uuid,
                       SettingsStore* config, ErrorHandle* errorHandle);
  ~SafeBoxPinInfoThread() override;

 signals:
  void myerror(int code, QString msg);
  void mygetfinished(QString salt);
  void myfinished();

 protected:
  void run() override;

 private:
  void setPassword();
  void getSalt();
  void checkPassword();

  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QString m_label;
  QString m_op;
  QString m_password;
  QString m_salt;
  QString m_uuid;
  QString m_ipapi;
  QString m_session;
  QString m_sn;
};

#endif  // DESKTOP_FOUNDATION_SAFEBOX_PIN_THREAD_H_
