// The settings the sign-in window reads, taken from the system's settings file once.
#ifndef DESKTOP_SHELL_SIGNIN_SIGNIN_SETTINGS_H_
#define DESKTOP_SHELL_SIGNIN_SIGNIN_SETTINGS_H_

#include <QString>

struct SigninSettings {
  QString listenHost = QStringLiteral("127.0.0.1");
  QString listenPort = QStringLiteral("80");
  QString realm;
  QString webHost;
  QString privacyHost;
  QString productId;
  QString signFormat;  // three "%s": nonce, application id, application key
  QString releaseAppid;
  QString releaseAppkey;
  QString stagingAppid;
  QString stagingAppkey;
  QString smbiosPath;  // empty: <program folder>/libs/smbios.so
};

// From the file named by BREVANE_SETTINGS; defaults (and a warning) when it cannot be read.
SigninSettings signinSettingsFromFile();

// `format` with its three "%s" replaced by nonce, appid and appkey in this order; empty when
// the format does not hold exactly three "%s" and no other "%".
QString fillSignFormat(const QString& format, const QString& nonce, const QString& appid,
                       const QString& appkey);

#endif  // DESKTOP_SHELL_SIGNIN_SIGNIN_SETTINGS_H_
