// Worker threads for what the cloud keeps about this PC as a device of the account: its display
// name and its access PIN. Made without a parent on the window thread (which copies the cloud
// base, the session and the current user's sn there), started once, deleted after finished().
// Every run() ends in one signal of its operation, except a device list whose "data" is no
// array. The PIN never leaves the PC: only a salt and derivePinKey(pin, salt) are sent.
#ifndef DESKTOP_FOUNDATION_DEVICE_THREADS_H_
#define DESKTOP_FOUNDATION_DEVICE_THREADS_H_

#include <QString>
#include <QThread>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"

// An empty name reads this device's name from the account's device list; any other renames it.
class HostInfoThread : public QThread {
  Q_OBJECT

 public:
  HostInfoThread(QString name, SettingsStore* config, ErrorHandle* errorHandle);

 signals:
  void myQueryFinished(QString name);
  void myQueryError(int code, QString errMsg);
  void mySetFinished();
  void mySetError(int code, QString errMsg);

 protected:
  void run() override;

 private:
  void readName();
  void rename();

  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QString m_name;
  QString m_ipapi;
  QString m_session;
  QString m_sn;
};

// Mode 1 reads the PIN's salt; mode 2 sets `pin` under a new salt; mode 3 clears the PIN.
class PinInfoThread : public QThread {
  Q_OBJECT

 public:
  PinInfoThread(int mode, QString pin, SettingsStore* config, ErrorHandle* errorHandle);

 signals:
  void myQueryFinished(QString salt);
  void myQueryError(int code, QString errMsg);
  void mySetFinished(bool bClose);
  void mySetError(int code, QString errMsg, bool bClose);

 protected:
  void run() override;

 private:
  void readSalt();
  void setPin();

  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  int m_mode;
  QString m_pin;
  QString m_ipapi;
  QString m_session;
  QString m_sn;
};

#endif  // DESKTOP_FOUNDATION_DEVICE_THREADS_H_
