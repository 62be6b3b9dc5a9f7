/* smbios.so: the machine's identity from its SMBIOS table (BIOS version, system product, version,
 * serial number and UUID, baseboard product and version), and the tags and durations of audio
 * and video files.
 *
 * Error convention: nothing is thrown across these calls. Diagnostics go to standard output.
 * errno is 0 after every successful call; after smbios_init fails to read the table it is the
 * reason (nonzero) and the library stays uninitialised.
 * Threads: smbios_init must not run while a getter runs; music_info and video_info keep no state
 * and may run at once. Every buffer belongs to the caller. */
#ifndef HELPERS_SMBIOS_SMBIOS_H_
#define HELPERS_SMBIOS_SMBIOS_H_

#include <stdint.h>

#if defined(__GNUC__)
#define SMBIOS_API __attribute__((visibility("default")))
#else
#define SMBIOS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the table (the file named by the setting "smbios_table", else the firmware's) and fills
 * the identity fields; calling it again reads again. Always returns 0. */
SMBIOS_API int32_t smbios_init(void);

/* Each copies its field into `buf` (256 bytes): at most 255 bytes and a zero. Returns the bytes
 * copied, or -1 before a successful smbios_init or for a null buffer. A string the table does
 * not hold reads "Null String". */
SMBIOS_API int32_t smbios_bios_version(char* buf);
SMBIOS_API int32_t smbios_board_version(char* buf);
SMBIOS_API int32_t smbios_sysinfo_version(char* buf);
SMBIOS_API int32_t smbios_sysinfo_product(char* buf);
SMBIOS_API int32_t smbios_board_product(char* buf);
SMBIOS_API int32_t smbios_uuid(char* buf);
SMBIOS_API int32_t smbios_sn(char* buf);

/* Artist and album (UTF-8, each with its zero within its capacity) and the duration in whole
 * seconds (0 when unknown or beyond 32 bits) of an audio file named by a UTF-8 path. Only the
 * file itself is read, never a file it names (a playlist's entries). Returns 1, or 0 on any
 * failure (the buffers may then hold part of the result). */
SMBIOS_API int32_t music_info(const char* path, char* artist, int32_t artist_cap, char* album,
                              int32_t album_cap, int32_t* seconds);

/* Duration in whole seconds (at least 1) and rotation in degrees ("0" to "359") of a video file,
 * read as music_info reads it. Returns 1, or 0 on any failure (a duration that is unknown or
 * beyond 32 bits among them); the seconds may be written even then. */
SMBIOS_API int32_t video_info(const char* path, int32_t* seconds, char* orientation,
                              int32_t orientation_cap);

#ifdef __cplusplus
}
#endif

#endif /* HELPERS_SMBIOS_SMBIOS_H_ */
