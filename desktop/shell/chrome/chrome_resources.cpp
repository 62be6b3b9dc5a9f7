#include "desktop/shell/chrome/chrome_resources.h"

#include <QtGlobal>

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
void initChromeResources() { Q_INIT_RESOURCE(tessaly_chrome); }
