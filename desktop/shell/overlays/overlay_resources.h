// Registers the pictures and style sheets the overlays and pop-ups name. Idempotent.
#ifndef DESKTOP_SHELL_OVERLAYS_OVERLAY_RESOURCES_H_
#define DESKTOP_SHELL_OVERLAYS_OVERLAY_RESOURCES_H_

void initOverlayResources();

#endif  // DESKTOP_SHELL_OVERLAYS_OVERLAY_RESOURCES_H_
