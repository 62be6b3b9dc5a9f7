// Go-style formatting of log messages: the verbs %v %s %d %x %X %o %b %c %q %t %e %f %g with the
// flags "+-# 0", widths and precisions (%03d, %12v, %-8s, %.2f). Faults show as Go shows them:
// "%!d(MISSING)", "%!s(int=5)", "%!(EXTRA string=x)", "%!(NOVERB)".
#ifndef SERVER_LIB_LOGGER_GO_FORMAT_H_
#define SERVER_LIB_LOGGER_GO_FORMAT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "server/lib/logger/logger.h"

namespace logger {

// Fills `format` with the values; appends to *out.
void AppendGoFormat(std::string_view format, const Arg* args, size_t count, std::string* out);

// The value's default text form (Go's %v).
void AppendValue(const Arg& arg, std::string* out);

}  // namespace logger

#endif  // SERVER_LIB_LOGGER_GO_FORMAT_H_
