#include "desktop/shell/overlays/overlay_resources.h"

#include <QtGlobal>

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void initOverlayResourcesOnce() {
  Q_INIT_RESOURCE(tessaly_overlays);
  Q_INIT_RESOURCE(tessaly_settings);
}

void initOverlayResources() {
  static const bool done = (initOverlayResourcesOnce(), true);
  Q_UNUSED(done);
}
