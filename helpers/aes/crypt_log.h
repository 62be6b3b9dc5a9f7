// The library's debug log, "Crypt.log" in the server's log folder
// ("<BrevaneWorkdir>/brevane/log/Crypt.log"), or standard output while debugging is off.
// Thread-safe: the folder lookup, trimming and appending run under one process-wide lock.
#ifndef HELPERS_AES_CRYPT_LOG_H_
#define HELPERS_AES_CRYPT_LOG_H_

#include <string>

namespace helpers::aes {

// The debug flag (initially 1). SetDebug returns the byte it kept.
unsigned char SetDebug(unsigned char flag);

// Formats one message (cut to 4095 bytes) and writes it: to standard output as it stands when
// the flag is off, else appended to Crypt.log with a "[month-day h:mm:ss ]" prefix in UTC+8.
// The message carries its own line end, or none. Without a work folder the message is dropped.
// errno is as it was before the call.
void CryptLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line for standard output only, never the log file.
void PrintOut(const std::string& text);

}  // namespace helpers::aes

#endif  // HELPERS_AES_CRYPT_LOG_H_
