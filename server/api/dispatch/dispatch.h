// The method tables of the JSON route groups (user, sys, backup, safebox): one row per method
// (and command), with the thread it runs on, so that one dispatcher finds the handler, moves the
// request off the I/O thread when the row says so, and answers what no row names.
#ifndef SERVER_API_DISPATCH_DISPATCH_H_
#define SERVER_API_DISPATCH_DISPATCH_H_

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "server/http/engine.h"
#include "server/model/http_request.h"

namespace http {
class Context;
}

namespace api::dispatch {

using Handler = std::function<void(http::Context&, const model::HttpRequest&)>;

// kInline: the handler starts on the I/O thread of an inline route; it answers from memory or
// calls MoveToWorker itself before it blocks. kWorker: moved to a worker before it starts.
using Thread = http::Dispatch;
using http::Dispatch::kInline;
using http::Dispatch::kWorker;

struct Route {
  std::string_view method;
  std::string_view cmd;  // "": the method takes no "cmd"
  Handler handler;
  Thread thread;
};

// Parses the envelope (or takes the one parsed before MoveToWorker), finds the row of its
// "method" and, where the method's rows name commands, of the text parameter "cmd" (exact case),
// and runs the handler on the row's thread. A request no row names, or a method with commands
// and a "cmd" that is missing or not a text, is answered 404 with -40004 "Reqeust not found".
// When the handler moved to a worker, the envelope goes with the request, so that the body is
// parsed once.
void Serve(http::Context& c, std::span<const Route> routes);

// The router of a table made when the route table is built: Serve over the table it keeps.
http::HandlerFunc Router(std::vector<Route> routes);

// A handler that also takes a collaborator of its group (as the system tasks), which must
// outlive the router.
template <class T>
Handler With(T* collaborator, void (*handler)(http::Context&, const model::HttpRequest&, T&)) {
  return [collaborator, handler](http::Context& c, const model::HttpRequest& req) {
    handler(c, req, *collaborator);
  };
}

}  // namespace api::dispatch

#endif  // SERVER_API_DISPATCH_DISPATCH_H_
