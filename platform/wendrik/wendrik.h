/* The usage-tracking library's C interface (libwendrik.so), as the desktop program calls it.
 *
 * Texts are zero-terminated UTF-16; a NULL text counts as empty. No export lets an exception
 * out, and none stops the program: a call that cannot be recorded still returns.
 *
 * The stand-in behind this header sends nothing and makes no folder. It keeps the tracking state
 * (initialised, on or off) in the process and, when the settings file named by BREVANE_SETTINGS
 * names a file in "wendrik_record", appends one JSON line per call to it:
 *   {"call": <export name>, "args": [...], "tracking": <on after the call>}
 * The file is read once, at the first call. Tracking starts off.
 */
#ifndef PLATFORM_WENDRIK_WENDRIK_H_
#define PLATFORM_WENDRIK_WENDRIK_H_

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Starts the tracker; 0 when it started, -1 without an application key. The window handle is
 * recorded as whether it was given. */
int initialize(void *window, const char16_t *appKey, const char16_t *version, int verno,
               const char16_t *dataFolder, const char16_t *mode, const char16_t *extra, int a,
               int b, int c);
/* The device's tracking id; the text stays valid until the library is unloaded. */
const char16_t *getDeviceID(int kind);
/* 1 after a successful initialize, else 0. */
int isTrackerInitialized(void);
void enableTrack(void);
void disableTrack(void);
void trackAppStart(void);
void trackAppStop(void);
/* One event: `count` records of two texts each (key, then value) in `pairs`, which the library
 * reads during the call only. Returns 0 when recorded while tracking is on, 1 when tracking is
 * off, -1 for a negative count or a missing array. */
int trackEvent2(const char16_t *category, const char16_t *action, int first, int second, int count,
                const char16_t *const *pairs);
/* Ends the tracker: not initialised and tracking off afterwards. */
void finish(int flag);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_WENDRIK_WENDRIK_H_ */
