#ifndef DESKTOP_BROWSER_BROWSER_RESOURCES_H_
#define DESKTOP_BROWSER_BROWSER_RESOURCES_H_

// Registers the browser's compiled-in pictures (":/iconview/…", ":/listview/…", ":/left/…",
// ":/filenull/…" and the arrows under ":/path/…"). A static library's resource object is only
// linked when something names it, so every browser class that shows a picture calls this in
// its constructor; calling it again does nothing.
void initBrowserResources();

#endif  // DESKTOP_BROWSER_BROWSER_RESOURCES_H_
