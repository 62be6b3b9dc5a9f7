// Opening a web page or a local file in the user's own program for it.
#ifndef PLATFORM_SHELL_OPEN_URL_H_
#define PLATFORM_SHELL_OPEN_URL_H_

#include <QUrl>

namespace platform::shell {

// Hands `url` whole, as one argument, to the desktop's opener (xdg-open); no shell parses it.
// False when no opener took it. Window thread.
bool openUrl(const QUrl& url);

}  // namespace platform::shell

#endif  // PLATFORM_SHELL_OPEN_URL_H_
