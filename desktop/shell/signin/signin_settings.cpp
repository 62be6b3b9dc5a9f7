/*
 * Reads the settings file into the values the sign-in window needs and fills in the signature
 * format. When loading fails, the struct's defaults are returned after a warning.
 */
#include "desktop/shell/signin/signin_settings.h"

#include <string>

#include "platform/settings/settings.h"

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SigninSettings signinSettingsFromFile() {
  SigninSettings out;
  platform::settings::Settings s;
  std::string error;
  if (!platform::settings::Load("", &s, &error)) {
    qWarning("sign-in: settings not loaded: %s", error.c_str());
    return out;
  }
  const QString listen = q(s.listen);
  const int colon = listen.lastIndexOf(':');
  // The last colon splits host from port: "[::1]:8080" gives "[::1]" and "8080". With no colon, or
  // only one in first place, both defaults stay.
  if (colon > 0) {
    out.listenHost = listen.left(colon);
    out.listenPort = listen.mid(colon + 1);
  }
  out.realm = q(s.realm);
  out.webHost = q(s.web_host);
  out.privacyHost = q(s.privacy_host);
  out.productId = q(s.product_id);
  out.signFormat = q(s.cloud.sign_format);
  out.releaseAppid = q(s.cloud.release.appid);
  out.releaseAppkey = q(s.cloud.release.appkey);
  out.stagingAppid = q(s.cloud.staging.appid);
  out.stagingAppkey = q(s.cloud.staging.appkey);
  return out;
}

QString fillSignFormat(const QString& format, const QString& nonce, const QString& appid,
                       const QString& appkey) {
  const QString values[] = {nonce, appid, appkey};
  QString text;
  int filled = 0;
  for (int i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      text += format[i];
      continue;
    }
    if (i + 1 >= format.size() || format[i + 1] != 's' || filled == 3) return QString();
    // Inserted values are not scanned again, so a "%" inside a key stays as it is.
    text += values[filled++];
    ++i;
  }
  return filled == 3 ? text : QString();
}
