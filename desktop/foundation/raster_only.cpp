/*
 * Turns off the X11 plugin's GL probe through its environment variable.
 */
#include "desktop/foundation/raster_only.h"

#include <QtGlobal>

void skipGlProbe() {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
}
