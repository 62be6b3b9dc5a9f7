#pragma once

// Every window paints with the raster engine; nothing draws with OpenGL. Qt's X11 plugin still
// loads the GL driver at start to probe GLX, which costs start time and, with Mesa's software
// driver, leaves an allocation behind that the driver's unloading hides from the leak checker.
// Call before the application object is made; an explicit QT_XCB_GL_INTEGRATION is kept.
void skipGlProbe();
