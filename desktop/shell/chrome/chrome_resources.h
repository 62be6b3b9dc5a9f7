// The chrome's compiled-in pictures and style sheets.
#ifndef DESKTOP_SHELL_CHROME_CHROME_RESOURCES_H_
#define DESKTOP_SHELL_CHROME_CHROME_RESOURCES_H_

// Registers them; the bars call it in their constructors (rcc's registration lives in a static
// library, so without an explicit call the linker drops it). Repeated calls are harmless.
void initChromeResources();

#endif  // DESKTOP_SHELL_CHROME_CHROME_RESOURCES_H_
