#include "desktop/browser/browser_resources.h"

#include <QtGlobal>

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void registerBrowserResources() { Q_INIT_RESOURCE(tessaly_browser); }

void initBrowserResources() {
  static const bool registered = (registerBrowserResources(), true);
  Q_UNUSED(registered);
}
