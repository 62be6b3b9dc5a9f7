// Worker threads that keep the signed-in account usable: the token refresh, the account's
// platform user name from the cloud, and the user's avatar from the local server.
//
// Each is made without a parent on the window thread, which copies there the configuration
// values run() needs (run() never touches the store), started once and deleted after
// finished(). Each run() ends in one of its signals; the destructor waits for run().
#ifndef DESKTOP_FOUNDATION_ACCOUNT_THREADS_H_
#define DESKTOP_FOUNDATION_ACCOUNT_THREADS_H_

#include <QByteArray>
#include <QString>
#include <QThread>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"

// Exchanges the stored refresh token at the cloud, then signs the local server in with the new
// access token. Every failure is the one refreshtokenerror(); no token is ever logged.
class RefreshTokenThread : public QThread {
  Q_OBJECT

 public:
  explicit RefreshTokenThread(SettingsStore* config);
  ~RefreshTokenThread() override;

 signals:
  void refreshtokenfinish(QString rt, QString at, int expires);
  void refreshtokenerror();

 protected:
  void run() override;

 private:
  SettingsStore* m_config;
  QString m_ipapi;
  QString m_host;
  QString m_port;
  QString m_refreshToken;
};

// The account's "plat_username"; with a uid, that user's.
class ServerGetUserInfo : public QThread {
  Q_OBJECT

 public:
  ServerGetUserInfo(QString uid, SettingsStore* config, ErrorHandle* errorHandle);
  ~ServerGetUserInfo() override;

 signals:
  void myfinished(QString name);
  void myerror(int code, QString msg);

 protected:
  void run() override;

 private:
  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QByteArray m_url;
  QString m_session;  // masked in the debug lines
};

// The full path of the signed-in user's avatar picture, from the local server's "info".
class getUserAvatat : public QThread {
  Q_OBJECT

 public:
  getUserAvatat(SettingsStore* config, ErrorHandle* errorHandle);
  ~getUserAvatat() override;

 signals:
  void loadover(QString avatar);
  void myerror(int code, QString msg);

 protected:
  void run() override;

 private:
  SettingsStore* m_config;
  ErrorHandle* m_errorHandle;
  QByteArray m_url;
  QByteArray m_body;
  QString m_uid;
  QString m_session;  // masked in the debug lines
};

#endif  // DESKTOP_FOUNDATION_ACCOUNT_THREADS_H_
