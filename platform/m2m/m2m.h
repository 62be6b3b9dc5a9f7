/* The remote-connectivity library's C interface, server half (libs/m2m.so).
 *
 * Error convention: every export sets errno to 0 just before it returns on success and leaves a
 * nonzero errno on failure. Start also returns 0 when it started, nonzero otherwise. No export
 * lets an exception out.
 *
 * The stand-in behind this header does nothing on its own. It reads the "m2m" object of the
 * settings file named by BREVANE_SETTINGS: "call_log" (one JSON line per export call),
 * "control_socket" (a Unix socket, mode 0600, that tests drive with the lines below) and "fail"
 * (exports that fail from the start). Without them it logs nothing, listens nowhere and never
 * reports a client.
 *
 * Control lines, one per line; each is answered "ok", "ignored" (not started) or "error":
 *   connect <id>          callback(id, 0)
 *   disconnect <id>       callback(id, 1)
 *   started               callback("", 2)
 *   reconnected           callback("", 3)
 *   kind <n> <text>       callback(text, n)
 *   null <kind>           callback(NULL, kind)
 *   fail <export> on|off  make an export fail, or work again
 *   version <text>        the text Version writes (at most 64 bytes, no closing zero at 64)
 *   status <n>            desktop half: its callback(0, n)
 * The callback runs on the library's own thread, only between a successful Start and Stop; the
 * answer comes after it returned. Stop, and unloading the library, join that thread.
 *
 * The desktop half has a thread of its own: "status" lines reach the callback given to
 * Cli_Start in order, only between a successful Cli_Start and Cli_Stop (the answer comes once
 * the report is queued); Cli_Stop and unloading join that thread. "fail Cli_Start on" makes
 * Cli_Start answer 1.
 */
#ifndef PLATFORM_M2M_M2M_H_
#define PLATFORM_M2M_M2M_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The connection callback: text (may be NULL) and kind; its result is ignored. */
typedef intptr_t (*m2m_callback)(const char *text, int kind);

/* Writes the version text into a 64-byte buffer (without a closing zero when it fills it). */
int Version(char *buf64);
/* Wake-up server host, port and the device serial: texts with lengths, no closing zero. */
int SetHostNamePortSN(const char *host, int host_len, const char *port, int port_len,
                      const char *sn, int sn_len);
/* Starts the session; returns 0 when started. Texts end with a zero. */
int Start(const char *sid, const char *domain, m2m_callback callback);
int Stop(void);
int RequestSystemRequired(void);

/* Desktop half. The status callback gets (unused, status); it runs on the library's thread. */
typedef void (*m2m_status_callback)(int32_t unused, int32_t status);
/* Starts the client side; `log_folder` is UTF-8 with a closing zero. 0 when started. */
int Cli_Start(m2m_status_callback callback, const char *log_folder);
void Cli_Stop(void);
/* 1: the PC suspends or the session ends; 0: the PC resumed. */
void setPowerStateEvent(int state);
void setMouseKeyboadEvent(void);
#ifndef M2M_NO_UWP
/* Whether the wake-up companion app is present (0 or 1). */
void setHaveUwp(int have);
/* Whether the companion's notifications are wanted; returns the state now in force. */
int setUwpToastShowState(int show);
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_M2M_M2M_H_ */
