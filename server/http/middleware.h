// The two steps that wrap every request: the request logger (first) and the recovery (second).
#ifndef SERVER_HTTP_MIDDLEWARE_H_
#define SERVER_HTTP_MIDDLEWARE_H_

#include <functional>
#include <string>
#include <string_view>

#include "server/http/context.h"

namespace http {

// Logs one line per request after the rest of the chain:
// " %s %d | %12v | %15s | %4s  -->  %v" (protocol, status, latency, client, method, path and
// query), at info level for 200 and at error level otherwise. enabled is asked on every request
// (the log record's request-log switch); an empty function means always on.
HandlerFunc Logger(std::function<bool()> enabled = {});

// Catches an exception escaping the handlers: reports it on stderr and answers 500 with no body,
// or, when the connection broke ("broken pipe", "connection reset by peer"), writes nothing and
// closes it. An answer already under way is cut off by closing the connection.
HandlerFunc Recovery();

// The logged form of a request's path: the raw path, then "?" and the raw query without the
// pairs whose decoded name is "session" (no "?" when nothing remains).
std::string LoggedPath(std::string_view raw_path, std::string_view raw_query);

}  // namespace http

#endif  // SERVER_HTTP_MIDDLEWARE_H_
