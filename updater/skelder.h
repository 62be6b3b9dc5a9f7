/* The update library's C interface. Every call returns a plain code and never throws:
 *   0   success
 *   100 bad parameters (initialise)
 *   101 initialised before in this process, whatever the first call returned
 *   102 the selected package is incremental, which is not supported
 *   103 no update: the update list was read and nothing in it was selected
 *   104 the download failed, was cancelled, or its MD5 did not match
 *   105 the package is already present with the right MD5
 *   106 the update list could not be fetched or read (no answer, not a list): a failed check
 * Texts are UTF-8. Events reach the host through its callback on the thread that runs the check
 * or the download, with the library's lock held; the texts are valid only during the call. */
#ifndef UPDATER_SKELDER_H_
#define UPDATER_SKELDER_H_

#include "platform/bstr/bstr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SKELDER_EXPORT __attribute__((visibility("default")))

/* event: "UPDATE_CALLBACK_NEWVERSION" or "UPDATE_CALLBACK_DOWNLOAD_STATUS"; json: a compact
 * object with its keys in ascending order and a line feed at its end. The result is ignored. */
typedef int (*skelder_callback)(const char* event, const char* json);

/* Reads the parameter JSON (appid and version required), keeps the callback and, with
 * "autocheck", starts the check thread. 0, 100 or 101. */
SKELDER_EXPORT int lib_skelder_initilize(const char* params, skelder_callback callback);

/* Optionally re-reads parameters, then fetches the update list and selects an entry. 0 with a
 * selection (and, when `out` is given, a new string with the entry's JSON, freed by the caller
 * with SysFreeString), 103 when the list holds none, 106 when there was no list to read (`out`
 * untouched in both). */
SKELDER_EXPORT int lib_skelder_checkupdate(const char* params, BSTR* out);

/* Downloads and verifies the selected package on the calling thread, sending
 * "UPDATE_CALLBACK_DOWNLOAD_STATUS" events. 0, 102, 103, 104 or 105. */
SKELDER_EXPORT int lib_skelder_beginupdate(void);

/* Cancels a running package download from any thread. Always 0. */
SKELDER_EXPORT int lib_skelder_cancelupdate(void);

#ifdef __cplusplus
}
#endif

#endif /* UPDATER_SKELDER_H_ */
